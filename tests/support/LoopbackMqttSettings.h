// The settings of a server that is an MQTT broker on loopback, as the tests' brokers run: type
// "mqtt" over Ethernet, 127.0.0.1 and the port, the client identifier "gateway-<server + 1>", a
// 5 s limit, the topics "plant/ctrl", "plant/result", "plant/data" and "plant/alarm", and calls
// of the control topic enabled (so that the server's permanent service runs). Header only.
#pragma once

#include "settings/ServerConfig.h"

#include <memory>
#include <string>

namespace tolmtest {

inline std::shared_ptr<rsi::ServerConfig> LoopbackMqttSettings(int serverNumber, int port) {
    auto config = std::make_shared<rsi::ServerConfig>(serverNumber);
    config->m_serverType = "mqtt";
    config->m_interface = rsi::SERVER_CONFIG_INTERFACE_ETHERNET;
    rsi::MqttServerConfig& mqtt = config->m_mqtt;
    mqtt.m_address = "127.0.0.1";
    mqtt.m_port = port;
    mqtt.m_clientId = "gateway-" + std::to_string(serverNumber + 1);
    mqtt.m_timeout = 5;
    mqtt.m_ctrl_topic = "plant/ctrl";
    mqtt.m_result_topic = "plant/result";
    mqtt.m_data_topic = "plant/data";
    mqtt.m_alarm_topic = "plant/alarm";
    mqtt.m_enableInvokeMethod = true;
    return config;
}

} // namespace tolmtest
