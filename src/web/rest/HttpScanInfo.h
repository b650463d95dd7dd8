// The web pages' views around a device scan: "/views/scanInfo/<interface>" describes how the
// interface is set and which device families can be searched for on it, as the value and label
// pairs of a selection box; "/views/deviceBrands/list" and "/views/deviceBrands/defaultConfig"
// give the serial-port brands and the usual serial-line settings of one brand, in the REST form of
// the serial line endpoint.
//
// Threads: shared objects without state, run on the server's pool threads; the settings are read
// under the device configuration's own lock.
#pragma once

#include "foundation/json/JsonFields.h"
#include "web/http/HttpRest.h"

#include <memory>
#include <string>

namespace UtilsCpp {
class JsonVal;
} // namespace UtilsCpp

namespace http {

class ScanInfoFields : public UtilsCpp::JsonFieldsNG {
public:
    ScanInfoFields();
    std::string m_interfaceParameters;
    std::shared_ptr<UtilsCpp::JsonVal> m_scannables;
};

class SelectBoxFields : public UtilsCpp::JsonFields {
public:
    SelectBoxFields();
    std::string m_value;
    std::string m_label;
};

class iHttpViewScanInfo : public iHttpRest {
public:
    void doGet(iRequest& request) override;
    std::string getPath() override { return "/views/scanInfo"; }

    // The name "serial0" to "serial2", "ethernet1" or "ethernet2"; any other: 404 "No interface".
    virtual std::shared_ptr<ScanInfoFields> getScanInfoSerial(const std::string& name);
    virtual std::shared_ptr<ScanInfoFields> getScanInfoEthernet(const std::string& name);
    virtual std::shared_ptr<ScanInfoFields> getScanInfoTIC(const std::string& name);
};

class DeviceBrandFields : public UtilsCpp::JsonFields {
public:
    DeviceBrandFields();
    std::string m_id;
    std::string m_name;
};

class SerialBrandRequest : public UtilsCpp::JsonFields {
public:
    SerialBrandRequest();
    std::string m_brand;
};

class iHttpDeviceBrandsList : public iHttpRest {
public:
    void doGet(iRequest& request) override;
    std::string getPath() override { return "/views/deviceBrands/list"; }
};

class iHttpDeviceBrandsDefaultConfig : public iHttpRest {
public:
    void doPost(iRequest& request) override;
    std::string getPath() override { return "/views/deviceBrands/defaultConfig"; }
};

} // namespace http
