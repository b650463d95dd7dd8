// Replays inputs through a fuzz target's entry point without libFuzzer, so that the ordinary test
// build (g++ with the sanitizers) runs every corpus: an input that once crashed a parser and was
// kept in its corpus keeps proving the fix.
//
// Arguments are files and folders; a folder gives its regular files, in name order. A target
// reports a fault by crashing or aborting, as under libFuzzer. Exit status 0 when every input ran;
// 1 when no input was found or one could not be read, so that a corpus lost on the way is seen.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

namespace fs = std::filesystem;

// The regular files named by one argument, in name order.
std::vector<fs::path> InputsOf(const fs::path& arg) {
    std::error_code ec;
    if (!fs::is_directory(arg, ec))
        return {arg};
    std::vector<fs::path> files;
    for (const fs::directory_entry& entry : fs::directory_iterator(arg, ec)) {
        if (entry.is_regular_file(ec))
            files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

bool Replay(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        fprintf(stderr, "cannot read %s\n", file.c_str());
        return false;
    }
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A copy of exactly the input's size: the sanitizers see any read past its end.
    std::vector<uint8_t> data(bytes.begin(), bytes.end());
    LLVMFuzzerTestOneInput(data.empty() ? nullptr : data.data(), data.size());
    return true;
}

} // namespace

int main(int argc, char** argv) {
    size_t replayed = 0;
    bool ok = true;
    for (int i = 1; i < argc; ++i) {
        for (const fs::path& file : InputsOf(argv[i])) {
            if (Replay(file))
                ++replayed;
            else
                ok = false;
        }
    }
    printf("%zu inputs replayed\n", replayed);
    if (replayed == 0 && ok) {
        fprintf(stderr, "no input found\n");
        return 1;
    }
    return ok ? 0 : 1;
}
