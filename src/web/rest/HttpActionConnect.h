// The connection actions of the web pages: "/actions/connect/<n>" starts a connection of server
// n + 1 (n 0 or 1) at once, "/actions/cancelConnect/<n>" aborts the one that runs. Both only hand
// the request to the remote link and answer a bare "OK" (no content type, no cookie); the
// connection's progress is followed through its own request log and status. A start the remote
// link refuses, and an abort that fails, answer 500 with the error.
//
// Threads: shared objects without state, run on the server's pool threads; a cancel blocks its
// thread until the interrupted run has ended or the remote link gives up waiting.
#pragma once

#include "web/http/HttpRest.h"

#include <string>

namespace http {

class iHttpActionConnect : public iHttpRest {
public:
    void doGet(iRequest& request) override;
    std::string getPath() override { return "/actions/connect/"; }
};

class iHttpActionCancelConnect : public iHttpRest {
public:
    void doGet(iRequest& request) override;
    std::string getPath() override { return "/actions/cancelConnect/"; }
};

} // namespace http
