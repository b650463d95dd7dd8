// The acquisition record in the previous generation's form: one ";"-separated text file, a line
// per record, found by the first column. The companion, TIC and device records write and read
// their own lines; this file fixes where they stand and what happens around them.
//
// The file comes from a server: a bad or truncated one must never leave the reader as an
// exception, and every file name it carries is a plain name.
#include "devices/config/DaqFileConfig.h"
#include "devices/config/V1Columns.h"
#include "devices/model/SiTemplateFile.h"
#include "foundation/base/Assert.h"
#include "foundation/base/FilePath.h"
#include "foundation/json/JsonVal.h"
#include "foundation/utils/Exceptions.h"
#include "foundation/utils/Strings.h"
#include "settings/ConcentratorConfig.h"
#include "settings/ConfigManager.h"
#include "settings/FtpConnection.h"
#include "settings/ModemConfig.h"
#include "settings/NetworkConfig.h"
#include "settings/SerialParameters.h"
#include "settings/VornaConfigGroup.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <fstream>
#include <functional>
#include <map>
#include <ostream>
#include <set>

namespace platform {

namespace {

constexpr const char* kKnownKeys[] = {"modem",   "lan1", "lan2", "serial1",         "serial2",
                                      "serial3", "io",   "tic1", "tcpinterframems", "modbusslave"};
constexpr size_t kIoColumns = 10;
constexpr size_t kTicColumns = 10;
constexpr size_t kSlaveColumns = 3;
// The rows of the board's I/O and of the TIC meter: never a configured device.
constexpr unsigned long long kIoDaqId = 10000;
constexpr unsigned long long kTicDaqId = 10001;

bool IsDigits(const std::string& text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool IsKnownKey(const std::string& key) {
    return IsDigits(key) || std::find(std::begin(kKnownKeys), std::end(kKnownKeys), key) != std::end(kKnownKeys);
}

// A device row's key as the number it is: "01" and "1" are one identifier.
std::string NumericKey(const std::string& digits) {
    const size_t first = digits.find_first_not_of('0');
    return first == std::string::npos ? "0" : digits.substr(first);
}

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

size_t ColumnCount(const std::shared_ptr<UtilsCpp::JsonVal>& columns) {
    return columns ? columns->m_items.size() : 0;
}

// The identifier that names the default file names: the one of the settings the server sent in
// this exchange, else the one in service.
std::string ExchangeConcentratorId(const std::shared_ptr<FtpConnection>& connection) {
    if (connection && connection->m_futureConfigGroup && connection->m_futureConfigGroup->m_concentratorConfig)
        return connection->m_futureConfigGroup->m_concentratorConfig->m_identifier;
    return ConfigManager::getConcreteInstance()->getConcentratorId();
}

// A file name the server's file leaves out: the one in force (none: the default), which follows
// an identifier the server changes in the same exchange, as it follows a local change.
std::string KeptFileName(const std::string& inForce, const std::string& exchangeId, const char* suffix) {
    const std::string inForceId = ConfigManager::getConcreteInstance()->getConcentratorId();
    if (inForce.empty() || (!inForceId.empty() && inForceId != exchangeId && inForce.rfind(inForceId, 0) == 0))
        return exchangeId + suffix;
    return inForce;
}

long long Number(const std::string& section, const std::string& text, const std::string& key, long long def,
                 const std::shared_ptr<FtpConnection>& connection) {
    return ConfigManager::getConcreteInstance()->getNumberFromString(section, text, key, def, connection, false, false);
}

// A file name read from the server: it becomes a local path and a name fetched back.
std::string PlainFileName(const std::string& section, const std::string& key, const std::string& text) {
    if (!U_FileNameIsPlain(text))
        throw UtilsCpp::InvalidArgumentException(v1::badValue(section, key, text));
    return text;
}

} // namespace

// ---- writing ---------------------------------------------------------------------------------

void DaqFileConfig::writeV1File(std::ostream& out) {
    U_ASSERT(!m_modbusSlaveEnabled || !m_modbusSlaveFileName.empty());
    if (m_modemConfig)
        m_modemConfig->writeV1File(out);
    out << "\n";
    for (int index = 0; index < kEthernets; ++index)
        if (m_networkConfig[index])
            m_networkConfig[index]->writeV1File(out, index);
    out << "\n";
    out << "tcpInterFrameMs;" << m_tcpInterFrameMs << "\n";
    out << "\n";
    for (int index = 0; index < kSerialLines; ++index)
        if (m_serialConfig[index])
            m_serialConfig[index]->writeV1File(out, index);
    out << "\n";
    out << "ModbusSlave;" << (m_modbusSlaveEnabled ? 1 : 0) << ";" << m_modbusSlavePort << ";"
        << v1::oneColumn(m_modbusSlaveFileName) << "\n";
    out << "\n";
    out << "index;interface;name;address;acqPeriod(s);timeout(ms);serialNumber;parameters;category;model;defFile\n";
    out << "IO;;io;;" << m_ioAcqPeriod << ";;;;ZumlexVorna;ioVorna;" << v1::oneColumn(m_ioFileName) << "\n";
    int position = 0;
    for (const auto& meter : m_tic)
        if (meter)
            meter->writeV1File(position++, out);
    out << "\n";
    // Ascending identifiers, those that share one in list order.
    std::multimap<unsigned long long, std::shared_ptr<DeviceConfig>> ordered;
    for (const auto& device : m_devices)
        if (device)
            ordered.emplace(device->m_daqId.getId(), device);
    position = 0;
    for (const auto& [id, device] : ordered)
        device->writeV1File(position++, out);
    out.flush();
}

// ---- reading ---------------------------------------------------------------------------------

std::shared_ptr<UtilsCpp::JsonVal> DaqFileConfig::parseFile(std::string directory, std::string fileName,
                                                            std::shared_ptr<FtpConnection> connection) {
    const std::string path = directory + "/" + fileName;
    std::ifstream in(path);
    if (!in.is_open()) {
        v1::logOn(connection, "Cannot open input file " + path);
        return nullptr;
    }
    return parseStream(in, connection);
}

std::shared_ptr<UtilsCpp::JsonVal> DaqFileConfig::parseStream(std::istream& in,
                                                              const std::shared_ptr<FtpConnection>& connection) {
    auto tree = std::make_shared<UtilsCpp::JsonVal>();
    tree->m_type = UtilsCpp::JsonVal::TYPE_OBJECT;
    try {
        std::string line;
        while (std::getline(in, line)) {
            UtilsCpp::TrimLeft(line);
            UtilsCpp::TrimRight(line);
            if (line.empty())
                continue;
            // No column holds a NUL; a device line left out would remove its device, so the
            // whole file is refused.
            if (line.find('\0') != std::string::npos) {
                v1::logOn(connection, "A line of the DAQ file holds a NUL character: file refused");
                return nullptr;
            }
            // Every column counts, empty ones too: "a;" is "a" and an empty last column.
            std::vector<std::string> fields = UtilsCpp::Tokenize(line, ';');
            if (fields.empty() || fields.front().empty())
                continue;
            std::string key = Lower(fields.front());
            if (IsDigits(key))
                key = NumericKey(key);
            if (!IsKnownKey(key))
                continue;
            if (tree->getValue(key))
                v1::logOn(connection, "Index " + key + " duplicated, ignore previous line");
            auto columns = std::make_shared<UtilsCpp::JsonVal>();
            columns->m_type = UtilsCpp::JsonVal::TYPE_ARRAY;
            for (size_t i = 1; i < fields.size(); ++i)
                columns->addItemString(std::move(fields[i]));
            tree->setAttribObject(key, columns);
        }
        // A read that failed before the end is a truncated file, never an empty one.
        if (in.bad()) {
            v1::logOn(connection, "Reading the DAQ file failed");
            return nullptr;
        }
    } catch (const std::exception& e) {
        v1::logOn(connection, std::string("Reading the DAQ file failed: ") + e.what());
        return nullptr;
    }
    return tree;
}

bool DaqFileConfig::loadV1Config(std::shared_ptr<FtpConnection> connection, std::shared_ptr<UtilsCpp::JsonVal> tree) {
    U_ASSERT(m_devices.empty() && m_tic.empty());
    U_ASSERT(m_defFileInfos.empty());
    if (!tree) {
        v1::logOn(connection, "Empty DAQ file. Aborting.");
        return false;
    }
    const std::string concentratorId = ExchangeConcentratorId(connection);
    bool result = true;
    // One step that cannot be understood refuses the file; the next steps still log theirs.
    auto step = [&](const char* what, const std::function<bool()>& body) {
        try {
            if (!body())
                result = false;
        } catch (const std::exception& e) {
            v1::logOn(connection, std::string(what) + " parsing failed with error " + e.what());
            result = false;
        }
    };

    step("IO", [&] {
        const auto io = tree->getValue("io");
        if (!io) {
            m_ioFileName = KeptFileName(m_ioFileName, concentratorId, "_IO.csv");
            return true;
        }
        if (ColumnCount(io) < kIoColumns) {
            v1::logOn(connection, "IO not enough parameters provided. Aborting.");
            return false;
        }
        m_ioFileName = PlainFileName("io", "FileDefName", v1::column(*io, 10));
        m_ioAcqPeriod = Number("io", v1::column(*io, 4), "AcqPeriod", 600, connection);
        if (m_ioAcqPeriod < 1 || m_ioAcqPeriod > INT_MAX)
            throw UtilsCpp::InvalidArgumentException(v1::badValue("io", "AcqPeriod", v1::column(*io, 4)));
        return true;
    });

    step("Modbus Slave", [&] {
        const auto slave = tree->getValue("modbusslave");
        if (!slave) {
            m_modbusSlaveFileName = KeptFileName(m_modbusSlaveFileName, concentratorId, "_ModbusSlave.csv");
            return true;
        }
        m_modbusSlaveFileName = concentratorId + "_ModbusSlave.csv";
        if (ColumnCount(slave) < kSlaveColumns) {
            v1::logOn(connection, "Modbus Slave : not enough parameters provided. Aborting.");
            return false;
        }
        const std::string file = v1::column(*slave, 3);
        if (!file.empty())
            m_modbusSlaveFileName = PlainFileName("ModbusSlave", "FileName", file);
        const long long port = Number("ModbusSlave", v1::column(*slave, 2), "Port", 502, connection);
        if (port < 1 || port > 65535)
            throw UtilsCpp::InvalidArgumentException(v1::badValue("ModbusSlave", "Port", v1::column(*slave, 2)));
        m_modbusSlavePort = port;
        m_modbusSlaveEnabled = Number("ModbusSlave", v1::column(*slave, 1), "Enabled", 0, connection) != 0;
        return true;
    });
    U_ASSERT(!m_modbusSlaveFileName.empty());

    step("tcpInterFrameMs", [&] {
        const auto delay = tree->getValue("tcpinterframems");
        if (delay)
            m_tcpInterFrameMs = Number("", v1::column(*delay, 1), "tcpInterFrameMs", 0, connection);
        return true;
    });

    m_ioDevice = std::make_shared<VornaDeviceConfig>(m_ioFileName);

    std::set<std::string> defFileNames;
    for (const auto& [key, columns] : tree->m_attribs) {
        if (!IsDigits(key))
            continue;
        step("Device", [&, key = key, columns = columns] {
            const unsigned long long index = std::stoull(key);
            if (index > UINT_MAX)
                throw UtilsCpp::InvalidArgumentException("Invalid device index " + key);
            if (index == kIoDaqId || index == kTicDaqId) {
                v1::logOn(connection, "Index " + key + " is reserved, ignore line");
                return true;
            }
            auto device = std::make_shared<DeviceConfig>();
            std::string defFileName;
            if (!device->loadV1Config(connection, static_cast<unsigned>(index), columns, &defFileName))
                return false;
            if (!result)
                return true; // an earlier refusal: still read for its messages, not added
            if (isDeviceNamePresent(device->m_name))
                v1::logOn(connection, "Device name " + device->m_name +
                                          " already in the list, ignore occurrence with index " + key);
            else
                m_devices.push_back(device);
            U_ASSERT(!device->m_siTemplate || device->m_siTemplate->getDefinitionFileName() == defFileName);
            defFileNames.insert(defFileName);
            return true;
        });
    }

    step("TIC", [&] {
        const auto meterLine = tree->getValue("tic1");
        if (!meterLine)
            return true;
        if (ColumnCount(meterLine) < kTicColumns) {
            v1::logOn(connection, "TIC not enough parameters provided. Aborting.");
            return false;
        }
        auto meter = std::make_shared<tic::TicConfig>();
        if (!meter->loadV1Config(connection, static_cast<unsigned>(kTicDaqId), meterLine))
            return false;
        if (!result)
            return true;
        m_tic.push_back(meter);
        if (std::find(m_ticDefFileNames.begin(), m_ticDefFileNames.end(), meter->m_defFileName) ==
            m_ticDefFileNames.end())
            m_ticDefFileNames.push_back(meter->m_defFileName);
        return true;
    });

    // The companions' own answers do not decide on the file.
    auto companion = [&](const char* key, JsonConfig* record) {
        const auto columns = tree->getValue(key);
        if (!columns || !record)
            return;
        try {
            (void)record->loadV1Config(connection, columns);
        } catch (const std::exception& e) {
            v1::logOn(connection, std::string(key) + " parsing failed with error " + e.what());
        }
    };
    companion("modem", m_modemConfig.get());
    companion("lan1", m_networkConfig[0].get());
    companion("lan2", m_networkConfig[1].get());
    companion("serial1", m_serialConfig[0].get());
    companion("serial2", m_serialConfig[1].get());
    companion("serial3", m_serialConfig[2].get());

    m_defFileInfos.assign(defFileNames.begin(), defFileNames.end());
    return result;
}

} // namespace platform
