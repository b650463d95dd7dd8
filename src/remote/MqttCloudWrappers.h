// The MQTT clients of the three cloud IoT services: AWS IoT ("mqtts_aws"), an Azure IoT hub
// ("mqtts_azure") and Google Cloud IoT ("mqtts_gcloud"). Each is the TLS connection of
// MqttSecureWrapper, unchanged in how it connects, subscribes and publishes; it only answers the
// connection's questions the way its service wants (required settings, client identifier, login,
// password, TLS key, topics, the reading of a command, the largest message). The answers are
// computed at each call from the server's settings, the clock and the key files (see
// MqttCloudSettings.h): no state of their own, tokens never cached nor logged.
//
// AWS signs in with the device's certificate and key; its identity and topics are the generic
// client's. The hub takes the device name as client identifier, and either the device's
// certificate or a shared access signature token made from a shared key; commands arrive as
// direct-method calls whose name and request id are in the topic, and replies go back on the
// request's response topic. Google takes the device's resource path as client identifier and a
// JSON Web Token signed with the device's key as password; every topic is a sub-folder of the
// device's events or commands.
//
// Threads: as MqttWrapper; parseRpcRequest runs on the library's network thread and only reads.
#pragma once

#include "remote/MqttWrapper.h"

#include <cstddef>
#include <ctime>
#include <string>

namespace Tolm2_RSI2Mod {

class AwsWrapper : public MqttSecureWrapper {
public:
    using MqttSecureWrapper::MqttSecureWrapper;

    // "Following parameters are needed : " for a missing key, CA or device certificate.
    void checkParamsToConnect() const override;
    // 131072 bytes.
    size_t getMsgMaxSize() const override;
};

class AzureWrapper : public MqttSecureWrapper {
public:
    using MqttSecureWrapper::MqttSecureWrapper;

    void checkParamsToConnect() const override;
    // "cloudDevice".
    std::string getClientIdToConnect() const override;
    // "<hub>.azure-devices.net/<device>/?api-version=2018-06-30".
    std::string getLoginToConnect() const override;
    // Certificate mode: empty; shared-key mode: a token valid one day from now
    // (InvalidArgumentException when it cannot be made).
    std::string getPasswordToConnect() const override;
    // The device's events topic, whatever topic a script asks for (asserted when not empty).
    std::string getUserTopicToPublish(const std::string& userDefinedTopic) const override;
    std::string getDataTopicToPublish() const override;
    std::string getAlarmTopicToPublish() const override;
    // "$iothub/methods/res/<status>/?$rid=<callerId>".
    std::string getResultTopicToPublish(int status, const std::string& callerId) const override;
    // "$iothub/methods/POST/#".
    std::string getCtrlTopicToSubscribe() const override;
    // The method named in the topic replaces the payload's "rpcName", the request id its
    // "callerId"; InvalidStateException "Not matching topic : <topic>" for any other topic.
    SiRpcRequest parseRpcRequest(const mosquitto_message& message) const override;
    // 262144 bytes.
    size_t getMsgMaxSize() const override;
    // Certificate mode: "keyFile"; shared-key mode: none (the key makes the token).
    std::string getKeyFileToConnect() const override;

    // Whether "certFile" is set.
    bool useCertificate() const;

protected:
    // The second a token is made at (the wall clock): the token, and so the password the hub
    // expects, changes with it. A seam for tests whose broker must know the password beforehand.
    virtual std::time_t tokenTime() const;
};

class GcloudWrapper : public MqttSecureWrapper {
public:
    using MqttSecureWrapper::MqttSecureWrapper;

    void checkParamsToConnect() const override;
    // "projects/<p>/locations/<r>/registries/<g>/devices/<d>".
    std::string getClientIdToConnect() const override;
    // "unusued": the service reads the token alone.
    std::string getLoginToConnect() const override;
    // A JSON Web Token valid one day from now, signed with the key of "keyFile" (the key file's
    // failures are thrown).
    std::string getPasswordToConnect() const override;
    // The events sub-folder asked for, or "data_topic" when none.
    std::string getUserTopicToPublish(const std::string& topic) const override;
    std::string getDataTopicToPublish() const override;
    std::string getAlarmTopicToPublish() const override;
    // The events sub-folder "result_topic", whatever the status and caller.
    std::string getResultTopicToPublish(int status, const std::string& callerId) const override;
    // The device's commands, every sub-folder.
    std::string getCtrlTopicToSubscribe() const override;
    // Only the commands sub-folder "ctrl_topic" is read: InvalidStateException "Topic <received>
    // instead of <expected>" for any other.
    SiRpcRequest parseRpcRequest(const mosquitto_message& message) const override;
    // 262144 bytes.
    size_t getMsgMaxSize() const override;
    // None: the device signs in with the token.
    std::string getKeyFileToConnect() const override;

    // "/devices/<device>/commands/".
    std::string getCommandTopicBase() const;
    // "/devices/<device>/events", then "/<subfolder>" when there is one.
    std::string getEventTopic(const std::string& subfolder) const;
};

} // namespace Tolm2_RSI2Mod
