// The interface texts that the remote link writes, as it sees the text table of the web model,
// which lives in a library built on this one: the identifiers it uses, and the English text of an
// identifier for the system log. The web model implements InterfaceTexts and the application
// shell installs it at start-up; until then the English texts below stand in for the table.
//
// Threads: called from any thread, with no lock of the caller held. The installed table is handed
// out as a shared pointer, so a call in progress keeps it alive while another one is installed.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace i18n {
enum langTags : int;
} // namespace i18n

namespace Tolm2_RSI2Mod {

inline constexpr auto ZX_BADLOGIN = static_cast<i18n::langTags>(163);
inline constexpr auto ZX_RSI_MSG_CONNECTION_REQUEST = static_cast<i18n::langTags>(177);
inline constexpr auto ZX_RSI_MSG_CONNECTION_MODEM = static_cast<i18n::langTags>(178);
inline constexpr auto ZX_RSI_MSG_CONNECTION_MODEM_FAILED = static_cast<i18n::langTags>(179);
inline constexpr auto ZX_RSI_MSG_DISCONNECT_MODEM = static_cast<i18n::langTags>(180);
inline constexpr auto ZX_RSI_MSG_REMOTEACCESS_ALREADY_INPROGRESS = static_cast<i18n::langTags>(181);
inline constexpr auto ZX_RSI_MSG_CONNECTION_INPROGRESS = static_cast<i18n::langTags>(182);
inline constexpr auto ZX_RSI_MSG_CONNECTION_FAILED = static_cast<i18n::langTags>(183);
inline constexpr auto ZX_RSI_MSG_CONNECTION_TIMESYNC_SUCCESS = static_cast<i18n::langTags>(184);
inline constexpr auto ZX_RSI_MSG_CONNECTION_TIMESYNC_FAILED = static_cast<i18n::langTags>(185);
inline constexpr auto ZX_RSI_MSG_CONNECTION_TERMINATED_SUCCESS = static_cast<i18n::langTags>(197);
inline constexpr auto ZX_RSI_MSG_CONNECTION_TERMINATED_FAILED = static_cast<i18n::langTags>(198);
inline constexpr auto ZX_RSI_MSG_CONNECTION_SUCCESS = static_cast<i18n::langTags>(199);
inline constexpr auto ZX_RSI_MSG_CONNECTION_NOT_ENABLED = static_cast<i18n::langTags>(207);
inline constexpr auto ZX_RSI_MSG_CONNECTION_SEND_LOG_FAILED = static_cast<i18n::langTags>(208);
inline constexpr auto ZX_RSI_MSG_CONNECTION_SEND_WEBLOG_FAILED = static_cast<i18n::langTags>(348);

// The key of the identifiers named below ("ZX_BADLOGIN"); "ZX_TEXT_" and the number for others.
std::string DefaultTextKey(i18n::langTags id);

class InterfaceTexts {
public:
    virtual ~InterfaceTexts() = default;

    // The English text of `id`, each placeholder "{a1}", "{a2}", "{a3}" replaced by the argument
    // of that rank (placeholders without an argument stay as they are).
    virtual std::string getTextForLog(i18n::langTags id, const std::vector<std::string>& args) = 0;
    std::string getTextForLog(i18n::langTags id) { return getTextForLog(id, {}); }
    // The label of `id` that web logs and web replies carry for the browser to translate: "#",
    // the text's key, "/", the English text. Default: the key of the English texts below.
    virtual std::string getLabelText(i18n::langTags id) { return "#" + DefaultTextKey(id) + "/" + getTextForLog(id); }

    // The installed table; the English texts below when none is installed. Never empty.
    static std::shared_ptr<InterfaceTexts> getInstance();
    // Installs the table (an empty pointer puts back the English texts below) and returns the one
    // it replaces (empty when none was installed).
    static std::shared_ptr<InterfaceTexts> install(std::shared_ptr<InterfaceTexts> texts);
};

// The English text of the identifiers 163, from 177 to 208 and of 348, placeholders left in; for
// any other identifier "Text " and its number.
std::string DefaultEnglishText(i18n::langTags id);

// `text` with every "{aN}" replaced by args[N - 1], for N from 1 to the number of arguments.
std::string FillPlaceholders(std::string text, const std::vector<std::string>& args);

} // namespace Tolm2_RSI2Mod
