// The read-only web value "status.sdcard": the state of the SD card that a server on the SD-card
// interface uses as its file store, and its total and free space, as the SD-card connection last
// recorded them (0 everywhere, state 0, before any connection). The page copies the record when
// it is built and at every state change the connection reports to its listener; its listener
// leaves the connection's list when the page goes.
//
// Threads: built on the start-up thread; the listener runs on the thread that opens an SD-card
// connection. The page mutex guards the record while it is copied and published.
#pragma once

#include "foundation/json/JsonFields.h"
#include "gateway/Mutex.h"
#include "settings/SDCardConnection.h"
#include "web/model/WebSetting.h"

#include <cstdint>
#include <memory>
#include <string>

namespace platform {

class WebSDCardStatusFields : public UtilsCpp::JsonFields {
public:
    WebSDCardStatusFields();
    long long m_sdCardFreeSpace = 0;
    long long m_sdCardStatus = 0;
    long long m_sdCardTotalSpace = 0;
    long long m_sdCardFreeSpacePercent = 0;
};

class SDCardStatus : public jsonCtrl::WebObjectRo<WebSDCardStatusFields> {
public:
    static constexpr const char* PATH = "status.sdcard";

    // Made through a shared pointer only: the listener it adds holds it weakly.
    static std::shared_ptr<SDCardStatus> create(int logModule);
    ~SDCardStatus() override;
    SDCardStatus(const SDCardStatus&) = delete;
    SDCardStatus& operator=(const SDCardStatus&) = delete;

    // Copies the four values (the state as its number).
    void updateWebFromSettings(const SDCardConnection::SDCardConnectionStatus& status);
    // The copy, then the publication.
    void SDCardStatusChanged(const SDCardConnection::SDCardConnectionStatus& status);

private:
    explicit SDCardStatus(int logModule);

    Mutex m_mutex{Mutex::MUTEX_TYPE_PLAIN};
    int m_logModule;
    SDCardConnection::StateListenerId m_listener = 0;
};

} // namespace platform
