// The sandbox of the discovery tests: a fresh template manager on a working directory (loaded,
// with an empty reference tree and the concentrator identifier "C01"), the Modbus template maker,
// and template files made from V1 definition lines as the brand scanners make theirs.
#pragma once

#include "devices/model/SiTemplateFile.h"
#include "discovery/ModbusFamilyUtils.h"
#include "protocols/modbus/ModbusTemplate.h"
#include "support/TemplateManagerBoard.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tolmtest {

class DiscoveryBoard : public TemplateManagerBoard {
protected:
    DiscoveryBoard() {
        Modbus::ModbusTemplate::installTemplateMaker();
        load();
    }

    // A Modbus template of the serial line from V1 variable lines ("3;100;U16;;Name;Tag;1;0;W;4").
    std::shared_ptr<Modbus::ModbusTemplate>
    lines(const std::vector<std::string_view>& variables, std::string_view model = "M1",
          Common::InterfaceType interface = Common::InterfaceType::INTERFACE_TYPE_SERIAL_1) {
        std::shared_ptr<si::SiTemplateFile> file =
            Scan::Internal::makeTemplateFile(interface, "Inverter", "Acme", model, false, variables, false);
        return Scan::Internal::getModbusTemplate(file);
    }
};

} // namespace tolmtest
