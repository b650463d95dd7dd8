// The devices endpoint "/model/devices": reads, creates, changes and deletes an entry of the
// acquisition configuration by name: an acquisition device, an enabled input or output of the
// board's I/O, or the TIC meter "tic", looked up in that order.
//
// Every change borrows the writable device configuration without waiting, so a change that
// meets another writer is refused at once (400 "Failure because a concurrent operation is in
// progress. Try again..."; http::borrowDeviceConfig); the borrow is a scoped handle, given back on
// every path. Reads take
// no borrow.
//
// Threads: one shared object, no state; requests run on the server's pool threads.
#pragma once

#include "web/http/HttpRest.h"

#include <string>

namespace http {

class iHttpDevices : public iHttpRest {
public:
    void doGet(iRequest& request) override;
    void doPost(iRequest& request) override;
    void doPut(iRequest& request) override;
    void doDelete(iRequest& request) override;
    std::string getPath() override { return "/model/devices"; }
};

// Answers the stored acquisition device of that name; 404 "Invalid name" when there is none.
void answerStoredDevice(iRequest& request, const std::string& name);

} // namespace http
