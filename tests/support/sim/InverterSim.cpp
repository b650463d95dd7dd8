#include "support/sim/InverterSim.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace tolmsim {

InverterSim::InverterSim(std::unique_ptr<InverterFamily> family) : m_family(std::move(family)) {}

InverterSim::~InverterSim() {
    stop();
}

void InverterSim::start(int fd) {
    stop();
    m_fd = fd;
    if (pipe2(m_stopPipe, O_CLOEXEC) != 0)
        return;
    m_thread = std::thread([this] { run(); });
}

void InverterSim::stop() {
    if (!m_thread.joinable())
        return;
    const char byte = 1;
    if (write(m_stopPipe[1], &byte, 1) < 0) {
    }
    m_thread.join();
    close(m_stopPipe[0]);
    close(m_stopPipe[1]);
    m_stopPipe[0] = m_stopPipe[1] = -1;
}

void InverterSim::setReply(const std::string& request, std::vector<std::string> frames) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_replies[request] = std::move(frames);
}

void InverterSim::pushFault(InverterFault fault) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_faults.push_back(fault);
}

void InverterSim::setLastingFault(InverterFault fault) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lasting = fault;
}

void InverterSim::setTimeline(unsigned delayMs, unsigned byteGapMs) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_delayMs = delayMs;
    m_gapMs = byteGapMs;
}

void InverterSim::pauseNextAnswer(size_t afterByte, unsigned ms) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pauseAfter = afterByte;
    m_pauseMs = ms;
}

size_t InverterSim::requestCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests.size();
}

std::vector<std::string> InverterSim::requests() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

bool InverterSim::waitRequests(size_t count, unsigned timeoutMs) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_requests.size() >= count; });
}

void InverterSim::withFamily(const std::function<void(InverterFamily&)>& fn) {
    std::lock_guard<std::mutex> lock(m_mutex);
    fn(*m_family);
}

void InverterSim::run() {
    std::string input;
    for (;;) {
        pollfd fds[2] = {{m_fd, POLLIN, 0}, {m_stopPipe[0], POLLIN, 0}};
        const int r = poll(fds, 2, -1);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0 || (fds[1].revents & POLLIN))
            return;
        if (fds[0].revents & (POLLERR | POLLNVAL))
            return;
        if (!(fds[0].revents & (POLLIN | POLLHUP)))
            continue;
        char buffer[4096];
        const ssize_t n = read(m_fd, buffer, sizeof(buffer));
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (n <= 0) {
            // The port side is closed for a moment (EIO on a pty master): try again shortly.
            pollfd stop = {m_stopPipe[0], POLLIN, 0};
            if (poll(&stop, 1, 20) > 0)
                return;
            continue;
        }
        input.append(buffer, static_cast<size_t>(n));
        for (;;) {
            size_t skip = 0;
            size_t length = 0;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                length = m_family->nextRequest(input, skip);
            }
            if (length == 0) {
                input.erase(0, skip);
                break;
            }
            const std::string request = input.substr(skip, length);
            input.erase(0, skip + length);
            serve(request);
        }
    }
}

void InverterSim::serve(const std::string& request) {
    std::vector<std::string> frames;
    InverterFault fault;
    unsigned delayMs = 0;
    unsigned gapMs = 0;
    size_t pauseAfter = 0;
    unsigned pauseMs = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_requests.push_back(request);
        auto it = m_replies.find(request);
        frames = it != m_replies.end() ? it->second : m_family->answer(request);
        if (!m_faults.empty()) {
            fault = m_faults.front();
            m_faults.pop_front();
        } else {
            fault = m_lasting;
        }
        for (auto& f : frames) {
            if (fault.kind == InverterFault::BadCheck)
                f = m_family->breakCheck(f);
            else if (fault.kind == InverterFault::WrongAddress)
                f = m_family->wrongAddress(f);
        }
        delayMs = m_delayMs;
        gapMs = m_gapMs;
        if (!frames.empty() && fault.kind != InverterFault::Silence) {
            pauseAfter = m_pauseAfter;
            pauseMs = m_pauseMs;
            m_pauseAfter = 0;
            m_pauseMs = 0;
        }
    }
    m_changed.notify_all();
    if (frames.empty() || fault.kind == InverterFault::Silence)
        return;
    std::string bytes;
    if (fault.kind == InverterFault::Noise) {
        for (size_t i = 0; i < fault.value; ++i)
            bytes.push_back(static_cast<char>(0x21 + (i * 37) % 90));
    }
    for (const auto& f : frames)
        bytes += f;
    if (fault.kind == InverterFault::Truncate && fault.value < bytes.size())
        bytes.resize(fault.value);
    if (fault.kind == InverterFault::Babble) {
        const std::string once = bytes;
        for (size_t i = 1; i < fault.value; ++i)
            bytes += once;
    }
    if (delayMs != 0) {
        pollfd stop = {m_stopPipe[0], POLLIN, 0};
        if (poll(&stop, 1, static_cast<int>(delayMs)) > 0)
            return;
    }
    sendPaced(bytes, pauseAfter, pauseMs, gapMs);
}

void InverterSim::sendPaced(const std::string& bytes, size_t pauseAfter, unsigned pauseMs, unsigned gapMs) {
    size_t done = 0;
    while (done < bytes.size()) {
        size_t piece = bytes.size() - done;
        if (gapMs != 0)
            piece = 1;
        if (pauseAfter > done && pauseAfter - done < piece)
            piece = pauseAfter - done;
        const ssize_t n = write(m_fd, bytes.data() + done, piece);
        if (n > 0) {
            done += static_cast<size_t>(n);
            unsigned wait = gapMs;
            if (pauseAfter != 0 && done == pauseAfter)
                wait = pauseMs;
            if (wait != 0 && done < bytes.size()) {
                pollfd stop = {m_stopPipe[0], POLLIN, 0};
                if (poll(&stop, 1, static_cast<int>(wait)) > 0)
                    return;
            }
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return;
        pollfd p{m_fd, POLLOUT, 0};
        poll(&p, 1, 50);
    }
}

uint16_t X25Check(const std::string& bytes) {
    uint16_t check = 0xFFFF;
    for (unsigned char c : bytes) {
        check ^= c;
        for (int i = 0; i < 8; ++i)
            check = (check & 1) ? static_cast<uint16_t>((check >> 1) ^ 0x8408) : static_cast<uint16_t>(check >> 1);
    }
    return static_cast<uint16_t>(~check);
}

// ---- SMA -------------------------------------------------------------------------------------

namespace {


std::string le16(uint16_t v) {
    return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
}

std::string le32(uint32_t v) {
    return le16(static_cast<uint16_t>(v)) + le16(static_cast<uint16_t>(v >> 16));
}

std::string floatBytes(float f) {
    std::string s(4, '\0');
    memcpy(s.data(), &f, 4);
    return s;
}

std::string padded(const std::string& text, size_t size) {
    std::string s = text.substr(0, size);
    s.resize(size, '\0');
    return s;
}

std::string descriptionHead(uint8_t index, uint16_t type, uint16_t format, const std::string& name) {
    return std::string(1, static_cast<char>(index)) + le16(type) + le16(format) + le16(0) + padded(name, 16);
}

uint16_t be16At(const std::string& s, size_t at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(s[at]) << 8 | static_cast<uint8_t>(s[at + 1]));
}

uint32_t le32At(const std::string& s, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = v << 8 | static_cast<uint8_t>(s[at + static_cast<size_t>(i)]);
    return v;
}

// The frame on the wire: start flag, the body with its flag and control bytes escaped, end flag.
std::string withFlags(const std::string& body) {
    std::string out = "\x7E";
    for (unsigned char c : body) {
        if (c == 0x7E || c == 0x7D || c == 0x11 || c == 0x12 || c == 0x13) {
            out.push_back('\x7D');
            out.push_back(static_cast<char>(c ^ 0x20));
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    out.push_back('\x7E');
    return out;
}

} // namespace

std::string SmaSim::frame(uint16_t source, uint16_t destination, uint8_t control, uint8_t counter, uint8_t command,
                          const std::string& data) {
    std::string body = "\xFF\x03\x40\x41";
    body.push_back(static_cast<char>(source >> 8));
    body.push_back(static_cast<char>(source));
    body.push_back(static_cast<char>(destination >> 8));
    body.push_back(static_cast<char>(destination));
    body.push_back(static_cast<char>(control));
    body.push_back(static_cast<char>(counter));
    body.push_back(static_cast<char>(command));
    body += data;
    body += le16(X25Check(body));
    return withFlags(body);
}

std::string SmaSim::unstuff(const std::string& stuffed) {
    if (stuffed.size() < 4)
        return "";
    std::string body;
    for (size_t i = 1; i + 1 < stuffed.size(); ++i) {
        if (stuffed[i] == '\x7D' && i + 2 < stuffed.size())
            body.push_back(static_cast<char>(stuffed[++i] ^ 0x20));
        else
            body.push_back(stuffed[i]);
    }
    if (body.size() < 13)
        return "";
    const std::string covered = body.substr(0, body.size() - 2);
    if (le16(X25Check(covered)) != body.substr(body.size() - 2))
        return "";
    return "\x7E" + body + "\x7E";
}

std::string SmaSim::analogChannel(uint8_t index, uint16_t type, uint16_t format, const std::string& name,
                                  const std::string& unit, float gain, float offset) {
    return descriptionHead(index, type, format, name) + padded(unit, 8) + floatBytes(gain) + floatBytes(offset);
}

std::string SmaSim::digitalChannel(uint8_t index, uint16_t type, uint16_t format, const std::string& name,
                                   const std::string& low, const std::string& high) {
    return descriptionHead(index, type, format, name) + padded(low, 16) + padded(high, 16);
}

std::string SmaSim::counterChannel(uint8_t index, uint16_t type, uint16_t format, const std::string& name,
                                   const std::string& unit, float gain) {
    return descriptionHead(index, type, format, name) + padded(unit, 8) + floatBytes(gain);
}

std::string SmaSim::statusChannel(uint8_t index, uint16_t type, uint16_t format, const std::string& name,
                                  const std::string& texts) {
    return descriptionHead(index, type, format, name) + le16(static_cast<uint16_t>(texts.size())) + texts;
}

size_t SmaSim::nextRequest(const std::string& input, size_t& skip) const {
    skip = 0;
    while (skip < input.size() && (input[skip] != '\x7E' || (skip + 1 < input.size() && input[skip + 1] == '\x7E')))
        ++skip;
    if (skip >= input.size())
        return 0;
    const size_t end = input.find('\x7E', skip + 1);
    return end == std::string::npos ? 0 : end - skip + 1;
}

std::vector<std::string> SmaSim::packets(const Device& device, uint8_t command, uint8_t counter,
                                         const std::string& data, size_t header) {
    const size_t count = data.empty() ? 1 : (data.size() + packetSize - 1) / packetSize;
    // The request's counter is that of the last packet taken: the next one follows it.
    const size_t index = counter == 0 ? 0 : count - counter;
    if (index >= count)
        return {};
    std::string user = data.substr(index * packetSize, packetSize);
    if (index == 0 && header != 0)
        user = std::string(header, '\0') + user;
    return {frame(device.address, 0, 0x00, static_cast<uint8_t>(count - 1 - index), command, user)};
}

std::vector<std::string> SmaSim::answer(const std::string& request) {
    const std::string f = unstuff(request);
    if (f.size() < 15)
        return {};
    const uint16_t destination = be16At(f, 7);
    const uint8_t counter = static_cast<uint8_t>(f[10]);
    const uint8_t command = static_cast<uint8_t>(f[11]);
    const std::string data = f.substr(12, f.size() - 15);
    std::vector<std::string> out;
    switch (command) {
    case 1:
    case 6:
        for (const Device& d : devices)
            if (d.answersSearch)
                out.push_back(frame(d.address, 0, 0x00, 0, command, le32(d.serial) + padded(d.type, 8)));
        break;
    case 2:
    case 3:
        if (data.size() < 4)
            break;
        for (Device& d : devices) {
            if (d.serial != le32At(data, 0))
                continue;
            if (command == 3 && data.size() >= 6)
                d.address = be16At(data, 4);
            out.push_back(frame(d.address, 0, 0x00, 0, command,
                                command == 2 ? le32(d.serial) + padded(d.type, 8) : std::string()));
        }
        break;
    case 9:
    case 11:
        for (const Device& d : devices) {
            if (d.address != destination || destination == 0)
                continue;
            if (command == 9)
                return packets(d, command, counter, d.channelList, 0);
            if (data.size() < 2)
                return {};
            auto it = d.values.find(
                static_cast<uint16_t>(static_cast<uint8_t>(data[0]) | static_cast<uint8_t>(data[1]) << 8));
            if (it == d.values.end())
                return {};
            return packets(d, command, counter, it->second, 13);
        }
        break;
    default: // 10 (synchronisation) and 40 (power limit) are not answered
        break;
    }
    return out;
}

std::string SmaSim::breakCheck(const std::string& stuffed) const {
    std::string f = unstuff(stuffed);
    if (f.empty())
        return stuffed;
    // Same bytes, one data bit flipped, the old check sequence kept.
    std::string body = f.substr(1, f.size() - 2);
    body[10] = static_cast<char>(body[10] ^ 0x01);
    return withFlags(body);
}

std::string SmaSim::wrongAddress(const std::string& stuffed) const {
    const std::string f = unstuff(stuffed);
    if (f.size() < 15)
        return stuffed;
    return frame(static_cast<uint16_t>(be16At(f, 5) ^ 0x0100), be16At(f, 7), static_cast<uint8_t>(f[9]),
                 static_cast<uint8_t>(f[10]), static_cast<uint8_t>(f[11]), f.substr(12, f.size() - 15));
}

// ---- SolarMax --------------------------------------------------------------------------------

std::string SolarmaxSim::frame(unsigned source, unsigned destination, unsigned port, const std::string& data) {
    char head[600];
    snprintf(head, sizeof(head), "{%02X;%02X;%02X|%02X:%s|", source, destination,
             static_cast<unsigned>(data.size() + 19), port, data.c_str());
    unsigned sum = 0;
    for (const char* p = head + 1; *p; ++p)
        sum += static_cast<unsigned char>(*p);
    char tail[8];
    snprintf(tail, sizeof(tail), "%04X}", sum & 0xFFFF);
    return std::string(head) + tail;
}

size_t SolarmaxSim::nextRequest(const std::string& input, size_t& skip) const {
    skip = input.find('{');
    if (skip == std::string::npos) {
        skip = input.size();
        return 0;
    }
    const size_t end = input.find('}', skip);
    return end == std::string::npos ? 0 : end - skip + 1;
}

std::vector<std::string> SolarmaxSim::answer(const std::string& request) {
    // {SS;DD;LL|PP:DATA|CCCC}
    const size_t s1 = request.find(';');
    const size_t s2 = request.find(';', s1 + 1);
    const size_t b1 = request.find('|', s2 + 1);
    const size_t colon = request.find(':', b1 + 1);
    const size_t b2 = request.find('|', colon + 1);
    if (s1 == std::string::npos || s2 == std::string::npos || b1 == std::string::npos || colon == std::string::npos ||
        b2 == std::string::npos)
        return {};
    unsigned sum = 0;
    for (size_t i = 1; i <= b2; ++i)
        sum += static_cast<unsigned char>(request[i]);
    if (strtoul(request.substr(b2 + 1, 4).c_str(), nullptr, 16) != (sum & 0xFFFF))
        return {};
    const unsigned source = static_cast<unsigned>(strtoul(request.substr(1, s1 - 1).c_str(), nullptr, 16));
    const unsigned destination =
        static_cast<unsigned>(strtoul(request.substr(s1 + 1, s2 - s1 - 1).c_str(), nullptr, 16));
    const unsigned port = static_cast<unsigned>(strtoul(request.substr(b1 + 1, colon - b1 - 1).c_str(), nullptr, 16));
    const std::string data = request.substr(colon + 1, b2 - colon - 1);
    auto it = devices.find(destination);
    if (it == devices.end())
        return {};
    Device& d = it->second;
    if (port == 200) {
        const size_t eq = data.find('=');
        const std::string key = data.substr(0, eq);
        for (const auto& r : d.refused)
            if (r == key)
                return {frame(destination, source, port, "Ko")};
        if (eq == std::string::npos)
            return {frame(destination, source, port, "Ko")};
        d.written[key] = data.substr(eq + 1);
        return {frame(destination, source, port, "Ok")};
    }
    std::string out;
    size_t start = 0;
    while (start <= data.size()) {
        size_t end = data.find(';', start);
        if (end == std::string::npos)
            end = data.size();
        const std::string key = data.substr(start, end - start);
        auto v = d.values.find(key);
        if (v != d.values.end()) {
            if (!out.empty())
                out += ";";
            out += v->second.empty() ? key : key + "=" + v->second;
        }
        start = end + 1;
    }
    return {frame(destination, source, port, out)};
}

std::string SolarmaxSim::breakCheck(const std::string& f) const {
    std::string out = f;
    if (out.size() > 2)
        out[out.size() - 2] = out[out.size() - 2] == '0' ? '1' : '0';
    return out;
}

std::string SolarmaxSim::wrongAddress(const std::string& f) const {
    const size_t s1 = f.find(';');
    if (f.size() < 3 || s1 == std::string::npos)
        return f;
    const unsigned source = static_cast<unsigned>(strtoul(f.substr(1, s1 - 1).c_str(), nullptr, 16));
    const size_t colon = f.find(':');
    const size_t b2 = f.rfind('|');
    const size_t s2 = f.find(';', s1 + 1);
    const size_t b1 = f.find('|');
    return frame((source + 1) & 0xFF,
                 static_cast<unsigned>(strtoul(f.substr(s1 + 1, s2 - s1 - 1).c_str(), nullptr, 16)),
                 static_cast<unsigned>(strtoul(f.substr(b1 + 1, colon - b1 - 1).c_str(), nullptr, 16)),
                 f.substr(colon + 1, b2 - colon - 1));
}

} // namespace tolmsim
