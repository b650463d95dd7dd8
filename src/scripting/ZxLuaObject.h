// Objects that scripts see as tables of methods. A ZxLuaObject has a text identifier and numbered
// methods; its Lua form is a table of native closures carrying the identifier and the method's
// number, and every call goes through one native function that finds the object by identifier in
// the process-wide ZxLuaObjects and runs the method. ZxLuaTolm2Value is one acquired variable of
// one device ("get", "set", "getEx", "getSync", "setAsync" through the data store).
//
// Ownership: objects are shared; each script's context keeps those it handed out and drops them
// with the context. The registry holds weak references: a lookup hands out a share, so an object
// found by one script's thread stays alive for its call even when the script that made it ends
// meanwhile. Several live objects may share an identifier (one per script); the lookup gives the
// one registered last among those still alive.
//
// Threads: methods run on the calling script's Lua thread; the registry's mutex guards its map
// for every registration and lookup and is released before a method runs. Methods raise their
// Lua errors as exceptions (ZxLua::LuaRaise), turned into Lua errors by LuaContext::guarded.
#pragma once

#include "gateway/Mutex.h"
#include "gateway/Singleton.h"

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

struct lua_State;

namespace ZxLua {

class LuaContext;

class ZxLuaObject : public std::enable_shared_from_this<ZxLuaObject> {
public:
    static constexpr const char* NOT_FOUND = "Zumlex Objet non trouvé";
    static constexpr const char* NOT_IMPLEMENTED = "méthode non implémentée";

    explicit ZxLuaObject(std::string id) : m_id(std::move(id)) {}
    virtual ~ZxLuaObject() = default;
    ZxLuaObject(const ZxLuaObject&) = delete;
    ZxLuaObject& operator=(const ZxLuaObject&) = delete;

    // Makes the object and registers it under its identifier.
    template <class T, class... A> static std::shared_ptr<T> create(A&&... args);

    const std::string& getId() const { return m_id; }
    // Registers the object under a new identifier; the former entry stays.
    void setId(const std::string& id);

    // Pushes the table of methods: 1 value.
    virtual int createInterface(LuaContext* context);
    // Sets the field `name` of the table on the top to the closure of method `index`.
    virtual void createMethodInterface(LuaContext* context, int index, std::string name);
    virtual void createMethodsInterface(LuaContext*) {}
    // Runs method `index` and answers the number of values pushed.
    virtual int execLuaMethod(LuaContext* context, int index);

private:
    std::string m_id;
};

class ZxLuaObjects : public Singleton<ZxLuaObjects, ZxLuaObjects> {
public:
    void addLuaObject(const std::shared_ptr<ZxLuaObject>& object);
    // The live object registered last under the identifier, or empty.
    std::shared_ptr<ZxLuaObject> getLuaObject(const std::string& id);

private:
    Mutex m_mutex{Mutex::MUTEX_TYPE_PLAIN};
    std::map<std::string, std::vector<std::weak_ptr<ZxLuaObject>>> m_objects;
};

template <class T, class... A> std::shared_ptr<T> ZxLuaObject::create(A&&... args) {
    auto object = std::make_shared<T>(std::forward<A>(args)...);
    ZxLuaObjects::getConcreteInstance()->addLuaObject(object);
    return object;
}

// The native function behind every method closure.
int ZxLua_zxObject(lua_State* L);

class ZxLuaTolm2Value : public ZxLuaObject {
public:
    static constexpr const char* BAD_VALUE = "argument must be a string or a number";
    static constexpr const char* UNKNOWN_METHOD = "unknwon method";

    ZxLuaTolm2Value(std::string device, std::string tag);
    static std::string idOf(const std::string& device, const std::string& tag) {
        return "lua.tolm2var." + device + "." + tag;
    }

    void createMethodsInterface(LuaContext* context) override;
    int execLuaMethod(LuaContext* context, int index) override;

    // "get" (plain) and "getEx" (detailed), "getSync", "set" (sync) and "setAsync".
    int getEx(LuaContext* context, bool plain);
    int getSync(LuaContext* context);
    int setSyncOrAsync(LuaContext* context, bool sync);

private:
    std::string m_device;
    std::string m_tag;
};

} // namespace ZxLua
