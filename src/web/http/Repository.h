// What the legacy endpoints use of the object repository of the web model, which lives in a
// library built on this one: the capability of a given kind that the object at a dotted path
// offers, and the capability kinds they call. Every capability interface derives virtually from
// ZxCapability, so that an object offering several of them has one ZxCapability part, under
// which the repository keeps all of them. The web model implements Objects and the
// application shell installs it; until then no object is found.
//
// Every operation takes the request value and a result value, fills the result and returns an
// error text, empty on success.
//
// Threads: called from the web server's pool threads, several at a time; what an operation
// locks is its own concern. The installed repository is handed out as a shared pointer.
#pragma once

#include <memory>
#include <string>

namespace UtilsCpp {
class JsonVal;
} // namespace UtilsCpp

namespace repos {

using JsonPtr = std::shared_ptr<UtilsCpp::JsonVal>;

class ZxCapability {
public:
    virtual ~ZxCapability() = default;
};

class ZxCapWebCtrl : public virtual ZxCapability {
public:
    static constexpr int ID = 4;
    virtual std::string getWebContext(JsonPtr request, JsonPtr result) = 0;
    virtual std::string createWebContext(JsonPtr request, JsonPtr result) = 0;
};

class ZxCapWebContext : public virtual ZxCapability {
public:
    static constexpr int ID = 5;
    // The context's path in the repository.
    virtual std::string getId() = 0;
    virtual std::string run(JsonPtr request, JsonPtr result) = 0;
};

// A web context that also runs operations in the background: started, polled and stopped.
class ZxCapWebServiceContext : public virtual ZxCapWebContext {
public:
    static constexpr int ID = 6;
    virtual std::string start(JsonPtr request, JsonPtr result) = 0;
    virtual std::string status(JsonPtr request, JsonPtr result) = 0;
    virtual std::string stop(JsonPtr request, JsonPtr result) = 0;
};

// The script registry ("scripts"): runs a method of a user script with the request value.
class ZxCapLuaInterpreter : public virtual ZxCapability {
public:
    static constexpr int ID = 7;
    virtual std::string interprete(const std::string& script, const std::string& method, JsonPtr request,
                                   JsonPtr result) = 0;
};

class Objects {
public:
    virtual ~Objects() = default;
    // The capability of kind `id` of the object at `path`; empty when there is none.
    virtual std::shared_ptr<ZxCapability> getCapability(const std::string& path, int id) = 0;

    // The installed repository; an empty one when none is installed. Never empty.
    static std::shared_ptr<Objects> getInstance();
    // Installs the repository (empty: back to the empty one); returns the one it replaces.
    static std::shared_ptr<Objects> install(std::shared_ptr<Objects> objects);
};

} // namespace repos
