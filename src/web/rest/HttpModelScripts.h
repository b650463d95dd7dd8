// The script endpoints. "/model/scripts" lists the installed scripts (GET on the path itself),
// reads one script's record (GET "<name>"), sends a clear-text script file (GET "<name>.lua"; a
// locked script is refused with 403), installs a new script from {"fileName", "fileContents"
// (Base64)} (POST) and deletes a script (DELETE "<name>"). "/actions/setScriptArgs/<name>" sets a
// script's argument string from the raw body, "/actions/setEnable/<name>" enables or disables it
// ("true" or "false" as raw body), "/actions/setKeys" stores the key and initialisation vector of
// the enciphered scripts (each empty or 32 hexadecimal digits; "./data/scriptKey" replaced
// atomically, readable by its owner only; the values are never answered nor logged) and
// "/actions/computeSpeed" measures the plant's regulation speed.
//
// Changes of the script set borrow the central module's writable script list for at most 15 s;
// a list kept longer by another writer answers 500 "Failure because a concurrent operation is in
// progress. Try again...".
//
// Threads: shared objects without state, run on the server's pool threads; the registry and the
// script list guard themselves; the measure blocks its thread while it runs.
#pragma once

#include "web/http/HttpRest.h"

#include <memory>
#include <string>

namespace UtilsCpp {
class JsonVal;
}

namespace http {

class iHttpContextScripts : public iHttpRest {
public:
    void doGet(iRequest& request) override;
    void doPost(iRequest& request) override;
    void doDelete(iRequest& request) override;
    std::string getPath() override { return "/model/scripts"; }
    bool listAllScripts(iRequest& request);
    // True when a file reply was prepared.
    bool sendScriptFile(iRequest& request, std::string name);
};

class iHttpContextScriptsActionsSetArgs : public iHttpRest {
public:
    void doPut(iRequest& request) override;
    std::string getPath() override { return "/actions/setScriptArgs"; }
};

class iHttpContextScriptsActionsSetEnable : public iHttpRest {
public:
    void doPut(iRequest& request) override;
    std::string getPath() override { return "/actions/setEnable"; }
};

class iHttpContextScriptsActionsSetKeys : public iHttpRest {
public:
    void doPut(iRequest& request) override;
    std::string getPath() override { return "/actions/setKeys"; }
};

class iHttpActionComputeSpeed : public iHttpRest {
public:
    void doGet(iRequest& request) override;
    std::string getPath() override { return "/actions/computeSpeed"; }
    // {"computedSpeed": seconds, "computeError": null}, or {"computeError": the failure's text}.
    std::shared_ptr<UtilsCpp::JsonVal> computeRegulationSpeed(iRequest& request, double tolerance);
};

} // namespace http
