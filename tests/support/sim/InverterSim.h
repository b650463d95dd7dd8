// A field-device simulator frame for the inverter drivers' tests: it plays the devices of one
// family on a file descriptor (the master side of a tolmtest::PtyPair). The family cuts requests
// from the bytes that come in and answers each; the frame records every request, can answer a
// given request with given bytes instead, paces the answer bytes on a timeline (a delay before
// the answer, a gap between bytes, a one-off gap after one byte), and meets a script of faults,
// one per request: silence, a cut answer, a broken check, a wrong sender, noise before the answer,
// a babbling device that repeats its answer. A fault can also stay for every request.
//
// The families: SmaSim (devices with serial numbers, network addresses given by the search,
// channel lists and channel values sent in packets) and SolarmaxSim (devices at bus addresses
// with their keys and values, settings written on port 200).
//
// One thread, started by start and joined by stop or the destructor. Settings, script, recorded
// requests and the family's state are guarded by one mutex; the family answers under it, so a test
// may read or change the devices while the thread runs (through withFamily).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tolmsim {

// The X.25 check sequence (CRC-16, reflected 0x8408, complemented) that several families' frames
// end with, computed bit by bit apart from the drivers' own code.
uint16_t X25Check(const std::string& bytes);

struct InverterFault {
    enum Kind {
        None,
        Silence,      // no answer
        Truncate,     // only the first `value` bytes of the answer
        BadCheck,     // the answer's check (sequence, sum) is wrong
        WrongAddress, // the answer comes from another device
        Noise,        // `value` bytes of noise before the answer
        Babble,       // the answer `value` times in a row
    };
    Kind kind = None;
    size_t value = 0;
};

class InverterFamily {
public:
    virtual ~InverterFamily() = default;
    // The length of the first whole request in `input` after `skip` bytes that belong to none, or
    // 0 when no request is whole yet.
    virtual size_t nextRequest(const std::string& input, size_t& skip) const = 0;
    // The answers to one request, each a frame sent as one piece, in order; none: silence.
    virtual std::vector<std::string> answer(const std::string& request) = 0;
    virtual std::string breakCheck(const std::string& frame) const = 0;
    virtual std::string wrongAddress(const std::string& frame) const = 0;
};

class InverterSim {
public:
    explicit InverterSim(std::unique_ptr<InverterFamily> family);
    ~InverterSim();
    InverterSim(const InverterSim&) = delete;
    InverterSim& operator=(const InverterSim&) = delete;

    void start(int fd);
    void stop();

    // The request (byte for byte) is answered with these frames instead of the family's.
    void setReply(const std::string& request, std::vector<std::string> frames);
    // The next requests meet these faults, one each.
    void pushFault(InverterFault fault);
    // Every request meets this fault (None ends it).
    void setLastingFault(InverterFault fault);
    // Timeline of the answers: a delay before the first byte, a gap between two bytes.
    void setTimeline(unsigned delayMs, unsigned byteGapMs);
    // The next answer stops for `ms` after its byte number `afterByte` (from 1).
    void pauseNextAnswer(size_t afterByte, unsigned ms);

    size_t requestCount() const;
    std::vector<std::string> requests() const;
    // Whether `count` requests came within the limit.
    bool waitRequests(size_t count, unsigned timeoutMs) const;
    // Runs fn on the family under the simulator's lock.
    void withFamily(const std::function<void(InverterFamily&)>& fn);

private:
    void run();
    void serve(const std::string& request);
    void sendPaced(const std::string& bytes, size_t pauseAfter, unsigned pauseMs, unsigned gapMs);

    std::unique_ptr<InverterFamily> m_family;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::map<std::string, std::vector<std::string>> m_replies;
    std::deque<InverterFault> m_faults;
    InverterFault m_lasting;
    unsigned m_delayMs = 0;
    unsigned m_gapMs = 0;
    size_t m_pauseAfter = 0;
    unsigned m_pauseMs = 0;
    std::vector<std::string> m_requests;
    int m_fd = -1;
    int m_stopPipe[2] = {-1, -1};
    std::thread m_thread;
};

// SMA devices on one bus.
class SmaSim : public InverterFamily {
public:
    struct Device {
        uint32_t serial = 0;
        std::string type;                       // 8 characters at most
        uint16_t address = 0;                   // given by the search (command 3)
        std::string channelList;                // the descriptions, as command 9 sends them
        std::map<uint16_t, std::string> values; // per channel type, as command 11 sends them
        bool answersSearch = true;
    };

    std::vector<Device> devices;
    // The most user data bytes in one packet.
    size_t packetSize = 200;

    // The frame the driver expects: flags, stuffing and check sequence (built here on their own,
    // not with the driver's code).
    static std::string frame(uint16_t source, uint16_t destination, uint8_t control, uint8_t counter, uint8_t command,
                             const std::string& data);
    // The frame without stuffing, or "" when its check sequence is wrong.
    static std::string unstuff(const std::string& stuffed);
    // Channel descriptions: analog, digital, counter, status, and one of another kind.
    static std::string analogChannel(uint8_t index, uint16_t type, uint16_t format, const std::string& name,
                                     const std::string& unit, float gain, float offset);
    static std::string digitalChannel(uint8_t index, uint16_t type, uint16_t format, const std::string& name,
                                      const std::string& low, const std::string& high);
    static std::string counterChannel(uint8_t index, uint16_t type, uint16_t format, const std::string& name,
                                      const std::string& unit, float gain);
    static std::string statusChannel(uint8_t index, uint16_t type, uint16_t format, const std::string& name,
                                     const std::string& texts);

    size_t nextRequest(const std::string& input, size_t& skip) const override;
    std::vector<std::string> answer(const std::string& request) override;
    std::string breakCheck(const std::string& frame) const override;
    std::string wrongAddress(const std::string& frame) const override;

private:
    std::vector<std::string> packets(const Device& device, uint8_t command, uint8_t counter, const std::string& data,
                                     size_t header);
};

// SolarMax devices on one bus.
class SolarmaxSim : public InverterFamily {
public:
    struct Device {
        std::map<std::string, std::string> values;  // key -> value text; "" answers the bare key
        std::vector<std::string> refused;           // settings answered "Ko"
        std::map<std::string, std::string> written; // settings written on port 200
    };
    std::map<unsigned, Device> devices;

    static std::string frame(unsigned source, unsigned destination, unsigned port, const std::string& data);

    size_t nextRequest(const std::string& input, size_t& skip) const override;
    std::vector<std::string> answer(const std::string& request) override;
    std::string breakCheck(const std::string& frame) const override;
    std::string wrongAddress(const std::string& frame) const override;
};

} // namespace tolmsim
