// The seven legacy endpoints through which the web pages reach the objects of the repository:
// a POST with the object's dotted path as the only query argument, the session cookie and an
// optional JSON body. Each looks up one capability at the path and calls one of its
// operations; "/lua" calls a method of a user script ("/lua?script.method").
//
// Replies are the legacy form: errors as plain text ("Object not found" 404, the operation's
// error text 500, GET, PUT and DELETE 501 "Not Implemented"), the result as compact JSON with the
// current session cookie.
//
// Threads: no state; several requests at once on the pool threads.
#pragma once

#include "web/http/Http.h"
#include "web/http/Repository.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace http {

// The common form: the capability of kind `id` at the query path and the operation on it.
class iHttpLegacyContext : public iHttp {
public:
    void doGet(iRequest& request) override;
    void doPost(iRequest& request) override;
    void doPut(iRequest& request) override { doGet(request); }
    void doDelete(iRequest& request) override { doGet(request); }

protected:
    // The capability kind to look up; the operation called with (capability, request, result):
    // its error text, nothing when the capability is not of the kind's type.
    virtual int capabilityId() const = 0;
    virtual std::optional<std::string> call(repos::ZxCapability& capability, repos::JsonPtr request,
                                            repos::JsonPtr result) = 0;
};

class iHttpCtrlGet : public iHttpLegacyContext {
public:
    std::string getPath() override { return "/get"; }

protected:
    int capabilityId() const override { return repos::ZxCapWebCtrl::ID; }
    std::optional<std::string> call(repos::ZxCapability& capability, repos::JsonPtr request,
                                    repos::JsonPtr result) override;
};

class iHttpCtrlCreate : public iHttpLegacyContext {
public:
    std::string getPath() override { return "/create"; }

protected:
    int capabilityId() const override { return repos::ZxCapWebCtrl::ID; }
    std::optional<std::string> call(repos::ZxCapability& capability, repos::JsonPtr request,
                                    repos::JsonPtr result) override;
};

class iHttpContextRun : public iHttpLegacyContext {
public:
    std::string getPath() override { return "/run"; }

protected:
    int capabilityId() const override { return repos::ZxCapWebContext::ID; }
    std::optional<std::string> call(repos::ZxCapability& capability, repos::JsonPtr request,
                                    repos::JsonPtr result) override;
};

class iHttpContextStart : public iHttpLegacyContext {
public:
    std::string getPath() override { return "/start"; }

protected:
    int capabilityId() const override { return repos::ZxCapWebServiceContext::ID; }
    std::optional<std::string> call(repos::ZxCapability& capability, repos::JsonPtr request,
                                    repos::JsonPtr result) override;
};

class iHttpContextStatus : public iHttpLegacyContext {
public:
    std::string getPath() override { return "/status"; }

protected:
    int capabilityId() const override { return repos::ZxCapWebServiceContext::ID; }
    std::optional<std::string> call(repos::ZxCapability& capability, repos::JsonPtr request,
                                    repos::JsonPtr result) override;
};

class iHttpContextStop : public iHttpLegacyContext {
public:
    std::string getPath() override { return "/stop"; }

protected:
    int capabilityId() const override { return repos::ZxCapWebServiceContext::ID; }
    std::optional<std::string> call(repos::ZxCapability& capability, repos::JsonPtr request,
                                    repos::JsonPtr result) override;
};

class iHttpContextLua : public iHttp {
public:
    std::string getPath() override { return "/lua"; }
    void doGet(iRequest& request) override;
    void doPost(iRequest& request) override;
    void doPut(iRequest& request) override { doGet(request); }
    void doDelete(iRequest& request) override { doGet(request); }
};

} // namespace http
