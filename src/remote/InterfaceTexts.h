// The interface texts that the remote link writes, as it sees the web model's service over the
// text table (gateway/I18nTexts.h): the identifiers it uses, and the English text of an
// identifier for the system log. The web model implements InterfaceTexts and the application
// shell installs it at start-up; until then the English texts of the table stand in for it.
//
// Threads: called from any thread, with no lock of the caller held. The installed table is handed
// out as a shared pointer, so a call in progress keeps it alive while another one is installed.
#pragma once

#include "gateway/I18nTexts.h"

#include <memory>
#include <string>
#include <vector>

namespace Tolm2_RSI2Mod {

// The texts the remote link writes, by their names in the table.
using i18n::ZX_BADLOGIN;
using i18n::ZX_RSI_MSG_CONNECTION_FAILED;
using i18n::ZX_RSI_MSG_CONNECTION_INPROGRESS;
using i18n::ZX_RSI_MSG_CONNECTION_MODEM;
using i18n::ZX_RSI_MSG_CONNECTION_MODEM_FAILED;
using i18n::ZX_RSI_MSG_CONNECTION_NOT_ENABLED;
using i18n::ZX_RSI_MSG_CONNECTION_REQUEST;
using i18n::ZX_RSI_MSG_CONNECTION_SEND_LOG_FAILED;
using i18n::ZX_RSI_MSG_CONNECTION_SEND_WEBLOG_FAILED;
using i18n::ZX_RSI_MSG_CONNECTION_SUCCESS;
using i18n::ZX_RSI_MSG_CONNECTION_TERMINATED_FAILED;
using i18n::ZX_RSI_MSG_CONNECTION_TERMINATED_SUCCESS;
using i18n::ZX_RSI_MSG_CONNECTION_TIMESYNC_FAILED;
using i18n::ZX_RSI_MSG_CONNECTION_TIMESYNC_SUCCESS;
using i18n::ZX_RSI_MSG_DISCONNECT_MODEM;
using i18n::ZX_RSI_MSG_REMOTEACCESS_ALREADY_INPROGRESS;

// The key of `id` in the text table ("ZX_BADLOGIN"); "ZX_TEXT_" and the number outside the table.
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

// The English text of `id` in the text table, placeholders left in; "Text " and the number outside
// the table.
std::string DefaultEnglishText(i18n::langTags id);

// `text` with every "{aN}" replaced by args[N - 1], for N from 1 to the number of arguments.
std::string FillPlaceholders(std::string text, const std::vector<std::string>& args);

} // namespace Tolm2_RSI2Mod
