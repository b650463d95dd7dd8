// The interface lists of the web forms: "/views/interfaces" the acquisition interfaces (the
// three serial lines, Ethernet, the board's I/O), "/views/diagInterfaces" the interfaces the
// diagnostics can be set to, headed by "Disabled". A serial line is labelled with the protocol
// its stored record names, read at each request.
//
// Threads: shared objects without state, run on the server's pool threads; each line's record
// is read under the device configuration's own lock.
#pragma once

#include "foundation/json/JsonFields.h"
#include "web/http/HttpRest.h"

#include <string>

namespace http {

class Interface : public UtilsCpp::JsonFields {
public:
    Interface();
    std::string m_name;
    std::string m_interfaceId;
    std::string m_interfaceType;
    std::string m_protocolName;
};

class DiagInterface : public UtilsCpp::JsonFields {
public:
    DiagInterface();
    std::string m_name;
    std::string m_interfaceId;
};

class iHttpViewsInterfaces : public iHttpRest {
public:
    void doGet(iRequest& request) override;
    std::string getPath() override { return "/views/interfaces"; }
};

class iHttpViewsDiagInterfaces : public iHttpRest {
public:
    void doGet(iRequest& request) override;
    std::string getPath() override { return "/views/diagInterfaces"; }
};

} // namespace http
