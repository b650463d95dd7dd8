/*
 * Serves one server's list of connection schedules over REST, turning stored entries into JSON
 * records and records back into entries. A GET reads the manager's current list, while POST, PUT
 * and DELETE share one path: take the server's lock, copy the list, change the copy and hand the
 * whole copy to the manager. A bad index or body is refused while only the copy has been touched,
 * so the stored list stays as it was. Replies are built after the lock is released, from what the
 * manager then holds.
 */
#include "web/rest/HttpConfigSchedules.h"

#include "devices/config/SchedulerConfig.h"
#include "devices/config/SchedulerManager.h"
#include "foundation/json/JsonVal.h"
#include "foundation/utils/Exceptions.h"
#include "web/http/Request.h"
#include "web/rest/RestFields.h"

#include <mutex>

namespace http {

namespace {

constexpr int kServers = 2;

[[noreturn]] void refuse(const std::string& message, const char* member) {
    throw UtilsCpp::RestException(message, 400, {member});
}

platform::SchedulerManager& manager() {
    return *platform::SchedulerManager::getConcreteInstance();
}

// The server number indexes the array unchecked, so it must be 0 or 1. The locks cover only the
// sequence of copy, change and store; the reads for replies do not take them.
std::mutex& listLock(int server) {
    static std::mutex locks[kServers];
    return locks[server];
}

// A copy of the server's current list, which the caller changes and hands back whole.
std::shared_ptr<platform::SchedulerConfig> listCopy(int server) {
    auto copy = std::make_shared<platform::SchedulerConfig>(server, false);
    // Without a current list the copy stays as constructed and the caller goes on with it, so a
    // POST needs no earlier list.
    if (const auto current = manager().getSchedulerConfig(static_cast<unsigned>(server)))
        copy->copyFrom(*current);
    return copy;
}

// The entry of that index (0 for the first) in the list; 404 when there is none.
std::shared_ptr<platform::SchedulerFields> entryAt(const platform::SchedulerConfig& list, int index) {
    // A negative index is sorted out before the cast, which would turn -1 into
    // 18446744073709551615.
    const auto entry = index < 0 ? nullptr : list.getSchedule(static_cast<unsigned long long>(index));
    if (!entry)
        throw UtilsCpp::RestException("Invalid scheduler index", 404, {});
    return entry;
}

} // namespace

Scheduler::Scheduler() {
    bindInt64(m_fields, "server", &m_server);
    bindInt64(m_fields, "index", &m_index);
    bindString(m_fields, "type", &m_type);
    bindString(m_fields, "start_time", &m_startTime);
    bindString(m_fields, "end_time", &m_endTime);
    bindInt64(m_fields, "interval", &m_interval);
}

Scheduler::Scheduler(int server, const platform::SchedulerFields& entry) : Scheduler() {
    m_server = server;
    // Entry ids count from 1 and web indexes from 0: an entry with id 3 is shown with index 2.
    m_index = static_cast<int64_t>(entry.m_index.getId()) - 1;
    m_type = entry.m_type;
    m_startTime = entry.getStartTime();
    m_interval = entry.m_interval;
    m_endTime = entry.getEndTime();
}

const UtilsCpp::FieldRange* Scheduler::rangeOf(std::string_view key) const {
    // The entry's own bounds: the body is refused with them before anything changes.
    return key == "interval" ? platform::SchedulerFields::boundsOf(key) : nullptr;
}

// Builds a new entry and throws at the first value that does not fit, so the caller gets a
// complete entry or none. The record's index is not carried over.
std::shared_ptr<platform::SchedulerFields> Scheduler::toEntry() const {
    auto entry = std::make_shared<platform::SchedulerFields>();
    if (!platform::SchedulerFields::isKnownType(m_type))
        refuse("Invalid schedule type : " + m_type, "type");
    entry->m_type = m_type;
    try {
        entry->setStartTime(m_startTime);
    } catch (const UtilsCpp::InvalidArgumentException& e) {
        refuse(e.GetMessage(), "start_time");
    }
    // Checked here as well as through rangeOf, so an interval that did not come from the body is
    // held to the same bounds.
    if (const UtilsCpp::FieldRange* range = platform::SchedulerFields::boundsOf("interval");
        range && !range->holds(static_cast<double>(m_interval)))
        refuse(UtilsCpp::OutOfRangeProblem("interval", *range), "interval");
    entry->m_interval = m_interval;
    // "24:00" skips the probe and goes straight to setEndTime. Another end, such as "25:10", must
    // first pass as a start time on a throwaway entry, which leaves the real entry's start
    // untouched.
    if (m_endTime != "24:00") {
        // The end is read as a start is: "HH:MM" in range.
        platform::SchedulerFields probe;
        try {
            probe.setStartTime(m_endTime);
        } catch (const UtilsCpp::InvalidArgumentException&) {
            refuse("Invalid EndTime value : " + m_endTime, "end_time");
        }
    }
    try {
        // The end goes in last, when the entry already holds its start and interval, so an end
        // before the start can be refused here.
        entry->setEndTime(m_endTime);
    } catch (const UtilsCpp::InvalidArgumentException& e) {
        refuse(e.GetMessage(), "end_time");
    }
    return entry;
}

// The comparison is exact: with the path "/model/schedulers/0", that path itself means the list,
// and "/model/schedulers/0/2" is taken as a request for an entry.
bool iHttpConfigSchedules::isOwnPath(const iRequest& request) const {
    return request.uriGetPath() == m_path;
}

void iHttpConfigSchedules::getAllSchedules(iRequest& request) {
    auto list = std::make_shared<UtilsCpp::JsonVal>();
    list->m_type = UtilsCpp::JsonVal::TYPE_ARRAY;
    if (const auto current = manager().getSchedulerConfig(static_cast<unsigned>(m_server)))
        for (const auto& entry : current->m_schedules)
            if (entry)
                list->addItem(Scheduler(m_server, *entry).toJsonVal());
    request.setResult(list);
}

void iHttpConfigSchedules::doGet(iRequest& request) {
    if (isOwnPath(request))
        return getAllSchedules(request);
    const int index = request.getLongId();
    const auto current = manager().getSchedulerConfig(static_cast<unsigned>(m_server));
    if (!current)
        throw UtilsCpp::RestException("Invalid scheduler index", 404, {});
    request.setResult(std::make_shared<Scheduler>(m_server, *entryAt(*current, index)));
}

void iHttpConfigSchedules::doPost(iRequest& request) {
    if (!isOwnPath(request))
        throw UtilsCpp::RestException("Bad URL for creation use " + m_path, 404, {});
    int index = 0;
    {
        std::lock_guard<std::mutex> lock(listLock(m_server));
        auto list = listCopy(m_server);
        auto record = std::make_shared<Scheduler>();
        record->m_server = m_server;
        request.updateFromBody(record);
        // The size before adding is the new entry's index: with three entries stored it is 3, the
        // position the reply looks up below.
        index = static_cast<int>(list->m_schedules.size());
        list->addSchedule(record->toEntry());
        manager().setSchedulerConfig(static_cast<unsigned>(m_server), list);
    }
    const auto stored = manager().getSchedulerConfig(static_cast<unsigned>(m_server));
    request.setResult(std::make_shared<Scheduler>(m_server, *entryAt(*stored, index)));
}

void iHttpConfigSchedules::doPut(iRequest& request) {
    const int index = request.getLongId();
    {
        std::lock_guard<std::mutex> lock(listLock(m_server));
        auto list = listCopy(m_server);
        // The record starts from the stored entry, so members the body leaves out keep their
        // values. A missing entry ends here with 404, before the body is read.
        auto record = std::make_shared<Scheduler>(m_server, *entryAt(*list, index));
        request.updateFromBody(record);
        auto entry = record->toEntry();
        // toEntry leaves the id unset, so it is put back from the path: index 2 gives id 3. An
        // index given in the body has no effect.
        entry->m_index.setId(static_cast<uint64_t>(index) + 1);
        list->setSchedule(static_cast<unsigned long long>(index), entry);
        manager().setSchedulerConfig(static_cast<unsigned>(m_server), list);
    }
    const auto stored = manager().getSchedulerConfig(static_cast<unsigned>(m_server));
    request.setResult(std::make_shared<Scheduler>(m_server, *entryAt(*stored, index)));
}

void iHttpConfigSchedules::doDelete(iRequest& request) {
    const int index = request.getLongId();
    {
        std::lock_guard<std::mutex> lock(listLock(m_server));
        auto list = listCopy(m_server);
        // Called only for its 404, so that deleteSchedule is not reached with an index that has no
        // entry.
        entryAt(*list, index);
        list->deleteSchedule(static_cast<unsigned long long>(index));
        manager().setSchedulerConfig(static_cast<unsigned>(m_server), list);
    }
    getAllSchedules(request);
}

} // namespace http
