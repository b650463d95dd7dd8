// The V1 ".ini" text of a settings tree and back, for tests of the settings records' V1 forms:
// what a server would send, and what the logger would write. Header-only; for test programs
// that link the settings library.
#pragma once

#include "foundation/json/JsonVal.h"
#include "settings/ConfigFile.h"
#include "settings/JsonConfig.h"
#include "support/AssertCapture.h"
#include "support/NoTransportConnection.h"
#include "support/RecordingStatusLog.h"
#include "support/TempDir.h"

#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace tolmtest {

// The V1 tree of the ini text; never an empty pointer.
inline std::shared_ptr<UtilsCpp::JsonVal> V1Tree(const std::string& ini) {
    std::istringstream in(ini);
    return platform::ConfigFile::convertV1IniStreamToJsonVal(nullptr, in);
}

// The ini file the writer makes of the tree.
inline std::string V1IniText(const std::shared_ptr<UtilsCpp::JsonVal>& tree) {
    TempDir dir;
    platform::ConfigFile::convertJonValToV1IniFile(nullptr, tree, dir.path(), "config.ini");
    return TempDir::read(dir.file("config.ini"));
}

// One V1 read of a record over a connection of the server number, with what it logged.
struct V1Load {
    bool ok = false;
    std::shared_ptr<RecordingStatusLog> status = std::make_shared<RecordingStatusLog>();
    std::vector<std::string> asserts;

    V1Load(platform::JsonConfig& record, const std::shared_ptr<UtilsCpp::JsonVal>& tree, int server = 0) {
        auto connection = std::make_shared<NoTransportConnection>(server, status);
        AssertCapture capture;
        ok = record.loadV1Config(connection, tree);
        asserts = capture.messages();
    }
    // True when an assertion line of the read itself ("... in loadV1Config (file, line)") carries
    // the text.
    bool asserted(const std::string& text) const {
        for (const std::string& line : asserts) {
            if (line.find(text) != std::string::npos && line.find(" in loadV1Config (") != std::string::npos)
                return true;
        }
        return false;
    }
    // True when the text shows in no status or assertion line: for secrets.
    bool neverShows(const std::string& text) const {
        for (const std::string& line : asserts) {
            if (line.find(text) != std::string::npos)
                return false;
        }
        return !status->contains(text);
    }
};

// The record's V1 form written into a new tree over a connection of the server number.
inline std::shared_ptr<UtilsCpp::JsonVal> V1Save(platform::JsonConfig& record, int server = 0,
                                                 std::shared_ptr<UtilsCpp::JsonVal> tree = nullptr) {
    if (!tree)
        tree = std::make_shared<UtilsCpp::JsonVal>();
    record.saveV1Config(std::make_shared<NoTransportConnection>(server), tree);
    return tree;
}

} // namespace tolmtest
