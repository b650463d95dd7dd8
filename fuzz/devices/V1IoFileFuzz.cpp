// V1 I/O definition files arrive from file servers. Whatever the bytes, reading the text and
// loading it into an I/O template must not trip the sanitizers nor throw; a file the template
// accepts describes hardware the board has (each index and non-empty tag once, digital inputs 1
// to 3, analogue inputs 1 to 4, one relay, no number twice within a kind, finite coefficients),
// and what it writes back reads back: accepted again, and written again the same once the
// coefficients have been rounded by a first pass.
//
// Input: the text of the file, as the inbound directory would hold it.
#include "../settings/OfflineConnection.h"

#include "devices/model/IoConfig.h"
#include "devices/model/SiIoFile.h"
#include "devices/model/SiTemplateVorna.h"
#include "foundation/json/JsonVal.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <set>
#include <sstream>
#include <string>

namespace {

using platform::SiTemplateVorna;

const std::shared_ptr<platform::FtpConnection>& connection() {
    static const std::shared_ptr<platform::FtpConnection> c = std::make_shared<fuzzsupport::OfflineConnection>();
    return c;
}

// Loads the text into a new template: accepted or not.
bool load(const std::string& text, SiTemplateVorna& tmpl) {
    try {
        std::istringstream in(text);
        std::shared_ptr<UtilsCpp::JsonVal> tree = si::SiIoFile::confV1StreamToJsonVal(in);
        if (!tree->getValue("variables"))
            return false;
        return tmpl.loadV1Config(connection(), tree);
    } catch (const std::exception& e) {
        fprintf(stderr, "I/O file reader threw: %s\n", e.what());
        abort();
    }
}

void checkHardware(const SiTemplateVorna& tmpl) {
    std::set<int64_t> indexes, digital, analog;
    std::set<std::string> tags;
    int relays = 0;
    for (const auto& r : tmpl.m_ioConfig) {
        if (!indexes.insert(r->m_index).second || (!r->m_tag.empty() && !tags.insert(r->m_tag).second))
            abort();
        if (r->m_physIoType != io::getPhysIoTypeFromIoType(r->m_ioType) || r->m_name.empty())
            abort();
        if (!std::isfinite(r->m_scale) || !std::isfinite(r->m_offset))
            abort();
        switch (r->m_physIoType) {
        case io::PHYS_IO_TYPE_DIGITAL:
            if (r->m_ioNumber < 1 || r->m_ioNumber > 3 || !digital.insert(r->m_ioNumber).second)
                abort();
            break;
        case io::PHYS_IO_TYPE_ANALOG:
            if (r->m_ioNumber < 1 || r->m_ioNumber > 4 || !analog.insert(r->m_ioNumber).second)
                abort();
            break;
        default:
            if (r->m_ioNumber != 1 || ++relays > 1)
                abort();
        }
    }
    if (tmpl.getVariableHeaders().size() != tmpl.m_ioConfig.size())
        abort();
}

// The file the template writes: the information line and one row of eleven fields per record.
std::string written(SiTemplateVorna& tmpl) {
    auto rows = std::make_shared<UtilsCpp::JsonVal>();
    tmpl.saveV1Config(connection(), rows);
    if (rows->m_items.size() != tmpl.m_ioConfig.size())
        abort();
    std::string text = "io;ZumlexVorna;Zumlex;ioVorna\n";
    for (const auto& row : rows->m_items) {
        if (row->m_items.size() != 11)
            abort();
        for (size_t i = 0; i < row->m_items.size(); ++i)
            text += (i ? ";" : "") + row->m_items[i]->m_text;
        text += '\n';
    }
    return text;
}

// A text that a field cannot hold without changing the row when it is read again.
bool splitsRows(const SiTemplateVorna& tmpl) {
    for (const auto& r : tmpl.m_ioConfig) {
        for (const std::string* text : {&r->m_name, &r->m_tag, &r->m_unit}) {
            if (text->find(';') != std::string::npos)
                return true;
        }
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    SiTemplateVorna tmpl("fuzz.csv");
    if (!load(std::string(reinterpret_cast<const char*>(data), size), tmpl))
        return 0;
    checkHardware(tmpl);
    if (splitsRows(tmpl))
        return 0;
    SiTemplateVorna first("fuzz.csv");
    if (!load(written(tmpl), first))
        abort();
    SiTemplateVorna second("fuzz.csv");
    const std::string once = written(first);
    if (!load(once, second) || written(second) != once)
        abort();
    return 0;
}
