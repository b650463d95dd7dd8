// The bodies of the firmware upload, the script key and the password change come from any
// logged-in REST client. Input: byte 0 picks the method and the route ("/actions/firmware/",
// "/actions/setKeys", "/actions/setPassword"); then the path token up to the first newline and
// the body (see RestInput.h). Whatever comes, only accepted package names reach the inbox, no
// dot name is left there, nothing lands outside the inbox and the staging directory of the board
// root, and the key file, when there is one, is private and holds two values of the cipher's form
// (or empty ones).
#include "../FuzzQuiet.h"
#include "InboxBoard.h"
#include "RestInput.h"
#include "foundation/base/BoardRoot.h"
#include "foundation/json/JsonVal.h"
#include "remote/ScriptKeyConfig.h"
#include "settings/AccessConfig.h"
#include "settings/ConfigManager.h"
#include "web/http/AccessManager.h"
#include "web/rest/HttpActionFirmwareUpdate.h"
#include "web/rest/HttpModelScripts.h"
#include "web/rest/HttpViewsSystemInfo.h"

#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The board root and the working folder, made once; the access list holds the built-in login
// with a known password and the failed-login window has always passed at the next input.
const std::string& Root() {
    static const std::string root = [] {
        const std::string dir = tolmfuzz::InOwnFolder("rest-upload", "root");
        fs::create_directories(dir);
        setenv("TOLM_ROOT", dir.c_str(), 1);
        U_BoardRootReload();
        fs::create_directories("data/config");
        platform::ConfigManager::getConcreteInstance()->init(23, true);
        static std::atomic<long> uptime{0};
        auto* access = AccessManagerMod::AccessManager::getConcreteInstance();
        access->SetUpTimeSource([] { return uptime += 1000; });
        auto config = std::make_shared<platform::AccessConfig>();
        config->m_password = "pw";
        access->apply(config);
        return dir;
    }();
    return root;
}

void CheckBoard() {
    tolmfuzz::CheckInbox(Root());
    for (const auto& entry : fs::directory_iterator(Root()))
        if (entry.path().filename() != "INBOX" && entry.path().filename() != "tmp")
            abort();
}

void CheckKeyFile() {
    struct stat st {};
    if (stat(Tolm2_RSI2Mod::SCRIPT_KEY_FILE, &st) != 0)
        return;
    if ((st.st_mode & 0077) != 0)
        abort();
    auto stored = std::make_shared<UtilsCpp::JsonVal>();
    if (stored->load(Tolm2_RSI2Mod::SCRIPT_KEY_FILE) != 0)
        abort();
    for (const char* member : {"key", "iv"}) {
        const std::string value = stored->getString(member);
        if (!value.empty() && !Tolm2_RSI2Mod::ScriptKeyConfig::IsKeyValue(value))
            abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tolmfuzz::Quieten(true);
    const tolmfuzz::InFolder in(tolmfuzz::OwnFolder("rest-upload"));
    tolmfuzz::ResetInbox(Root());
    if (size == 0)
        return 0;
    static std::vector<tolmfuzz::RestRoute> routes = [] {
        std::vector<tolmfuzz::RestRoute> made;
        made.push_back({"/actions/firmware/", std::make_unique<http::iHttpActionFirmwareUpdate>()});
        made.push_back({"/actions/setKeys", std::make_unique<http::iHttpContextScriptsActionsSetKeys>()});
        made.push_back({"/actions/setPassword", std::make_unique<http::iHttpActionSetPassword>()});
        return made;
    }();
    try {
        tolmfuzz::ServeRestInput(routes, data, size);
    } catch (const std::exception&) {
        // Refusals are the handlers' answers.
    }
    CheckBoard();
    CheckKeyFile();
    return 0;
}
