// The base of every REST endpoint and the registration of the REST routes. The REST session
// check reads the cookie "zxSessionKey" and has the access manager check it with the one-hour
// lifetime: no cookie is refused by the server (403 "error:Session expired"), a refused cookie is
// a REST error (403 {"errorMessage":"session expired","attributes":[]}), an accepted one goes
// back as the reply cookie, renewed when the check renewed the key.
//
// `http_rest::Init` registers one object per row of the route table. The endpoint classes of
// the configuration, model, view and action endpoints are built in their own folder, which
// installs a maker per class name (`setMaker`) before Init; a row whose class has no maker holds
// a stub that answers as the base does (400 "Not implemented") after the session check.
//
// Threads: the objects are shared by the pool threads and keep no per-request state;
// registration runs on the start-up thread.
#pragma once

#include "foundation/json/JsonFields.h"
#include "gateway/Singleton.h"
#include "web/http/Http.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Modbus {
class FirmwareInfoServices;
} // namespace Modbus

namespace http {

class iHttpRest : public iHttp {
public:
    iHttpRest() { m_restErrors = true; }
    ~iHttpRest() override = default;
    bool checkSession(iRequest& request) override;
};

// A row of the route table whose class is not built yet.
class iHttpRestStub : public iHttpRest {
public:
    iHttpRestStub(int row, std::string path, std::string className)
        : m_row(row), m_path(std::move(path)), m_className(std::move(className)) {}
    std::string getPath() override { return m_path; }
    int getRow() const { return m_row; }
    const std::string& getClassName() const { return m_className; }

private:
    int m_row;
    std::string m_path;
    std::string m_className;
};

struct RestRoute {
    int row;
    const char* path;
    const char* className;
    // What the route takes in a body (BodyLimit.h): one record unless the row says otherwise.
    BodyLimit bodyLimit = kRecordBody;
};

class http_rest : public Singleton<http_rest> {
public:
    // Builds the endpoint object of a row (rows sharing a class get their own object each).
    using Maker = std::function<std::unique_ptr<iHttp>(const RestRoute&)>;
    // Installs the maker of a class name for every later Init; an empty maker puts the stub back.
    // Start-up thread only, before Init.
    static void setMaker(const std::string& className, Maker maker);

    // The 45 routes in the order of registration.
    static const std::vector<RestRoute>& routeTable();

    // Registers one object per route with the web server, with the route's body limit: "/auth"
    // the login endpoint, the others what their makers build, else their stubs. The objects live as long as this registration (the process).
    void Init(int logModule);
    // The same with another server than the process's (tests).
    void Init(int logModule, http& server);
    int getLogModule() const { return m_logModule; }

private:
    static std::map<std::string, Maker>& makers();

    int m_logModule = 0;
    std::vector<std::unique_ptr<iHttp>> m_handlers;
};

// The request record of a file sent as JSON.
class FileImportFields : public UtilsCpp::JsonFields {
public:
    FileImportFields();
    std::string m_fileName;
    std::string m_fileContents;
};

} // namespace http
