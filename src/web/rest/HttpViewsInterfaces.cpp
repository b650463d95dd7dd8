#include "web/rest/HttpViewsInterfaces.h"

#include "devices/config/DeviceConfigFile.h"
#include "foundation/json/JsonVal.h"
#include "foundation/utils/Strings.h"
#include "settings/SerialParameters.h"
#include "web/http/Request.h"
#include "web/rest/RestFields.h"

#include <memory>

namespace http {

namespace {

constexpr int kSerialLines = 3;

struct SerialLine {
    std::string label;
    std::string id;
    std::string protocol;
};

SerialLine serialLine(int line) {
    const auto record = platform::DeviceConfigFile::getInstance()->getSerialConfig(line);
    return {UtilsCpp::string_format("Serial %d - ", line + 1) + record->m_protocol, "serial" + std::to_string(line),
            record->m_protocol};
}

std::shared_ptr<UtilsCpp::JsonVal> newList() {
    auto list = std::make_shared<UtilsCpp::JsonVal>();
    list->m_type = UtilsCpp::JsonVal::TYPE_ARRAY;
    return list;
}

void addInterface(UtilsCpp::JsonVal& list, const std::string& name, const std::string& id, const std::string& type,
                  const std::string& protocol) {
    Interface entry;
    entry.m_name = name;
    entry.m_interfaceId = id;
    entry.m_interfaceType = type;
    entry.m_protocolName = protocol;
    list.addItem(entry.toJsonVal());
}

void addDiagInterface(UtilsCpp::JsonVal& list, const std::string& name, const std::string& id) {
    DiagInterface entry;
    entry.m_name = name;
    entry.m_interfaceId = id;
    list.addItem(entry.toJsonVal());
}

} // namespace

Interface::Interface() {
    bindString(m_fields, "name", &m_name);
    bindString(m_fields, "interfaceId", &m_interfaceId);
    bindString(m_fields, "interfaceType", &m_interfaceType);
    bindString(m_fields, "protocolName", &m_protocolName);
}

DiagInterface::DiagInterface() {
    bindString(m_fields, "name", &m_name);
    bindString(m_fields, "interfaceId", &m_interfaceId);
}

void iHttpViewsInterfaces::doGet(iRequest& request) {
    auto list = newList();
    for (int line = 0; line < kSerialLines; ++line) {
        const SerialLine serial = serialLine(line);
        addInterface(*list, serial.label, serial.id, "serial", serial.protocol);
    }
    addInterface(*list, "Ethernet", "ethernet", "ethernet", "modbusTCP");
    addInterface(*list, "I/O", "io", "io", "io");
    request.setResult(list);
}

void iHttpViewsDiagInterfaces::doGet(iRequest& request) {
    auto list = newList();
    addDiagInterface(*list, "Disabled", "");
    for (int line = 0; line < kSerialLines; ++line) {
        const SerialLine serial = serialLine(line);
        addDiagInterface(*list, serial.label, serial.id);
    }
    addDiagInterface(*list, "Ethernet", "ethernet");
    addDiagInterface(*list, "TIC", "tic");
    request.setResult(list);
}

} // namespace http
