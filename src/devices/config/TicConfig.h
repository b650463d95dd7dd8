// A TIC meter of the acquisition configuration: its DAQ identifier, acquisition period, line
// speed, serial number and the definition-file name of its TIC template. Stored as an element of
// the list "tic" of the acquisition record; also the device through which the data store and the
// TIC layer see the meter. Every meter answers the name "tic" and the data index 10001.
//
// Its V1 line: "TIC<id AND 15>;;;;<acqPeriod>;;<serialNumber>;<baudrate>;<defFileName>;
// <serialNumber>;<defFileName>".
//
// Held by std::shared_ptr; no lock of its own. Filled by one thread before it is installed with
// its acquisition record, then only read. Not copyable: a copy would carry no field bindings;
// records are copied through their JSON form.
#pragma once

#include "devices/model/SiDevice.h"
#include "foundation/json/JsonFields.h"
#include "foundation/json/JsonIndex.h"

#include <memory>
#include <ostream>
#include <string>

namespace platform {
class FtpConnection;
}

namespace si {
class SiDefTicFile;
}

namespace tic {

class TicConfig : public UtilsCpp::JsonFields, public si::SiDevice {
public:
    static constexpr int kDataIndex = 10001;

    // "_new", zero period and speed, no template.
    TicConfig();
    // A period in the int range, a line speed of 32 bits; 0 for either until the meter is set up.
    const UtilsCpp::FieldRange* rangeOf(std::string_view key) const override;
    TicConfig(const TicConfig&) = delete;
    TicConfig& operator=(const TicConfig&) = delete;

    // Refuses a definition-file name that is not plain (U_FileNameIsPlain; empty means no
    // template) with the problem text of UtilsCpp::InvalidArgumentException, before any field
    // changes. The name becomes a path under the template directory and a file fetched from the
    // server.
    std::string fromJsonVal(const std::shared_ptr<UtilsCpp::JsonVal>& value) override;
    // Binds the template of the definition-file name.
    void postLoadFromJson() override;
    // Throws UtilsCpp::InvalidArgumentException unless `name` is empty or plain.
    static void checkDefFileName(const std::string& name);

    // Takes the TIC template file the template manager holds for the definition-file name; none
    // (asserted "m_devFile") leaves the meter without template.
    void updateTemplate() override;
    // Null without a template file or when that file holds no template.
    std::shared_ptr<si::SiTemplate> getTemplate() const override;
    // A JSON null: a meter has no protocol settings.
    std::shared_ptr<UtilsCpp::JsonVal> getProtocolParameters() override;
    int getDataIndex() override { return kDataIndex; }
    std::string getName() const override { return "tic"; }
    // The period must fit an int (asserted); its low 32 bits otherwise.
    int getAcqPeriod() override;
    int getSlaveNumber() override { return 0; }
    int getTimeout() const override { return 0; }
    std::string getSerialNumber() override { return m_serialNumber; }
    std::string getInterface() override { return {}; }
    Common::InterfaceType getInterfaceType() const override { return Common::InterfaceType::INTERFACE_TYPE_TIC; }

    // Appends the meter's V1 line and a newline. `position` is not used. Texts lose ";" and
    // control characters to "_", so the meter always stays one line.
    void writeV1File(int position, std::ostream& out);
    // Rebuilds the meter from the columns after the key of its V1 line (period in column 4,
    // speed in 7, definition-file name in 10, serial number in 6); `dataIndex` becomes its DAQ
    // identifier. An unreadable period gives 600, an unreadable speed 1200. False, with the
    // reason on the connection's status (may be null), for a line it cannot take: too few
    // columns, a period outside 1 s to INT_MAX, an empty or not plain definition-file name, a
    // serial number that would not stay one column. Never throws; the fields read before the
    // failure keep their new values.
    bool loadV1Config(const std::shared_ptr<platform::FtpConnection>& connection, unsigned dataIndex,
                      const std::shared_ptr<UtilsCpp::JsonVal>& columns);

    long long m_acqPeriod = 0;
    UtilsCpp::JsonIndex m_daqId;
    long long m_baudrate = 0;
    std::string m_serialNumber;
    std::string m_defFileName;
    // Not stored; follows m_defFileName at each updateTemplate.
    std::shared_ptr<si::SiDefTicFile> m_devFile;
};

} // namespace tic
