// The web log endpoint: POST "/log/<name or its end>" with {"logId", "logFirstLine"} answers the
// lines of the named progress log that the caller has not seen yet, the log's result line and
// the counters to send back on the next call. A log of another run than the caller's is read from
// its start; a name that ends no registered log gets the empty reply ("logFirstLine" -1).
//
// Threads: a shared object without state, run on the server's pool threads; the reply is built
// under the chosen log's own lock.
#pragma once

#include "foundation/json/JsonFields.h"
#include "web/http/HttpRest.h"

#include <cstdint>
#include <string>

namespace http {

class LogRequest : public UtilsCpp::JsonFields {
public:
    LogRequest();
    int64_t m_logId = 0;
    int64_t m_logFirstLine = 0;
};

class iHttpRestLog : public iHttpRest {
public:
    void doPost(iRequest& request) override;
    std::string getPath() override { return "/log/"; }
};

} // namespace http
