// V1 definition files arrive from file servers and the web import; their reader hands the
// template a tree of an "info" line and variable lines. Whatever the lines, loading the tree
// must not trip the sanitizers and may only answer or throw UtilsCpp::InvalidArgumentException
// (an unknown protocol); a definition accepted from a server has unique tags unless it is the
// slave's, and a loaded template writes back one line of eleven fields per distinct index.
//
// Input: the first line holds the info fields, every other line one variable, fields split at
// ";" and lines at a line feed; an empty line stands for an item that is no list of fields.
#include "../../tests/support/MinimalTemplate.h"
#include "../FuzzQuiet.h"
#include "../settings/OfflineConnection.h"

#include "devices/model/DefVariable2.h"
#include "devices/model/SiTemplateConfig.h"
#include "foundation/json/JsonVal.h"
#include "foundation/utils/Exceptions.h"
#include "foundation/utils/Strings.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>

namespace {

using FuzzTemplate = tolmtest::MinimalTemplate;

std::shared_ptr<UtilsCpp::JsonVal> fieldsOf(const std::string& line) {
    auto fields = std::make_shared<UtilsCpp::JsonVal>();
    for (std::string& field : UtilsCpp::Tokenize(line, ';'))
        fields->addItemString(std::move(field));
    return fields;
}

std::shared_ptr<UtilsCpp::JsonVal> treeOf(const std::string& input) {
    auto tree = std::make_shared<UtilsCpp::JsonVal>();
    std::vector<std::string> lines = UtilsCpp::Tokenize(input, '\n');
    auto variables = tree->setAttribArray("variables");
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i == 0)
            tree->setAttribObject("info", fieldsOf(lines[0]));
        else
            variables->addItem(fieldsOf(lines[i]));
    }
    return tree;
}

void checkWritten(FuzzTemplate& tmpl) {
    std::set<int64_t> indexes;
    for (const auto& var : tmpl.getVariables())
        indexes.insert(var->m_index);
    auto written = std::make_shared<UtilsCpp::JsonVal>();
    tmpl.saveV1Config(nullptr, written);
    size_t info = written->getValue("info")->m_items.size();
    if (info != 4 && info != 5)
        abort();
    auto lines = written->getValue("variables");
    if (lines->m_items.size() != indexes.size())
        abort();
    for (const auto& line : lines->m_items) {
        if (line->m_items.size() != 11)
            abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The V1 writer keeps the first of the variables that share one index and reports the others
    // through the assertion sink: its report of a tree the reader took as it came. The reader
    // reports an empty category, manufacturer or model name the same way and reads on.
    tolmfuzz::Quieten(
        false, {{"saveV1Config", "SiTemplateConfigVariables.cpp"}, {"loadV1Config", "SiTemplateConfigVariables.cpp"}});
    static const std::shared_ptr<platform::FtpConnection> connection =
        std::make_shared<fuzzsupport::OfflineConnection>();
    FuzzTemplate tmpl("C1_fuzz.csv");
    bool loaded = false;
    try {
        loaded = tmpl.loadV1Config(connection, treeOf(std::string(reinterpret_cast<const char*>(data), size)));
    } catch (const UtilsCpp::InvalidArgumentException&) {
        return 0;
    } catch (const std::exception& e) {
        fprintf(stderr, "definition loader threw: %s\n", e.what());
        abort();
    }
    if (!loaded)
        return 0;
    if (tmpl.m_protocolName != platform::PROTOCOL_MODBUS_SLAVE &&
        Modbus::DefVariable2::hasDuplicatedTag(tmpl.getVariables()))
        abort();
    checkWritten(tmpl);
    return 0;
}
