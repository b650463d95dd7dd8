// The schedules file "<concentrator>_var.ini" arrives from file servers. Whatever the bytes,
// reading it into the two schedule lists must not throw or trip the sanitizers; every entry it
// accepts has a known day filter, a start time in range and an interval and a count inside the
// entry's bounds; its V1 line has exactly five fields; and the lists written back read back the
// same.
//
// Input: the text of the file, as the inbound directory would hold it.
#include "../settings/OfflineConnection.h"
#include "QuietIniTree.h"

#include "devices/config/SchedulerConfig.h"
#include "foundation/base/Log.h"
#include "foundation/json/JsonVal.h"
#include "settings/ConfigFile.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <set>
#include <sstream>
#include <string>

namespace {

using platform::SchedulerConfig;

const std::shared_ptr<platform::FtpConnection>& connection() {
    static const std::shared_ptr<platform::FtpConnection> c = std::make_shared<fuzzsupport::OfflineConnection>();
    return c;
}

bool Load(SchedulerConfig& list, const std::shared_ptr<UtilsCpp::JsonVal>& tree) {
    try {
        return list.loadV1Config(connection(), tree);
    } catch (const std::exception& e) {
        fprintf(stderr, "schedule reader threw: %s\n", e.what());
        abort();
    }
}

void CheckEntries(const SchedulerConfig& list) {
    static const std::set<std::string> filters = {"everyday", "monday", "tuesday", "wednesday", "thursday", "friday",
                                                  "saturday", "sunday", "first",   "middle",    "last"};
    for (const auto& entry : list.m_schedules) {
        int h = 0;
        int m = 0;
        int s = 0;
        if (!entry || !filters.contains(entry->m_type) ||
            !platform::SchedulerFields::parseStartTime(entry->m_startTime, h, m, s) ||
            !platform::SchedulerFields::boundsOf("interval")->holds(static_cast<double>(entry->m_interval)) ||
            !platform::SchedulerFields::boundsOf("count")->holds(static_cast<double>(entry->m_count)))
            abort();
        const std::string line = entry->toV1String();
        if (std::count(line.begin(), line.end(), '|') != 4 || line.find_first_of("\r\n") != std::string::npos)
            abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::shared_ptr<UtilsCpp::JsonVal> tree = fuzzsupport::QuietIniTree(data, size);
    auto written = std::make_shared<UtilsCpp::JsonVal>();
    for (int server = 0; server < 2; ++server) {
        SchedulerConfig list(server, false);
        (void)Load(list, tree); // a refused item costs itself alone: what the list holds is checked the same
        CheckEntries(list);
        list.preSaveToJson();
        list.saveV1Config(nullptr, written);
        SchedulerConfig again(server, false);
        if (!Load(again, written))
            abort();
        again.preSaveToJson();
        if (again.toJson() != list.toJson()) {
            fprintf(stderr, "written lines did not read back\n");
            abort();
        }
    }
    return 0;
}
