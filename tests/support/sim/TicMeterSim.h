// A TIC meter simulator standing in for an electricity meter on the TIC input: frames of one of
// the nine meter types, sent on a file descriptor (the master side of a pty) over and over.
//
// The eight historic types talk at 1200 baud with a space between the fields (ICE4Q and SAPHIR:
// a tab, the checksum taken with the separator before it); the Linky meter in standard mode talks
// at 9600 baud with tabs, the checksum taken with the separator, and time-stamped groups. Like a
// receiver at the wrong speed, the simulator reads the line's speed (tcgetattr on the pty) before
// every chunk and sends clean 7-bit bytes only while the line is at the meter's speed, bytes with
// the high bit set otherwise. (A pty keeps the speed but neither 7 data bits nor the parity, so
// those are not simulated.) The bytes go out paced as the line's speed would carry them (10 bits
// a character), or as fast as the pty takes them with a short gap between frames.
//
// A script of faults is met by the next frames, one each: a group with a wrong checksum (in both
// variants), a frame cut by EOT in the middle of a group, a frame without its ETX, a silence.
//
// One thread, started by start and joined by stop or the destructor. Settings, script and counters
// are guarded by one mutex, so a test may change them while the thread sends.
#pragma once

#include <chrono>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tolmsim {

struct TicGroup {
    std::string label;
    std::string value;
    std::string timestamp; // standard mode only: a group with a time stamp before its value
};

struct TicFault {
    enum Kind {
        None,
        BadChecksum, // group `value` carries a checksum character right in neither variant
        Eot,         // the frame stops with EOT half-way through group `value`
        NoEtx,       // the frame has no ETX: the next STX follows its last group
        Silence,     // no frame; nothing on the line for `value` ms
    };
    Kind kind = None;
    int value = 0;
};

class TicMeterSim {
public:
    enum class Checksum { WithoutSeparator, WithSeparator };

    // A meter of the type ("CBEMM", "CBEMM-ICC", "CBEMT", "CJE", "ICE2Q", "ICE4Q", "PME-PMI",
    // "SAPHIR", "LINKY") with a few groups of that type, at its usual speed and format.
    // std::invalid_argument for another name.
    explicit TicMeterSim(const std::string& type);
    ~TicMeterSim();
    TicMeterSim(const TicMeterSim&) = delete;
    TicMeterSim& operator=(const TicMeterSim&) = delete;

    static const std::vector<std::string>& Types();

    // Sends on `fd` (not owned, non-blocking or not) until stop.
    void start(int fd);
    void stop();

    void setSpeed(long baud);
    void setSeparator(char separator);
    void setChecksum(Checksum variant);
    void setPaced(bool paced);
    void setGroups(std::vector<TicGroup> groups);
    // The next frames meet these faults, one each, in order.
    void script(std::vector<TicFault> faults);

    long speed() const;
    std::vector<TicGroup> groups() const;
    // Frames begun at the meter's speed (whole or cut by their fault), garbage bytes sent at
    // another speed, and the line speed last read (0 when unknown).
    int frames() const;
    long garbage() const;
    long lineSpeed() const;

    // The bytes of one frame with the fault applied (none for Silence), and one group's checksum
    // character over the bytes given.
    std::string frame(const TicFault& fault = {}) const;
    static char checksum(const std::string& bytes);

private:
    void run();
    void sendPaced(const std::string& bytes);
    void sendGarbage();
    bool rest(std::chrono::milliseconds time) const; // false when stopping
    bool writeAll(const char* data, size_t size) const;
    bool atMeterSpeed();
    std::string group(const TicGroup& g, bool badChecksum) const;
    TicFault nextFault();

    mutable std::mutex m_mutex;
    long m_speed;
    char m_separator;
    Checksum m_checksum;
    bool m_paced = true;
    std::vector<TicGroup> m_groups;
    std::deque<TicFault> m_script;
    int m_frames = 0;
    long m_garbage = 0;
    long m_lineSpeed = 0;

    int m_fd = -1;
    int m_wake[2] = {-1, -1};
    std::thread m_thread;
};

} // namespace tolmsim
