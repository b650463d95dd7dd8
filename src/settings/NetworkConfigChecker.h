// The checks of an Ethernet interface's settings, as the settings layer sees them: the Ethernet
// module carries them out (it knows what an interface accepts), and the application shell
// installs it with NetworkConfig::setConfigChecker at start-up.
//
// Threads: called on the thread of the settings change; implementations keep no lock of the
// caller's.
#pragma once

namespace platform {

class NetworkConfig;

class NetworkConfigChecker {
public:
    virtual ~NetworkConfigChecker() = default;

    // Returns when the record is a valid interface setting (address, netmask, gateway on the
    // same network, DNS servers); otherwise throws an exception derived from
    // UtilsCpp::ExceptionRoot: with `rest`, a UtilsCpp::RestException (HTTP status 400) naming
    // the faulty JSON field.
    virtual void checkConfigValid(const NetworkConfig& config, bool rest) = 0;
    // Returns when the two interfaces' records can stand together (a non-empty "ip" of one is
    // not the other's); otherwise throws as checkConfigValid.
    virtual void checkConfigCompatibility(const NetworkConfig& config, const NetworkConfig& other, bool rest) = 0;
};

} // namespace platform
