// The read-only web table of the current device communication errors: one row
// "status.communicationerrors.<index>" per error the communication-error list shows, published
// when the list adds it and marked deleted when the list drops it. The list decides which errors
// are shown (at most ten); the table only keeps what it is told and counts its rows. Rows are never
// registered, so browser requests on them stop in the model context ("Source not found").
//
// Locking: the list calls in with its own mutex held; the table takes its recursive mutex inside,
// and the model context's lock inside that (publication), so the order is list, table, context.
#pragma once

#include "devices/links/WebErrorListener.h"
#include "web/model/WebSetting.h"
#include "web/model/WebSettingTable.h"

#include <memory>
#include <string>

namespace Device {

class CurrentDeviceCommunicationErrorsRow : public jsonCtrl::WebSettingReadable<CurrentDeviceCommunicationErrorsRowFields> {
public:
    static constexpr const char* PREFIX = "status.communicationerrors.";

    // The owner is not kept: the row takes no request.
    explicit CurrentDeviceCommunicationErrorsRow(const std::shared_ptr<jsonCtrl::IfWebValueOwner>& owner);
    std::string getPath() override { return PREFIX + getIndex(); }
    std::string getIndex() { return m_settings.m_index.getIndex(); }
};

class CurrentDeviceCommunicationErrorsTable
    : public jsonCtrl::WebSettingTable<CurrentDeviceCommunicationErrorsRow, CurrentDeviceCommunicationErrorsRowFields>,
      public WebErrorListener {
public:
    explicit CurrentDeviceCommunicationErrorsTable(int logModule);

    // A row of a copy of the record, stored and published; an index already shown is left as it
    // is.
    void onNewError(std::shared_ptr<CurrentDeviceCommunicationErrorsRowFields> fields) override;
    // The row's path marked deleted and the row dropped; nothing for an index not shown.
    void onDeletedError(std::string index) override;

private:
    [[maybe_unused]] int m_logModule;
};

} // namespace Device
