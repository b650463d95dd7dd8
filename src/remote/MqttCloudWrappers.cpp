#include "remote/MqttCloudWrappers.h"

#include "foundation/base/Assert.h"
#include "foundation/base/SystemClock.h"
#include "foundation/utils/Exceptions.h"
#include "remote/MqttCloudSettings.h"
#include "settings/ServerConfig.h"

#include <mosquitto.h>

namespace Tolm2_RSI2Mod {

namespace {

const char* TopicOf(const mosquitto_message& message) {
    return message.topic != nullptr ? message.topic : "";
}

} // namespace

// ---- AWS IoT -------------------------------------------------------------------------------------

void AwsWrapper::checkParamsToConnect() const {
    cloud::checkAwsParams(mqttConfig());
}

size_t AwsWrapper::getMsgMaxSize() const {
    return cloud::AWS_MSG_MAX_SIZE;
}

// ---- Azure IoT hub -------------------------------------------------------------------------------

void AzureWrapper::checkParamsToConnect() const {
    cloud::checkAzureParams(mqttConfig());
}

std::string AzureWrapper::getClientIdToConnect() const {
    return cloud::azureClientId(mqttConfig());
}

std::string AzureWrapper::getLoginToConnect() const {
    return cloud::azureLogin(mqttConfig());
}

std::string AzureWrapper::getPasswordToConnect() const {
    const auto& mqtt = mqttConfig();
    if (cloud::azureUseCertificate(mqtt))
        return std::string();
    return cloud::azurePassword(mqtt, createTemCertFile(mqtt.m_keyFile), tokenTime() + cloud::TOKEN_LIFETIME_S);
}

std::time_t AzureWrapper::tokenTime() const {
    return U_Time();
}

std::string AzureWrapper::getUserTopicToPublish(const std::string& userDefinedTopic) const {
    // The hub takes device messages on one topic only.
    U_ASSERT(userDefinedTopic.empty());
    return cloud::azureEventsTopic(mqttConfig());
}

std::string AzureWrapper::getDataTopicToPublish() const {
    return cloud::azureEventsTopic(mqttConfig());
}

std::string AzureWrapper::getAlarmTopicToPublish() const {
    return cloud::azureEventsTopic(mqttConfig());
}

std::string AzureWrapper::getResultTopicToPublish(int status, const std::string& callerId) const {
    return cloud::azureResultTopic(status, callerId);
}

std::string AzureWrapper::getCtrlTopicToSubscribe() const {
    return cloud::AZURE_CTRL_TOPIC;
}

SiRpcRequest AzureWrapper::parseRpcRequest(const mosquitto_message& message) const {
    std::string method;
    std::string requestId;
    if (!cloud::matchAzureMethodTopic(TopicOf(message), &method, &requestId))
        throw UtilsCpp::InvalidStateException(std::string("Not matching topic : ") + TopicOf(message));
    return parseStandardRpcRequest(message, method, requestId);
}

size_t AzureWrapper::getMsgMaxSize() const {
    return cloud::AZURE_MSG_MAX_SIZE;
}

std::string AzureWrapper::getKeyFileToConnect() const {
    return cloud::azureKeyFile(mqttConfig());
}

bool AzureWrapper::useCertificate() const {
    return cloud::azureUseCertificate(mqttConfig());
}

// ---- Google Cloud IoT ----------------------------------------------------------------------------

void GcloudWrapper::checkParamsToConnect() const {
    cloud::checkGcloudParams(mqttConfig());
}

std::string GcloudWrapper::getClientIdToConnect() const {
    return cloud::gcloudClientId(mqttConfig());
}

std::string GcloudWrapper::getLoginToConnect() const {
    return cloud::GCLOUD_LOGIN;
}

std::string GcloudWrapper::getPasswordToConnect() const {
    const auto& mqtt = mqttConfig();
    return cloud::gcloudPassword(mqtt, createTemCertFile(mqtt.m_keyFile), U_Time());
}

std::string GcloudWrapper::getUserTopicToPublish(const std::string& topic) const {
    return getEventTopic(topic.empty() ? mqttConfig().m_data_topic : topic);
}

std::string GcloudWrapper::getDataTopicToPublish() const {
    return getEventTopic(mqttConfig().m_data_topic);
}

std::string GcloudWrapper::getAlarmTopicToPublish() const {
    return getEventTopic(mqttConfig().m_alarm_topic);
}

std::string GcloudWrapper::getResultTopicToPublish(int /*status*/, const std::string& /*callerId*/) const {
    return getEventTopic(mqttConfig().m_result_topic);
}

std::string GcloudWrapper::getCtrlTopicToSubscribe() const {
    return getCommandTopicBase() + "#";
}

SiRpcRequest GcloudWrapper::parseRpcRequest(const mosquitto_message& message) const {
    std::string expected = cloud::gcloudCtrlTopic(mqttConfig());
    if (expected != TopicOf(message))
        throw UtilsCpp::InvalidStateException(std::string("Topic ") + TopicOf(message) + " instead of " + expected);
    return parseStandardRpcRequest(message, std::string(), std::string());
}

size_t GcloudWrapper::getMsgMaxSize() const {
    return cloud::GCLOUD_MSG_MAX_SIZE;
}

std::string GcloudWrapper::getKeyFileToConnect() const {
    return std::string();
}

std::string GcloudWrapper::getCommandTopicBase() const {
    return cloud::gcloudCommandTopicBase(mqttConfig());
}

std::string GcloudWrapper::getEventTopic(const std::string& subfolder) const {
    return cloud::gcloudEventTopic(mqttConfig(), subfolder);
}

} // namespace Tolm2_RSI2Mod
