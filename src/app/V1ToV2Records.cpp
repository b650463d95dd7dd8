#include "app/V1ToV2Records.h"

#include "foundation/base/Assert.h"

namespace Tolm2Fw {

const std::vector<std::string> s_authTypeCodes = {"none", "pap", "chap", "both"};

namespace {

using Source = UtilsCpp::StringExDtSource;

class CheckedAuthTypeConverter : public AuthTypeStringConverter {
public:
    CheckedAuthTypeConverter() { U_ASSERT(s_authTypeCodes.size() == static_cast<size_t>(AuthType::AuthTypeNotSet)); }
};

} // namespace

const AuthTypeStringConverter& s_authTypeStringConverter() {
    static const CheckedAuthTypeConverter converter;
    return converter;
}

void InterfaceConfigDto::GetMetaData(Metadata& meta) {
    meta.Add(id, "id")
        .Add(ip, "ip")
        .Add(netmask, "netmask")
        .Add(gateway, "gateway")
        .AddSimpleList(dns, "dns", &Source::GetSimpleList, &Source::SetSimpleList);
}

ConnectionSettingsDto::ConnectionSettingsDto() : callNumber("*99***1#") {
    U_ASSERT(pinMode.empty());
    pinMode = "off";
    U_ASSERT(strMode.empty());
    strMode = "off";
}

void ConnectionSettingsDto::GetMetaData(Metadata& meta) {
    meta.Add(apn, "apn")
        .Add(callNumber, "call_number")
        .Add(login, "login")
        .Add(password, "password")
        .Add(authType, "auth_type", s_authTypeStringConverter())
        .Add(debugConn, "debug_conn")
        .Add(debugAt, "debug_at")
        .Add(delay, "delay")
        .Add(autoconnectInterval, "autoconnect_interval")
        .Add(pinMode, "pin/mode")
        .Add(pinCode, "pin/code")
        .Add(strMode, "mode");
}

void ConnectionConfDto::GetMetaData(Metadata& meta) {
    meta.Add(id, "id")
        .Add(enabled, "enabled")
        .Add(name, "name")
        .Add(interface, "interface")
        .Add(typeServer, "type_server")
        .Add(idServer, "id_server")
        .Add(typeStrategy, "type_strategy")
        .Add(idStrategy, "id_strategy")
        .AddSimpleList(idSchedulers, "id_schedulers", &Source::GetSimpleList, &Source::SetSimpleList)
        .Add(nbRetries, "nb_retries")
        .Add(retryInterval, "retry_interval");
}

void FtpServerConfDto::GetMetaData(Metadata& meta) {
    meta.Add(id, "id")
        .Add(address, "address")
        .Add(port, "port")
        .Add(login, "login")
        .Add(password, "password")
        .Add(mode, "mode")
        .Add(twoStepsSendingDisabled, "two_steps_sending_disabled")
        .Add(disconnectDelay, "disconnect_delay");
}

void Tolm1CompliantStrategyConfDto::GetMetaData(Metadata& meta) {
    meta.Add(id, "id")
        .Add(dirData, "dir_data")
        .Add(dirCmd, "dir_cmd")
        .Add(dirConfig, "dir_config")
        .Add(dirDef, "dir_def")
        .Add(dirLog, "dir_log")
        .Add(dirBin, "dir_bin")
        .Add(dirAlarm, "dir_alarm")
        .Add(dirScript, "dir_script")
        .Add(headerOption, "header_option")
        .Add(dumpLogs, "dump_logs")
        .Add(localChangeUploadDisabled, "local_change_upload_disabled");
}

const std::string& Tolm1CompliantStrategyConfDto::GetEntryForListRef() const {
    static const std::string entry = "<strategy>\n"
                                     "<id></id>\n"
                                     "<dir_alarm></dir_alarm>\n"
                                     "<dir_config></dir_config>\n"
                                     "<dir_data></dir_data>\n"
                                     "<dir_def></dir_def>\n"
                                     "<dir_cmd></dir_cmd>\n"
                                     "<dir_log></dir_log>\n"
                                     "<dir_bin></dir_bin>\n"
                                     "<dir_script></dir_script>\n"
                                     "<header_option></header_option>\n"
                                     "<dump_logs></dump_logs>\n"
                                     "<local_change_upload_disabled></local_change_upload_disabled>\n"
                                     "</strategy>\n";
    return entry;
}

} // namespace Tolm2Fw
