// The Ethernet endpoints of the web pages: "/model/ethernet/<n>" reads and changes the stored
// settings of interface 0 or 1, "/actions/ethernet/<n>" pings the gateway those settings name.
//
// A change copies the stored record, overlays the body and hands the copy to the borrowed
// device configuration, which checks it (REST errors naming the field), saves it and applies it
// to the interface's listeners; the reply is the record as stored. The copy, overlay and
// hand-over of one interface run under that interface's lock, so two changes at once both take
// effect, one after the other, instead of one being refused or lost.
//
// The ping runs the system's tool once, one packet and a 5 s wait, with the stored gateway only
// when it is a dotted IPv4 address (anything else never reaches the tool); it holds its pool
// thread meanwhile and borrows nothing.
//
// Threads: shared objects without state, run on the server's pool threads.
#pragma once

#include "web/http/HttpRest.h"

#include <string>

namespace http {

class iHttpConfigEthernet : public iHttpRest {
public:
    void doGet(iRequest& request) override;
    void doPut(iRequest& request) override;
    std::string getPath() override { return "/model/ethernet/"; }
};

class iHttpActionEthernet : public iHttpRest {
public:
    void doGet(iRequest& request) override;
    void doPost(iRequest& request) override { doGet(request); }
    std::string getPath() override { return "/actions/ethernet/"; }
};

} // namespace http
