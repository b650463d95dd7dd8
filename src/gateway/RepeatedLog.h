// Lines that outside input can cause over and over (a bad frame, a bad line of a file, a device
// that keeps answering short): each goes to the trace log when it starts, then at most once a
// period with the number of times it happened since the line before. A line is something a user
// can act on; a flood of the same one is not.
//
// A RepeatedLog is shared by every thread that reports the same condition: its state is guarded
// by its own mutex, which is never held while a line is written.
#pragma once

#include "foundation/base/Log.h"

#include <cstdint>
#include <functional>
#include <mutex>

namespace LoggingMod {

class RepeatedLog {
public:
    // Milliseconds of a monotonic clock; U_GetTickCount64 when empty.
    using TickSource = std::function<uint64_t()>;
    static constexpr uint64_t kDefaultPeriodMs = 60000;

    explicit RepeatedLog(uint64_t periodMs = kDefaultPeriodMs, TickSource tick = {});
    RepeatedLog(const RepeatedLog&) = delete;
    RepeatedLog& operator=(const RepeatedLog&) = delete;

    // Counts one occurrence. When a line is due (the first occurrence, or the first once a period
    // has passed since the last line) returns how many occurrences it stands for: this one and
    // those held back since the last line. 0 when the line is held back.
    uint32_t note();
    // The occurrences held back, when a period has passed since the last line (they are then
    // taken); 0 otherwise. For a summary written at a quiet moment, without a new occurrence.
    uint32_t due();
    // note(), and when a line is due writes it through U_Log: the formatted text, followed by
    // " (N times since the last report)" when it stands for more than one occurrence.
    void log(unsigned module, int level, const char* format, ...) U_PRINTF_LIKE(4, 5);

private:
    uint64_t now() const;
    uint32_t take(uint64_t at);

    const uint64_t m_periodMs;
    const TickSource m_tick;
    std::mutex m_mutex;
    bool m_reported = false;
    uint64_t m_lastReport = 0;
    uint32_t m_pending = 0;
};

// Writes "<text> (N times since the last report)" or the text alone for one occurrence, through
// U_Log; a count of 0 writes nothing. The text carries no line end.
void LogRepeated(unsigned module, int level, uint32_t count, const char* text);

} // namespace LoggingMod
