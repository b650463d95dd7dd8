// One alarm out file of one server: the file the alarms manager wrote with every alarm the server
// had not yet received, where it lies, where it goes on the server, and the alarms it carries.
//
// The alarm records are shared with the manager, so marking them after a successful transfer
// marks the stored alarms; an alarm filed after the file was written is not in it and waits for
// the next file. Held by std::shared_ptr from getAlarmsOut to alarmsTransferred; no lock of its
// own (one connection thread uses it).
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace platform {
class FtpConnection;
}

namespace sidata {

class AlarmListElementGeneric;

class DataOutAlarms {
public:
    using Alarms = std::vector<std::shared_ptr<AlarmListElementGeneric>>;

    DataOutAlarms(Alarms alarms, std::string fileName, std::string localDirectory, std::string remoteDirectory);
    // In the connection's temporary out directory, for the server's alarm directory ("dir_alarm").
    DataOutAlarms(const std::shared_ptr<platform::FtpConnection>& connection, Alarms alarms, std::string fileName);

    // Local directory, "/", file name.
    std::string getFullLocalName() const { return m_localDirectory + "/" + m_fileName; }

    // Directory the file was written in, formed under the board root (as getTmpOutDir gives it).
    std::string m_localDirectory;
    // Name in that directory, ".gz" included for the V1 format.
    std::string m_fileName;
    // Directory on the server; empty for MQTT.
    std::string m_remoteDirectory;
    // Variable alarms first, then system alarms, each in list order.
    Alarms m_alarms;
};

} // namespace sidata
