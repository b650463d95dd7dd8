#include "remote/InterfaceTexts.h"

#include "gateway/InstalledService.h"

#include <array>
#include <utility>

namespace Tolm2_RSI2Mod {

namespace {

// The rows the remote link writes, from the table of the web model, by identifier.
constexpr std::array<std::pair<int, const char*>, 34> kEnglish{{
    {163, "Bad login or password"},
    {177, "Connection requested"},
    {178, "Connection to {a1} APN in progress..."},
    {179, "Connection to {a1} APN failed"},
    {180, "Disconnect modem"},
    {181, "Remote acces already in progress. Retry later."},
    {182, "Connection to {a1} server {a2}:{a3} in progress..."},
    {183, "Connection to {a1}:{a2} server failed"},
    {184, "NTP synchronisation success"},
    {185, "NTP synchronisation failed"},
    {186, "Check if {a1} command file is available."},
    {187, "Download file {a1}"},
    {188, "Execute commands file"},
    {189, "Alarms management..."},
    {190, "No alarm detected"},
    {191, "Configuration management..."},
    {192, "No modification in configuration detected"},
    {193, "Upload file {a1} success"},
    {194, "Upload file {a1} failed, error code {a2}"},
    {195, "Data acquisition management..."},
    {196, "No data acquisition available"},
    {197, "Connection terminated with success"},
    {198, "Connection terminated with error"},
    {199, "FTP connection success"},
    {200, "Upload configuration file {a1} success"},
    {201, "Upload configuration file {a1} failed, error code {a2}"},
    {202, "Download configuration file {a1} success"},
    {203, "Download configuration file {a1} failed"},
    {204, "Configuration management failed"},
    {205, "Remove configuration file {a1} failed, error code {a2}"},
    {206, "Parsing file {a1} failed : {a2}"},
    {207, "Connection to {a1}:{a2} server not enabled"},
    {208, "Send log files failed"},
    {348, "Send web log files failed"},
}};

// The keys of the identifiers the programs name.
constexpr std::array<std::pair<int, const char*>, 16> kKeys{{
    {163, "ZX_BADLOGIN"},
    {177, "ZX_RSI_MSG_CONNECTION_REQUEST"},
    {178, "ZX_RSI_MSG_CONNECTION_MODEM"},
    {179, "ZX_RSI_MSG_CONNECTION_MODEM_FAILED"},
    {180, "ZX_RSI_MSG_DISCONNECT_MODEM"},
    {181, "ZX_RSI_MSG_REMOTEACCESS_ALREADY_INPROGRESS"},
    {182, "ZX_RSI_MSG_CONNECTION_INPROGRESS"},
    {183, "ZX_RSI_MSG_CONNECTION_FAILED"},
    {184, "ZX_RSI_MSG_CONNECTION_TIMESYNC_SUCCESS"},
    {185, "ZX_RSI_MSG_CONNECTION_TIMESYNC_FAILED"},
    {197, "ZX_RSI_MSG_CONNECTION_TERMINATED_SUCCESS"},
    {198, "ZX_RSI_MSG_CONNECTION_TERMINATED_FAILED"},
    {199, "ZX_RSI_MSG_CONNECTION_SUCCESS"},
    {207, "ZX_RSI_MSG_CONNECTION_NOT_ENABLED"},
    {208, "ZX_RSI_MSG_CONNECTION_SEND_LOG_FAILED"},
    {348, "ZX_RSI_MSG_CONNECTION_SEND_WEBLOG_FAILED"},
}};

class DefaultTexts : public InterfaceTexts {
public:
    std::string getTextForLog(i18n::langTags id, const std::vector<std::string>& args) override {
        return FillPlaceholders(DefaultEnglishText(id), args);
    }
};

} // namespace

std::string DefaultEnglishText(i18n::langTags id) {
    for (const auto& [number, text] : kEnglish) {
        if (number == static_cast<int>(id))
            return text;
    }
    return "Text " + std::to_string(static_cast<int>(id));
}

std::string DefaultTextKey(i18n::langTags id) {
    for (const auto& [number, key] : kKeys) {
        if (number == static_cast<int>(id))
            return key;
    }
    return "ZX_TEXT_" + std::to_string(static_cast<int>(id));
}

std::string FillPlaceholders(std::string text, const std::vector<std::string>& args) {
    // One pass over the text: what an argument puts in is never read again as a placeholder.
    std::string out;
    size_t at = 0;
    while (at < text.size()) {
        size_t open = text.find("{a", at);
        size_t close = open == std::string::npos ? std::string::npos : text.find('}', open);
        if (close == std::string::npos) {
            out.append(text, at, std::string::npos);
            break;
        }
        out.append(text, at, open - at);
        const std::string number = text.substr(open + 2, close - open - 2);
        size_t rank = 0;
        bool digits = !number.empty() && number.size() < 4;
        for (char c : number) {
            digits = digits && c >= '0' && c <= '9';
            rank = rank * 10 + static_cast<size_t>(c - '0');
        }
        if (digits && rank >= 1 && rank <= args.size()) {
            out += args[rank - 1];
            at = close + 1;
        } else {
            out += '{';
            at = open + 1;
        }
    }
    return out;
}

std::shared_ptr<InterfaceTexts> InterfaceTexts::getInstance() {
    return InstalledService<InterfaceTexts>::get<DefaultTexts>();
}

std::shared_ptr<InterfaceTexts> InterfaceTexts::install(std::shared_ptr<InterfaceTexts> texts) {
    return InstalledService<InterfaceTexts>::swap(std::move(texts));
}

} // namespace Tolm2_RSI2Mod
