// V1 definition files arrive as bytes from file servers and the web import, and are written in
// code with hexadecimal addresses. Whatever the bytes, reading the text, checking its first line
// and loading the template must not trip the sanitizers, and may only refuse with the two
// documented exceptions (a bad first line, a protocol the template reader does not know). What a
// loaded template writes must read again into a template that writes the same text: a file that
// went round once is stable.
//
// Input: the first byte chooses the address option (lowest bit set: hexadecimal), the rest is the
// file's text.
#include "../../tests/support/MinimalTemplate.h"
#include "../FuzzQuiet.h"
#include "../settings/OfflineConnection.h"

#include "devices/model/SiTemplateConfig.h"
#include "devices/model/V1DefinitionFile.h"
#include "foundation/json/JsonVal.h"
#include "foundation/utils/Exceptions.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>

namespace {

const std::shared_ptr<platform::FtpConnection>& connection() {
    static const std::shared_ptr<platform::FtpConnection> s_connection =
        std::make_shared<fuzzsupport::OfflineConnection>();
    return s_connection;
}

// The template the text gives, or an empty pointer when it is refused.
std::shared_ptr<platform::SiTemplateConfig> load(const std::string& text, bool hexAddresses) {
    std::istringstream in(text);
    std::shared_ptr<UtilsCpp::JsonVal> tree = si::convertV1CsvStreamToJsonVal(in, hexAddresses);
    try {
        std::shared_ptr<platform::SiTemplateConfig> made = si::validateV1JsonValAndCreateTemplate(tree, "C1_fuzz.csv");
        return made->loadV1Config(connection(), tree) ? made : nullptr;
    } catch (const UtilsCpp::InvalidStateException&) {
        return nullptr;
    } catch (const UtilsCpp::InvalidArgumentException&) {
        return nullptr;
    } catch (const std::exception& e) {
        fprintf(stderr, "definition file reader threw: %s\n", e.what());
        abort();
    }
}

std::string written(platform::SiTemplateConfig& tmpl) {
    auto tree = std::make_shared<UtilsCpp::JsonVal>();
    tmpl.saveV1Config(nullptr, tree);
    return si::v1DefinitionText(tree);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A register address that is no number, or a line too short to hold one, is reported through
    // the assertion sink and kept as written: the reader's report of a refused value.
    // The reader of the information line reports an empty category, manufacturer or model name
    // the same way and reads the file on (the file is not refused for it).
    // The V1 writer keeps the first of the variables that share one index and reports the others
    // the same way: its report of a tree the reader took as it came.
    tolmfuzz::Quieten(false, {{"convertRegAddrInHexaQuietly", "V1DefinitionFile.cpp"},
                              {"convertV1CsvFileToJsonVal", "V1DefinitionFile.cpp"},
                              {"loadV1Config", "SiTemplateConfigVariables.cpp"},
                              {"saveV1Config", "SiTemplateConfigVariables.cpp"}});
    static const tolmtest::InstalledMakers s_makers;
    (void)s_makers;
    if (size == 0)
        return 0;
    const bool hexAddresses = (data[0] & 1) != 0;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::shared_ptr<platform::SiTemplateConfig> first = load(text, hexAddresses);
    if (!first)
        return 0;
    // The first round may still drop what the written form cannot carry (a start bit of a
    // register type counted in bits, a byte location); the second must change nothing.
    std::shared_ptr<platform::SiTemplateConfig> second = load(written(*first), false);
    if (!second)
        return 0;
    const std::string once = written(*second);
    std::shared_ptr<platform::SiTemplateConfig> third = load(once, false);
    if (!third || written(*third) != once) {
        fprintf(stderr, "written definition not stable:\n%s", once.c_str());
        abort();
    }
    return 0;
}
