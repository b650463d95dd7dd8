// The web log that reports the start and end of a communication diagnostic ("status.logs.diag").
// The web pages install the real one; until then messages are dropped. No lock of its own: the
// installed object must accept calls from any thread.
#pragma once

#include <memory>
#include <string>

namespace Device {

class DiagnosticWebLog {
public:
    virtual ~DiagnosticWebLog() = default;
    virtual void clear() = 0;
    virtual void log(const std::string& text) = 0;
};

} // namespace Device
