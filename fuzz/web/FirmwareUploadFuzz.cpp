// File names and slice sequences of the firmware upload come from any logged-in web client. The
// input is a sequence of requests, one per line: a kind letter ("S" start, "F" first slice, "A"
// further slice, "L" last slice, "B" first and last, "W" one-request file), then the file name,
// "|" and the Base64 text. Whatever the sequence, only accepted names reach the inbox, no dot name
// is left there, a one-request file with a strict text arrives as its decoded bytes, and nothing
// lands outside the inbox and the staging directory of the board root.
#include "../FuzzFolder.h"
#include "../FuzzQuiet.h"
#include "InboxBoard.h"
#include "foundation/base/BoardRoot.h"
#include "foundation/json/JsonFields.h"
#include "foundation/json/JsonVal.h"
#include "foundation/utils/Base64.h"
#include "web/pages/FirmwareUpdateContext.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// A board root of its own, made once, removed at exit.
const std::string& Root() {
    static const std::string root = [] {
        const std::string& dir = tolmfuzz::OwnFolder("firmware");
        setenv("TOLM_ROOT", dir.c_str(), 1);
        U_BoardRootReload();
        return dir;
    }();
    return root;
}

std::string ReadWhole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string Act(Update::FirmwareUpdateContext& page, char kind, const std::string& name, const std::string& text) {
    auto data = std::make_shared<UtilsCpp::JsonVal>();
    data->setAttribString("fileName", name);
    data->setAttribString("fileContents", text);
    data->setAttribBool("isFirst", kind == 'F' || kind == 'B');
    data->setAttribBool("isLast", kind == 'L' || kind == 'B');
    const char* action = kind == 'S' ? "##start##" : kind == 'W' ? "##file##" : "##slice##";
    return page.action(nullptr, action, data);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tolmfuzz::Quieten(true);
    tolmfuzz::ResetInbox(Root());
    static Update::FirmwareUpdateContext page(17, nullptr, "/INBOX");
    std::istringstream lines(std::string(reinterpret_cast<const char*>(data), size));
    std::string line;
    for (int n = 0; n < 64 && std::getline(lines, line); ++n) {
        if (line.empty())
            continue;
        const size_t bar = line.find('|', 1);
        const std::string name = line.substr(1, bar == std::string::npos ? std::string::npos : bar - 1);
        const std::string text = bar == std::string::npos ? "" : line.substr(bar + 1);
        const std::string answer = Act(page, line[0], name, text);
        const bool accepted = Update::FirmwareFileNameError(name).empty();
        if (line[0] == 'W' && accepted && Update::IsStrictBase64(text)) {
            if (!answer.empty() || ReadWhole(Root() + "/INBOX/" + name) != UtilsCpp::base64_decode(text))
                abort();
        }
        // A name or text holding a NUL, or not UTF-8, is refused by the request's record itself,
        // in its own words; any other refused name by the page, with "error:".
        const bool byRecord = line.find('\0') != std::string::npos || !UtilsCpp::IsValidUtf8(name) ||
                              !UtilsCpp::IsValidUtf8(text);
        if (line[0] != 'S' && !accepted && (byRecord ? answer.empty() : answer.rfind("error:", 0) != 0))
            abort();
    }
    tolmfuzz::CheckInbox(Root());
    return 0;
}
