// Start-up of the template manager (the I/O template, the reference library, every user
// template, the web table of definition files) with 200 user templates and 1 000 reference files,
// beside the raw walk of the same tree: every directory listed with opendir/readdir and every
// file read whole, with no parsing at all. The ratio says what the parsing and registration cost
// over the bare reading of the files.
#include "devices/model/SiTemplateConfig.h"
#include "devices/model/SiTemplateFile.h"
#include "devices/model/TemplateManager.h"
#include "support/DefFileTree.h"
#include "support/MinimalTemplate.h"
#include "support/Ratio.h"

#include <benchmark/benchmark.h>

#include <dirent.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

namespace fs = std::filesystem;

constexpr int kRepetitions = 5;
constexpr int kUserTemplates = 200;
constexpr int kReferenceFiles = 1000;

// A working directory holding the tree, made once for the whole run.
class Tree {
public:
    Tree() {
        char dir[] = "/tmp/tolm-bench-templates-XXXXXX";
        m_dir = mkdtemp(dir);
        fs::current_path(m_dir);
        for (int i = 0; i < kReferenceFiles; ++i) {
            std::string sub = i % 4 == 0 ? "" : "sub" + std::to_string(i % 4) + "/";
            tolmtest::writeFile(tolmtest::referenceDir() + "/" + sub + "ref" + std::to_string(i) + ".csv",
                                tolmtest::v1Definition("modbusRTU", "Meter", "Acme", "M" + std::to_string(i)));
        }
        fs::create_directories(si::TEMPLATE_DEV_DIR);
        for (int i = 0; i < kUserTemplates; ++i)
            tolmtest::writeUserTemplate("C01_user" + std::to_string(i) + ".csv", "modbusTCP");
    }
    ~Tree() {
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }

private:
    tolmtest::InstalledMakers m_makers;
    std::string m_dir;
};

Tree& tree() {
    static Tree t;
    return t;
}

// Lists the directory (and, with depth 1, its subdirectories) and reads every file; returns the
// bytes read.
size_t walk(const std::string& dir, int depth) {
    size_t bytes = 0;
    DIR* d = opendir(dir.c_str());
    if (d == nullptr)
        return 0;
    while (const dirent* entry = readdir(d)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        std::string path = dir + "/" + name;
        if (entry->d_type == DT_DIR) {
            if (depth > 0)
                bytes += walk(path, depth - 1);
            continue;
        }
        std::ifstream in(path, std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        bytes += text.size();
    }
    closedir(d);
    return bytes;
}

void BM_TemplateManagerStartUp(benchmark::State& state) {
    tree();
    for (auto _ : state) {
        platform::TemplateManager::releaseInstance();
        platform::TemplateManager::getConcreteInstance()->loadConfig(tolmtest::referenceDir(), 12);
        benchmark::DoNotOptimize(platform::TemplateManager::getConcreteInstance()->getTemplate("_c01_user0_csv"));
    }
}

void BM_RawDirectoryWalk(benchmark::State& state) {
    tree();
    for (auto _ : state) {
        size_t bytes = walk(tolmtest::referenceDir(), 1) + walk(si::TEMPLATE_DEV_DIR, 0);
        benchmark::DoNotOptimize(bytes);
    }
}

BENCHMARK(BM_TemplateManagerStartUp)->Unit(benchmark::kMillisecond)->Repetitions(kRepetitions);
BENCHMARK(BM_RawDirectoryWalk)->Unit(benchmark::kMillisecond)->Repetitions(kRepetitions);

TOLM_BENCH_RATIO("BM_TemplateManagerStartUp", "BM_RawDirectoryWalk",
                 "template manager start-up (200 user templates, 1 000 reference files) vs the raw walk of the tree");

} // namespace
