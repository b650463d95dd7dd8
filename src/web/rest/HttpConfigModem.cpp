#include "web/rest/HttpConfigModem.h"

#include "devices/config/DeviceConfigFile.h"
#include "foundation/utils/Exceptions.h"
#include "remote/ModemLink.h"
#include "settings/ModemConfig.h"
#include "web/http/Request.h"
#include "web/pages/DeviceConfigBorrow.h"
#include "web/rest/RestFields.h"

#include <cstdlib>
#include <mutex>

namespace http {

namespace {

using Field = UtilsCpp::JsonFields::JsonField;

void keepMaskedSecret(std::string& given, const std::string& stored) {
    if (given == kMaskedSecret)
        given = stored;
}

const char* pinStateText(int state) {
    static const char* const kTexts[] = {"unknown", "pin_ok", "pin_needed", "puk_needed", "sim_not_inserted"};
    return state >= 0 && state < 5 ? kTexts[state] : "";
}

platform::DeviceConfigFile& deviceFile() {
    return *platform::DeviceConfigFile::getInstance();
}

std::mutex& modemRecordLock() {
    static std::mutex lock;
    return lock;
}

std::shared_ptr<ModemConfigRestV2> restForm(const platform::ModemConfig& config) {
    const bool scan = Tolm2_RSI2Mod::ModemLink::getInstance()->IsScanNeighbourCellsAvailable();
    return std::make_shared<ModemConfigRestV2>(config, scan);
}

class ScanResult : public UtilsCpp::JsonFields {
public:
    ScanResult() {
        bindString(m_fields, "carrierName", &m_carrierName);
        bindInt64(m_fields, "rssi", &m_rssi);
        bindInt64(m_fields, "dBm", &m_dBm);
    }
    std::string m_carrierName;
    int64_t m_rssi = 0;
    int64_t m_dBm = 0;
};

} // namespace

ModemConfigRestV2::ModemConfigRestV2() : m_whiteList(std::make_shared<UtilsCpp::JsonVal>()) {
    m_whiteList->m_type = UtilsCpp::JsonVal::TYPE_ARRAY;
    bindString(m_fields, "apn", &m_apn);
    bindString(m_fields, "authType", &m_authType);
    bindString(m_fields, "dns0", &m_dns0);
    bindString(m_fields, "login", &m_login);
    bindString(m_fields, "password", &m_password);
    bindString(m_fields, "pinCode", &m_pinCode);
    bindString(m_fields, "smsServer", &m_smsServer);
    m_fields["isScanAvailable"] = std::make_shared<Field>(UtilsCpp::FIELD_BOOL, &m_isScanAvailable);
    m_fields["whiteList"] = std::make_shared<Field>(UtilsCpp::FIELD_ARRAY, &m_whiteList);
}

ModemConfigRestV2::ModemConfigRestV2(const platform::ModemConfig& config, bool scanAvailable) : ModemConfigRestV2() {
    m_apn = config.m_apn;
    m_authType = config.m_authType;
    m_dns0 = config.m_dns0;
    m_login = config.m_login;
    m_password = maskedSecret(config.m_password);
    m_pinCode = maskedSecret(config.m_pinCode);
    m_smsServer = config.m_smsServer;
    m_isScanAvailable = scanAvailable;
    for (const std::string& number : config.whiteListNumbers())
        m_whiteList->addItemString(number);
}

void iHttpConfigModem::doGet(iRequest& request) {
    request.setResult(restForm(*deviceFile().getModemConfig()));
}

void iHttpConfigModem::doPut(iRequest& request) {
    std::shared_ptr<platform::ModemConfig> record;
    {
        std::lock_guard<std::mutex> lock(modemRecordLock());
        const auto stored = deviceFile().getModemConfig();
        record = std::make_shared<platform::ModemConfig>(*stored);
        request.updateFromBody(record);
        keepMaskedSecret(record->m_password, stored->m_password);
        keepMaskedSecret(record->m_pinCode, stored->m_pinCode);
        try {
            record->checkChoices();
            record->checkConfig();
        } catch (const UtilsCpp::InvalidArgumentException& e) {
            throw UtilsCpp::RestException(e.GetMessage(), 400, {platform::ModemConfig::refusedKey(e)});
        }
        auto lent = borrowDeviceConfig("iHttpConfigModem::doPut()");
        lent->setModemConfig(record);
    }
    request.setResult(restForm(*record));
}

ModemStatusRestV2::ModemStatusRestV2() {
    bindString(m_fields, "pinCodeState", &m_pinCodeText);
}

void ModemStatusRestV2::UpdateStatus() {
    const auto modem = Tolm2_RSI2Mod::ModemLink::getInstance();
    const auto device = modem->GetModemDeviceData();
    FillModemDeviceData(device);
    FillNetworkState(modem->GetNetworkState());
    FillConnectionState(modem->GetConnectionState());
    m_pinCodeText = pinStateText(device.pinCodeState);
}

void iHttpStatusModem::doGet(iRequest& request) {
    auto status = std::make_shared<ModemStatusRestV2>();
    status->UpdateStatus();
    request.setResult(status);
}

void iHttpActionModemScan::doPost(iRequest& request) {
    const auto cells = Tolm2_RSI2Mod::ModemLink::getInstance()->ScanNeighbourCells();
    auto list = std::make_shared<UtilsCpp::JsonVal>();
    list->m_type = UtilsCpp::JsonVal::TYPE_ARRAY;
    ScanResult entry;
    for (const auto& cell : cells) {
        entry.m_carrierName = cell.operatorName;
        entry.m_rssi = cell.level;
        entry.m_dBm = cell.dbm;
        list->addItem(entry.toJsonVal());
    }
    request.setResult(list);
}

} // namespace http
