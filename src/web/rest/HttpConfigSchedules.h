// The connection schedule endpoints of the web pages, "/model/schedulers/0" and
// "/model/schedulers/1" for the two remote servers: the list, one entry by its index
// ("/model/schedulers/<server>/<index>"), creation on the path itself, change and deletion.
//
// An entry is shown with its start and the time of its last connection of the day, "HH:MM"
// each; a change builds the stored entry from them (the count of connections follows the
// stored entry's own rule) and hands a copy of the whole list to the schedule manager, which
// saves it as a local change (raising the file's change counter, as the web table does) and
// applies it. A type other than the known day filters, a start or end that is not "HH:MM", an
// end before the start or an interval outside the entry's bounds (with them) answer 400 naming
// the member, before anything changes. Replies are read back from the stored list. The copy,
// change and hand-over of one server's list run under that server's lock, so two changes at once
// both take effect.
//
// Threads: two shared objects, each holding only its server number and path, run on the
// server's pool threads.
#pragma once

#include "foundation/json/JsonFields.h"
#include "web/http/HttpRest.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace platform {
class SchedulerFields;
} // namespace platform

namespace http {

class Scheduler : public UtilsCpp::JsonFields {
public:
    Scheduler();
    // The record of a stored entry of that server.
    Scheduler(int server, const platform::SchedulerFields& entry);
    // A new stored entry from the record, in the order type, start, interval, end; 400 naming
    // the member for a value that cannot be stored.
    std::shared_ptr<platform::SchedulerFields> toEntry() const;
    // "interval" has the bounds of the stored entry's; "server" and "index" have none, since the
    // route's path names the server and the entry and a body's values of them are not used.
    const UtilsCpp::FieldRange* rangeOf(std::string_view key) const override;

    int64_t m_server = 0;
    int64_t m_index = 0;
    std::string m_type;
    std::string m_startTime;
    std::string m_endTime;
    int64_t m_interval = 0;
};

class iHttpConfigSchedules : public iHttpRest {
public:
    iHttpConfigSchedules(int server, std::string path) : m_server(server), m_path(std::move(path)) {}

    void doGet(iRequest& request) override;
    void doPost(iRequest& request) override;
    void doPut(iRequest& request) override;
    void doDelete(iRequest& request) override;
    std::string getPath() override { return m_path; }

    // Answers the records of all the server's entries, in list order.
    void getAllSchedules(iRequest& request);

private:
    bool isOwnPath(const iRequest& request) const;

    int m_server;
    std::string m_path;
};

} // namespace http
