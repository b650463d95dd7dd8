// The records and codes the modem drivers share with the modem manager: the modem types and
// ports, the registration, SIM and radio states, the PPP authentication types, a neighbour cell,
// an incoming ring and SMS, and how a long SMS text is cut.
//
// Plain values, no lock: each holder copies them.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace ModemManagerMod {

// The modem types, as the settings force them and the known-modem file names them. UNDEFINED: the
// modem must be identified.
enum ModemType : int {
    DEFAULT = 0,
    CINTERION_BGS2 = 1,
    CINTERION_EU3 = 2,
    TELIT_UE910 = 3,
    CINTERION_EHS5 = 4,
    SIERRA_HL8 = 5,
    QUECTEL_EG912Y = 6,
    QUECTEL_EG915U = 7,
    UNDEFINED = 8,
    MODEM_TYPE_DEFAULT = DEFAULT, // the name the remote link's view of the modem uses
};

// The modem's ports. With usbDevice the modem has separate data and AT ports; without it one
// serial line serves both.
struct ModemSerialPorts {
    std::string data;        // the port of the PPP data call
    std::string application; // the AT command port
    bool usbDevice = false;
};

// The 3GPP registration status.
enum RegistrationState : int {
    REGISTRATION_NOT_REGISTERED = 0,
    REGISTRATION_REGISTERED = 1,
    REGISTRATION_SEARCHING = 2,
    REGISTRATION_DENIED = 3,
    REGISTRATION_UNKNOWN = 4,
    REGISTRATION_ROAMING = 5,
};

// The radio generations ("Unknown", "2G", "3G", "4G", "5G").
enum NetworkConnectionType : int {
    NETWORK_UNKNOWN = 0,
    NETWORK_2G = 1,
    NETWORK_3G = 2,
    NETWORK_4G = 3,
    NETWORK_5G = 4,
};

enum CodePinState : int {
    CODE_PIN_UNKNOWN = 0,
    CODE_PIN_OK = 1,
    CODE_PIN_NEEDED = 2,
    CODE_PUK_NEEDED = 3,
    CODE_PIN_SIM_NOT_INSERTED = 4,
};

// PPP authentication; EOL is the first value past the list.
enum class AuthType : uint8_t { none = 0, pap = 1, chap = 2, both = 3, EOL = 4 };

// One cell of a neighbour survey.
struct NeighbourCell {
    int16_t level = 0;   // 0 to 5, as GetRssiFromDbm
    int16_t dbm = 0;     // received signal power
    int16_t quality = 0; // the second measure the modem reports for the cell
    NetworkConnectionType connectionType = NETWORK_UNKNOWN;
    std::string operatorName;
};

// One incoming-call indication.
struct Ring {
    std::string number; // caller number, quotes removed; empty when none was presented
    int32_t date = 0;   // seconds since the epoch when read
    uint16_t ringCount = 1;
};

// One received SMS.
struct IncomingSms {
    std::string number; // sender, "+" first for an international number
    std::string date;   // service-centre time stamp
    std::string text;   // in the character set asked for
};

enum SmsSendMode : int {
    NO_CUT = 0,
    CUT_IF_NEEDED = 1,
    CUT_RESPECTING_LINES = 2,
};

} // namespace ModemManagerMod
