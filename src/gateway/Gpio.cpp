/*
 * Drives GPIO lines by opening, reading or writing, and closing the small text files under
 * /sys/class/gpio; the one descriptor left open is the one DoOpenEdge hands out. Construction
 * exports the number, which makes the kernel provide the line's directory that the attribute calls
 * then use. The Do methods go straight to those files, while GetValue and SetValue of the base
 * class first settle the direction through the virtual SetDirection. The shared variant skips that
 * step and compares with the kernel's direction instead of m_direction.
 */
#include "gateway/Gpio.h"

#include "foundation/base/Assert.h"
#include "foundation/base/BoardRoot.h"
#include "foundation/base/SystemClock.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr const char* kGpioDir = "/sys/class/gpio/";

void ReportOpenFailed(int err, const char* function, int line) {
    g_assertImpl("***** [ASSERT] Open failed %d in %s (%s, %d)\n", err, function, __FILE__, line);
    U_debugbreak();
}

// The kernel takes each write as one command. Like the shell's redirection, the file is opened
// for appending, written and closed; what the kernel refuses (a line already exported, a bad
// value) is not detected.
void WriteText(int fd, const std::string& text) {
    ssize_t written = write(fd, text.data(), text.size());
    (void)written;
    close(fd);
}

void WriteFile(const std::string& boardPath, const std::string& text, const char* function, int line) {
    int fd = open(U_BoardPath(boardPath).c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) {
        ReportOpenFailed(errno, function, line);
        return;
    }
    WriteText(fd, text);
}

// The line number names a directory under the GPIO class: only decimal digits may form it.
bool IsLineNumber(const std::string& number) {
    // The loop below would accept an empty text, and the path would then name "gpio/value".
    if (number.empty())
        return false;
    for (char c : number)
        if (c < '0' || c > '9')
            return false;
    return true;
}

} // namespace

Gpio::Gpio(const std::string& number, const std::string& label, bool unexport)
    : m_number(number), m_label(label), m_direction(DIRECTION_UNSET), m_unexport(unexport) {
    WriteFile(std::string(kGpioDir) + "export", m_number, "Gpio", __LINE__);
}

Gpio::~Gpio() {
    // SharedGpio passes false here, so destroying one holder leaves the line exported for the
    // others.
    if (m_unexport)
        WriteFile(std::string(kGpioDir) + "unexport", m_number, "~Gpio", __LINE__);
}

void Gpio::SetDirection(bool input, int level) {
    DoSetDirection(input, level);
    m_direction = input ? DIRECTION_INPUT : DIRECTION_OUTPUT;
}

int Gpio::GetValue() {
    if (m_direction != DIRECTION_INPUT)
        SetDirection(true, 0);
    return DoGetValue();
}

// On a new object SetValue(1) writes "high" and then "1"; a following SetValue(0) skips the
// direction and writes "0".
void Gpio::SetValue(int value) {
    if (m_direction != DIRECTION_OUTPUT)
        SetDirection(false, value);
    DoSetValue(value);
}

void Gpio::DoSetDirection(bool input, int level) {
    // "high" and "low" make the line an output that starts at that level without a glitch.
    const char* text = input ? "in" : (level != 0 ? "high" : "low");
    WriteAttribute("direction", text, "DoSetDirection", __LINE__);
}

std::string Gpio::DoGetDirection() {
    std::string text = ReadAttribute("direction", "DoGetDirection", __LINE__);
    size_t begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos)
        return std::string();
    size_t end = text.find_first_of(" \t\r\n", begin);
    return text.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

void Gpio::DoSetEdge(bool rising, bool falling) {
    // With both flags set, a waiter is woken at the start and at the end of a pulse; "none" turns
    // notification off.
    const char* text = rising ? (falling ? "both" : "rising") : (falling ? "falling" : "none");
    WriteAttribute("edge", text, "DoSetEdge", __LINE__);
}

int Gpio::DoOpenEdge() {
    // This bypasses OpenAttribute, so a failure reaches the caller as -1 without an assertion
    // report.
    if (!IsLineNumber(m_number))
        return -1;
    std::string path = U_BoardPath(std::string(kGpioDir) + "gpio" + m_number + "/value");
    return open(path.c_str(), O_RDONLY | O_CLOEXEC);
}

int Gpio::DoGetValue() {
    std::string text = ReadAttribute("value", "DoGetValue", __LINE__);
    // An unreadable file arrives as "", which strtol turns into 0.
    return static_cast<int>(strtol(text.c_str(), nullptr, 10));
}

void Gpio::DoSetValue(int value) {
    // Asking the kernel rather than m_direction covers a direction set by another holder; an
    // unreadable direction gives "" and is refused too.
    std::string direction = DoGetDirection();
    if (direction != "out") {
        U_ASSERT_MSG("Direction %s instead of out for %s", direction.c_str(), m_label.c_str());
        return;
    }
    WriteAttribute("value", std::to_string(value), "DoSetValue", __LINE__);
}

int Gpio::OpenAttribute(const char* attribute, int flags, const char* function, int line) const {
    if (!IsLineNumber(m_number)) {
        // The number check sets no errno, so the code is given explicitly.
        ReportOpenFailed(EINVAL, function, line);
        return -1;
    }
    std::string path = U_BoardPath(std::string(kGpioDir) + "gpio" + m_number + "/" + attribute);
    int fd = open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0)
        ReportOpenFailed(errno, function, line);
    return fd;
}

void Gpio::WriteAttribute(const char* attribute, const std::string& text, const char* function, int line) const {
    int fd = OpenAttribute(attribute, O_WRONLY | O_APPEND, function, line);
    if (fd >= 0)
        WriteText(fd, text);
}

// The first line of an attribute file, without its line feed; "" when it cannot be read.
std::string Gpio::ReadAttribute(const char* attribute, const char* function, int line) const {
    int fd = OpenAttribute(attribute, O_RDONLY, function, line);
    if (fd < 0)
        return std::string();
    char buf[128];
    // A fresh descriptor starts at offset 0, so this gives the present content; at most 127 bytes
    // are taken, and n sets the string's length.
    ssize_t n = read(fd, buf, sizeof buf - 1);
    close(fd);
    if (n <= 0)
        return std::string();
    std::string text(buf, static_cast<size_t>(n));
    size_t lf = text.find('\n');
    if (lf != std::string::npos)
        text.resize(lf);
    return text;
}

SharedGpio::SharedGpio(const std::string& number, const std::string& label, bool input, int level)
    : Gpio(number, label, false) {
    // The base constructor has exported the line by now, so its direction file can be read.
    SharedGpio::SetDirection(input, level);
}

SharedGpio::SharedGpio(int number, const std::string& label, bool input, int level)
    : SharedGpio(std::to_string(number), label, input, level) {}

// The level counts only when the direction is rewritten: for an output now at 1,
// SetDirection(false, 0) leaves it at 1.
void SharedGpio::SetDirection(bool input, int level) {
    // Rewriting the direction of an output would reset its level under its other users.
    if (DoGetDirection() != (input ? "in" : "out"))
        DoSetDirection(input, level);
    m_direction = input ? DIRECTION_INPUT : DIRECTION_OUTPUT;
}

int SharedGpio::GetValue() {
    return DoGetValue();
}

// On a line that is an input, the write is reported and dropped instead of switching the
// direction.
void SharedGpio::SetValue(int value) {
    DoSetValue(value);
}

int FakeGpio::GetValue() {
    // A time of 1009 leaves 9 and gives 0; 1010 leaves 10 and gives 1.
    return U_Time() % 20 > 9 ? 1 : 0;
}
