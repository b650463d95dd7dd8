// The web value "config.concentrator": shows and changes the concentrator identifier, by which
// the logger names itself in its file names and towards its servers. A change is checked here
// (1 to 32 letters, digits, "_" and "-"), stored through the configuration manager, which applies
// it to every concentrator listener (this page and the home page among them), and carried into
// the device configuration through its writable store, borrowed without waiting: while another
// operation holds the store the change is refused at once and nothing moves.
//
// Threads: requests on the web server's pool threads, `apply` on whichever thread applies new
// concentrator settings (the request's own during a change); the page mutex guards the record.
#pragma once

#include "foundation/json/JsonFields.h"
#include "settings/ConcentratorConfig.h"
#include "settings/ConcentratorIdFollower.h"
#include "settings/ConfigListener.h"
#include "web/pages/GuardedSetting.h"

#include <memory>
#include <string>

namespace platform {
class DeviceConfigFileWritable;
}

namespace Concentrator {

// The borrowed device configuration store as the configuration manager's follower of the
// identifier: a change of the page or of the REST endpoint carries the new identifier into it.
class StoreFollower : public platform::ConcentratorIdFollower {
public:
    explicit StoreFollower(platform::DeviceConfigFileWritable& store) : m_store(store) {}
    void changeConcentratorId(const std::string& oldId, const std::string& newId, int logChannel) override;

private:
    platform::DeviceConfigFileWritable& m_store;
};

class WebConcentratorSettings : public UtilsCpp::JsonFields {
public:
    WebConcentratorSettings();
    std::string m_identifier;
};

class ConcentratorData : public Pages::GuardedSettingRw<WebConcentratorSettings>,
                         public platform::ConfigListener<platform::ConcentratorConfig> {
public:
    static constexpr const char* PATH = "config.concentrator";
    // The borrower name of the device configuration store.
    static constexpr const char* BORROWER = "ConcentratorData::set()";

    // Shows the current identifier of the configuration manager.
    explicit ConcentratorData(int logModule);

    void apply(std::shared_ptr<platform::ConcentratorConfig> config) override;
    // "" when changed; "Identifier is empty"; "Identifier must be alphanumeric character" for
    // one outside the rule; "Failure because a concurrent operation is in progress. Try again..."
    // while the device store is lent; the text of any other failure of the change.
    std::string set(WebConcentratorSettings* merged) override;

private:
    // Borrows the store and changes the identifier; failures are exceptions.
    void change(const std::string& identifier);

    int m_logModule;
};

} // namespace Concentrator
