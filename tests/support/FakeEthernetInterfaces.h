// The Ethernet interfaces the device discovery walks, as a test gives them, in place of the
// Ethernet module's. Header only; set the configurations before a scan starts.
#pragma once

#include "discovery/EthernetInterfaces.h"
#include "foundation/utils/Exceptions.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tolmtest {

// Two interfaces "eth0" and "eth1" with the configurations the test gives, installed for the life
// of the object.
class FakeEthernetInterfaces : public Scan::EthernetInterfaces {
public:
    std::vector<std::string> GetInterfaces() override { return {"eth0", "eth1"}; }
    Scan::EthernetInterfaceConfig GetInterfaceConfig(const std::string& name) override {
        if (name == "eth0")
            return eth0;
        if (name == "eth1")
            return eth1;
        throw UtilsCpp::InvalidArgumentException("Unknown interface " + name);
    }
    Scan::EthernetInterfaceConfig eth0, eth1;
};

class ScopedEthernetInterfaces {
public:
    ScopedEthernetInterfaces(std::string address, std::string netmask)
        : fake(std::make_shared<FakeEthernetInterfaces>()) {
        fake->eth0.ipAddress = std::move(address);
        fake->eth0.netmask = std::move(netmask);
        m_previous = Scan::EthernetInterfaces::install(fake);
    }
    ~ScopedEthernetInterfaces() { (void)Scan::EthernetInterfaces::install(m_previous); }
    ScopedEthernetInterfaces(const ScopedEthernetInterfaces&) = delete;
    ScopedEthernetInterfaces& operator=(const ScopedEthernetInterfaces&) = delete;

    std::shared_ptr<FakeEthernetInterfaces> fake;

private:
    std::shared_ptr<Scan::EthernetInterfaces> m_previous;
};

} // namespace tolmtest
