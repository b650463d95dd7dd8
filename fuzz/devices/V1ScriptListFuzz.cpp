// The script list "<concentrator>_scl.ini" arrives from file servers. Whatever the bytes, reading
// it into a script list must not throw or trip the sanitizers; every entry it accepts names a
// plain ".lua", ".luax" or ".luaw" file and has an argument string on one line without blanks
// around it; and the list written back reads back the same, complete.
//
// Input: the text of the file, as the inbound directory would hold it.
#include "../settings/OfflineConnection.h"
#include "QuietIniTree.h"

#include "devices/config/ScriptConfig.h"
#include "foundation/base/FilePath.h"
#include "foundation/base/Log.h"
#include "foundation/json/JsonVal.h"
#include "settings/ConfigFile.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <sstream>
#include <string>

namespace {

using platform::ScriptConfig;
using platform::ScriptFields;

const std::shared_ptr<platform::FtpConnection>& connection() {
    static const std::shared_ptr<platform::FtpConnection> c = std::make_shared<fuzzsupport::OfflineConnection>();
    return c;
}

bool Load(ScriptConfig& list, const std::shared_ptr<UtilsCpp::JsonVal>& tree) {
    try {
        return list.loadV1Config(connection(), tree);
    } catch (const std::exception& e) {
        fprintf(stderr, "script list reader threw: %s\n", e.what());
        abort();
    }
}

bool Blank(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

void CheckEntries(const ScriptConfig& list) {
    for (const auto& entry : list.m_scripts) {
        if (!entry || !ScriptFields::isValidScriptFileName(entry->m_scriptFilename) ||
            !U_FileNameIsPlain(entry->m_scriptFilename) || !ScriptFields::isValidScriptArgs(entry->m_args))
            abort();
        if (!entry->m_args.empty() && (Blank(entry->m_args.front()) || Blank(entry->m_args.back())))
            abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::shared_ptr<UtilsCpp::JsonVal> tree = fuzzsupport::QuietIniTree(data, size);
    ScriptConfig list;
    (void)Load(list, tree); // a refused entry is left out either way: what was taken is checked the same
    CheckEntries(list);
    auto written = std::make_shared<UtilsCpp::JsonVal>();
    list.saveV1Config(nullptr, written);
    ScriptConfig again;
    if (!Load(again, written) || !(again == list)) {
        fprintf(stderr, "written list did not read back\n");
        abort();
    }
    return 0;
}
