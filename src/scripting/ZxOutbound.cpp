// What a script sends out of the device: a system alarm, filed with the alarm manager and sent by
// the remote link like the device's own, and a message queued on the permanent MQTT service of
// server 1 or 2, which its own thread publishes.
#include "data/AlarmsManager.h"
#include "foundation/json/JsonVal.h"
#include "foundation/utils/Exceptions.h"
#include "platform/Vorna.h"
#include "platform/VornaProviders.h"
#include "scripting/ZxLibrary.h"

extern "C" {
#include <lua.h>
}

namespace ZxLua {

namespace {

constexpr const char* BAD_ALARM =
    "Arguments must be an alarm type, a message and (optionally) a boolean to delay the alarm";

bool isText(lua_State* L, int fromTop) {
    const int type = typeFromTop(L, fromTop);
    return type == LUA_TSTRING || type == LUA_TNUMBER;
}

// False after the log line.
bool refuse(LuaContext& context, const char* text) {
    context.log(text);
    return false;
}

} // namespace

void LuaContext::sendAlarm() {
    lua_State* L = m_state;
    const int given = lua_gettop(L);
    if (given != 2 && given != 3) {
        log(BAD_ALARM);
        return;
    }
    bool delayed = false;
    if (given == 3) {
        if (lua_type(L, -1) != LUA_TBOOLEAN) {
            log(BAD_ALARM);
            return;
        }
        delayed = lua_toboolean(L, -1) != 0;
        lua_pop(L, 1);
    }
    if (!isText(L, 1) || !isText(L, 2)) {
        log(BAD_ALARM);
        return;
    }
    const std::string message = textFromTop(L, 1), type = textFromTop(L, 2);
    log("Sending alarm " + type + "/" + message + (delayed ? " (delayed)" : ""));
    auto* alarms = sidata::AlarmsManager::getConcreteInstance();
    alarms->addSystemAlarm(type, message, delayed);
    alarms->checkAlarmsToSend();
}

// The server number is checked as a double before it becomes an integer: NaN and numbers out of
// any integer's range are refused like 0 and 3.
int LuaContext::mqttPublish() {
    lua_State* L = m_state;
    const bool queued = [&] {
        if (typeFromTop(L, 3) != LUA_TNUMBER)
            return refuse(*this, "argument 1 must be a server number [1 or 2] ");
        if (typeFromTop(L, 2) != LUA_TSTRING)
            return refuse(*this, "argument 2 must be a topic");
        const double server = lua_tonumber(L, -3);
        if (!(server >= 1 && server < 3))
            return refuse(*this, "argument 1 must be a from 1 to 2");
        const int index = static_cast<int>(server) - 1;
        const std::string topic = textFromTop(L, 2);
        const std::string payload = luaToJson()->toJson(0);
        try {
            auto service = platform::Vorna::getConcreteInstance()->getMqttWebService(index);
            if (!service)
                return refuse(*this, "No mqtt Service running");
            service->publishAsync(topic, payload, false);
        } catch (const UtilsCpp::ExceptionRoot& e) {
            return refuse(*this, e.GetMessage());
        }
        return true;
    }();
    lua_pushboolean(L, queued);
    return 1;
}

int ZxLua_sendAlarm(lua_State*, LuaContext* context) {
    return invokeGuarded(context, "sendAlarm", [&] {
        context->sendAlarm();
        return 0;
    });
}

int ZxLua_mqttPublish(lua_State*, LuaContext* context) {
    return invokeGuarded(context, "mqttPublish", [&] { return context->mqttPublish(); });
}

} // namespace ZxLua
