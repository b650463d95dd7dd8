// A stand-in for the Ethernet module's checks of the interface settings: records every call and
// refuses a record whose "ip" is one of the addresses it is told to refuse (with the exception
// the real checks raise for the given `rest` flag). Header only; for test programs that link
// the settings library.
#pragma once

#include "foundation/utils/Exceptions.h"
#include "settings/NetworkConfig.h"
#include "settings/NetworkConfigChecker.h"

#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace tolmtest {

class RecordingNetworkConfigChecker : public platform::NetworkConfigChecker {
public:
    struct Call {
        std::string what; // "valid" or "compatibility"
        std::string ip;
        std::string otherIp; // compatibility only
        bool rest;
    };

    void refuseIp(const std::string& ip) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_refused.insert(ip);
    }

    void checkConfigValid(const platform::NetworkConfig& config, bool rest) override {
        record({"valid", config.m_ip, "", rest});
        refuseIfListed(config.m_ip, "IP is invalid : ", rest);
    }
    void checkConfigCompatibility(const platform::NetworkConfig& config, const platform::NetworkConfig& other,
                                  bool rest) override {
        record({"compatibility", config.m_ip, other.m_ip, rest});
        if (!config.m_ip.empty() && config.m_ip == other.m_ip)
            refuse("IP is already used for the other interface", " : " + config.m_ip, rest);
    }

    std::vector<Call> calls() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }

private:
    void record(Call call) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back(std::move(call));
    }
    void refuseIfListed(const std::string& ip, const std::string& text, bool rest) {
        bool listed = false;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            listed = m_refused.count(ip) != 0;
        }
        if (listed)
            refuse(text + ip, "", rest);
    }
    static void refuse(const std::string& text, const std::string& detail, bool rest) {
        if (rest)
            throw UtilsCpp::RestException(text, 400, {"ip"});
        throw UtilsCpp::InvalidArgumentException(text + detail);
    }

    mutable std::mutex m_mutex;
    std::vector<Call> m_calls;
    std::set<std::string> m_refused;
};

} // namespace tolmtest
