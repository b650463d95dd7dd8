#include "web/pages/SDCardStatus.h"

#include "foundation/base/Log.h"

#include <exception>

namespace platform {

using UtilsCpp::FIELD_INT64;

WebSDCardStatusFields::WebSDCardStatusFields() {
    m_fields["sdCardFreeSpace"] = std::make_shared<JsonField>(FIELD_INT64, &m_sdCardFreeSpace);
    m_fields["sdCardStatus"] = std::make_shared<JsonField>(FIELD_INT64, &m_sdCardStatus);
    m_fields["sdCardTotalSpace"] = std::make_shared<JsonField>(FIELD_INT64, &m_sdCardTotalSpace);
    m_fields["sdCardFreeSpacePercent"] = std::make_shared<JsonField>(FIELD_INT64, &m_sdCardFreeSpacePercent);
}

SDCardStatus::SDCardStatus(int logModule) : WebObjectRo<WebSDCardStatusFields>(PATH), m_logModule(logModule) {
    try {
        SDCardConnection::SDCardConnectionStatus status;
        SDCardConnection::getSDCardConnectionStatus(status);
        LockScope lock(m_mutex);
        updateWebFromSettings(status);
    } catch (const std::exception& e) {
        U_LogNotice(m_logModule, "%s", e.what());
    }
    LockScope lock(m_mutex);
    updated(&m_settings);
}

std::shared_ptr<SDCardStatus> SDCardStatus::create(int logModule) {
    std::shared_ptr<SDCardStatus> page(new SDCardStatus(logModule));
    std::weak_ptr<SDCardStatus> weak = page;
    page->m_listener = SDCardConnection::addStateListener([weak](const SDCardConnection::SDCardConnectionStatus& s) {
        if (auto held = weak.lock())
            held->SDCardStatusChanged(s);
    });
    return page;
}

SDCardStatus::~SDCardStatus() {
    SDCardConnection::removeStateListener(m_listener);
}

void SDCardStatus::updateWebFromSettings(const SDCardConnection::SDCardConnectionStatus& status) {
    // The sizes are below 2^63 bytes on any card; the state is one of four.
    m_settings.m_sdCardFreeSpace = static_cast<long long>(status.freeSpace);
    m_settings.m_sdCardTotalSpace = static_cast<long long>(status.totalSpace);
    m_settings.m_sdCardFreeSpacePercent = status.freeSpacePercent;
    m_settings.m_sdCardStatus = status.status;
}

void SDCardStatus::SDCardStatusChanged(const SDCardConnection::SDCardConnectionStatus& status) {
    LockScope lock(m_mutex);
    updateWebFromSettings(status);
    updated(&m_settings);
}

} // namespace platform
