// The far end of an MQTT test: mosquitto_sub on a topic filter of a broker's plain listener,
// started in the background and read message by message. The constructor returns once the
// subscription is acknowledged, so nothing published afterwards is missed. Header only.
#pragma once

#include "support/MosquittoBroker.h"
#include "support/PeerProcess.h"
#include "support/TempDir.h"

#include <string>
#include <vector>

namespace tolmtest {

class MqttFarEnd {
public:
    struct Message {
        std::string topic;
        int qos = -1;
        size_t length = 0;
        std::string payload;
    };

    // Generous: a loaded machine may take seconds to pass a message on; a passing test never waits it out.
    static constexpr unsigned kWaitMs = 60000;

    MqttFarEnd(const MosquittoBroker& broker, const std::string& filter, const TempDir& dir,
               const MosquittoBroker::User* user = nullptr)
        : m_peer("/usr/bin/stdbuf", Args(broker, filter, user), dir.file("sub-" + Safe(filter) + ".log"),
                 "mosquitto-clients", true) {
        // The debug lines tell when the subscription is in place.
        for (;;)
            if (m_peer.readLine(kWaitMs).find("received SUBACK") != std::string::npos)
                return;
    }

    // The next message; throws when none comes within kWaitMs. Payloads are printed on one line:
    // give payloads without line feeds.
    Message next() {
        for (;;) {
            std::string line = m_peer.readLine(kWaitMs);
            if (line.rfind("Client ", 0) == 0 || line.rfind("Subscribed ", 0) == 0)
                continue;
            Message m;
            size_t a = line.find('|');
            size_t b = line.find('|', a + 1);
            size_t c = line.find('|', b + 1);
            m.topic = line.substr(0, a);
            m.qos = std::stoi(line.substr(a + 1, b - a - 1));
            m.length = std::stoul(line.substr(b + 1, c - b - 1));
            m.payload = line.substr(c + 1);
            return m;
        }
    }

private:
    static std::string Safe(std::string text) {
        for (char& c : text)
            if (c == '/' || c == '#' || c == '+' || c == '$')
                c = '_';
        return text;
    }
    static std::vector<std::string> Args(const MosquittoBroker& broker, const std::string& filter,
                                         const MosquittoBroker::User* user) {
        // Line-buffered, so each line reaches the test as it is printed.
        std::vector<std::string> args = {"-oL",
                                         "/usr/bin/mosquitto_sub",
                                         "-d",
                                         "-h",
                                         broker.host(),
                                         "-p",
                                         std::to_string(broker.port()),
                                         "-q",
                                         "2",
                                         "-t",
                                         filter,
                                         "-F",
                                         "%t|%q|%l|%p"};
        if (user != nullptr)
            args.insert(args.end(), {"-u", user->name, "-P", user->password});
        return args;
    }

    PeerProcess m_peer;
};

} // namespace tolmtest
