// Which modem sits on the board: the AT port is opened with the default driver, the maker, model
// and firmware are read and looked up in the known-modem file ("/etc/ppp/modem_vs_atilabel.txt").
// And the factory that builds the driver of a modem type.
//
// The known-modem file: one "type: label" a line, type 1 to 7, the label the maker, maker "|"
// model, or maker "|" model "|" firmware exactly as the modem answers; blank lines and "#"
// comments skipped; a later line with the same label wins. A bad line is logged and skipped.
//
// No lock: both run on the thread that starts the modem.
#pragma once

#include "network/modem/ModemDevice.h"
#include "network/modem/ModemTypes.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace ModemManagerMod {

class ModemIdentifier {
public:
    // An empty path: UtilsCpp::InvalidArgumentException.
    ModemIdentifier(const std::string& atiLabelFile, int logModule);

    // The type of the modem on `ports`. ModemNotFoundException when it answers no identification
    // query, ModemUnknownException when its answers are not in the file; the file's and the
    // port's exceptions pass on.
    ModemType Identify(const ModemSerialPorts& ports, bool debugAtCommands);
    ModemType GetModemType() const { return m_modemType; }
    const std::string& GetIdentificationString() const { return m_identificationString; }

    // Fills `labels` from the file. UtilsCpp::FileNotFoundException for a missing file,
    // UtilsCpp::IOException (30102) for a read error.
    void LoadAtiLabelsMap(std::map<std::string, ModemType>& labels);

    // One line of the file: nothing for a blank or "#" line, the label and type otherwise.
    // UtilsCpp::InvalidStateException "Ligne invalide : " or "Type de modem inconnu : " for a
    // bad line.
    static std::optional<std::pair<std::string, ModemType>> ParseAtiLabelLine(std::string_view line);
    // The type of an identification text: the whole text, then maker "|" model, then the maker.
    static std::optional<std::pair<std::string, ModemType>> Lookup(const std::map<std::string, ModemType>& labels,
                                                                   const std::string& maker, const std::string& model,
                                                                   const std::string& firmware);

private:
    int m_logModule;
    std::string m_identificationString;
    ModemType m_modemType = UNDEFINED;
    std::string m_atiLabelFile;
};

class ModemDeviceFactory {
public:
    // The driver of `type` on the application port; with `openAndInit` its port is opened and
    // Init run (their exceptions pass on). ModemUnknownException "Modem not known : type N" for a
    // type outside 0 to 7. A port kind that does not fit the type is reported, the device built.
    static std::unique_ptr<ModemDevice> Create(ModemType type, const ModemSerialPorts& ports, const std::string& apn,
                                               const std::string& smsServer, bool openAndInit, bool debugAtCommands,
                                               int logModule);
};

} // namespace ModemManagerMod
