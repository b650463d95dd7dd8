// The web table of one server's connection schedule: one row per entry under
// "config.schedulers.server<n>.scheduler._<k>" and the creation row "..._new". The rows mirror the
// schedule store's list, rebuilt by `apply` each time a list of this server is stored (by this
// table, the REST endpoints or a list received from the server). A set on the creation row appends
// an entry, a set on a row replaces its entry, an erase removes it; each stores a whole new list
// through the schedule store. A set or erase naming an entry the list does not hold answers
// "error: no such schedule entry" and stores nothing; after a refused change the rows are
// published again as the store holds them.
//
// Locking: the list mutex is held through `apply` and while a change copies the list or a set
// copies a row, never while the store is called (it calls `apply` back on the same thread). Order:
// the store's listener lock, the list mutex, the table mutex, the model context's lock.
#pragma once

#include "devices/config/SchedulerConfig.h"
#include "gateway/Mutex.h"
#include "settings/ConfigListener.h"
#include "web/model/WebSetting.h"
#include "web/model/WebSettingTable.h"

#include <memory>
#include <string>

namespace server {

class SchedulerRow : public jsonCtrl::WebSettingWritable<platform::SchedulerFields> {
public:
    // Owned by the table; the path is made of the prefix ("server1") and the entry's index.
    SchedulerRow(std::shared_ptr<jsonCtrl::IfWebValueOwner> owner, std::string prefix);
    std::string getPath() override;
    // Copies every field of the entry, its index included.
    void set(platform::SchedulerFields& entry);

private:
    std::string m_prefix;
};

class SchedulerTable : public jsonCtrl::WebSettingTable<SchedulerRow, platform::SchedulerFields>,
                       public platform::ConfigListener<platform::SchedulerConfig> {
public:
    static constexpr const char* kNoSuchEntry = "error: no such schedule entry";

    // Prefix "server1" or "server2", server 1 or 2; publishes the creation row and the stored list.
    // The table logs nothing: the log module is not kept.
    SchedulerTable(int logModule, std::string prefix, int serverNumber);

    void apply(std::shared_ptr<platform::SchedulerConfig> list) override;

    std::string setRequest(std::shared_ptr<jsonCtrl::IfWebValueWritable> value, jsonCtrl::JsonPtr data) override;
    std::string rowCreateRequest(platform::SchedulerFields& entry) override;
    std::string rowSetRequest(std::shared_ptr<SchedulerRow> row, platform::SchedulerFields& entry) override;
    std::string rowEraseRequest(std::shared_ptr<SchedulerRow> row) override;

private:
    // A copy of the current list.
    std::shared_ptr<platform::SchedulerConfig> copyOfList();
    bool holds(platform::SchedulerConfig& list, const std::string& index) const;
    // Stores the list; a refusal republishes what the store holds and passes on.
    void store(std::shared_ptr<platform::SchedulerConfig> list);
    void republishStored();

    std::string m_prefix;
    int m_serverNumber;
    Mutex m_listMutex{Mutex::MUTEX_TYPE_PLAIN};
    std::shared_ptr<platform::SchedulerConfig> m_list;
};

} // namespace server
