#include "gateway/Led.h"

#include "foundation/base/Assert.h"
#include "foundation/base/BoardRoot.h"
#include "foundation/base/FilePath.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

const std::string Led::m_path = "/sys/class/leds/";

Led::Led(const std::string& name) : m_name(name), m_keepState(false) {
    if (!m_name.empty() && m_name[0] >= '0' && m_name[0] <= '9')
        m_name = "led " + m_name;
}

Led::~Led() {
    if (!m_keepState)
        Off();
}

void Led::SetValue(const std::string& attribute, const std::string& text) {
    // The name is a folder of the LED class: it may not leave the class folder or be the folder
    // itself.
    if (!U_FileNameIsPlain(m_name)) {
        U_ASSERT_MSG("Open failed %d", EINVAL);
        return;
    }
    std::string path = U_BoardPath(m_path + m_name + "/" + attribute);
    int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) {
        U_ASSERT_MSG("Open failed %d", errno);
        return;
    }
    // What the kernel refuses (a trigger it does not offer, a value out of range) is not detected.
    ssize_t written = write(fd, text.data(), text.size());
    (void)written;
    close(fd);
}

void Led::SetValue(const std::string& attribute, int value) {
    SetValue(attribute, std::to_string(value));
}

void Led::On() {
    // Clearing the trigger first stops a blinking or one-shot LED, so it stays lit.
    SetValue("trigger", "none");
    SetValue("brightness", 1);
}

void Led::Off() {
    SetValue("brightness", 0);
}

void Led::SetBlinking(int onMs, int offMs) {
    // The timer trigger creates delay_on and delay_off: it goes first.
    SetValue("trigger", "timer");
    SetValue("delay_on", onMs);
    SetValue("delay_off", offMs);
}

void Led::SetOneShot(int onMs, int offMs) {
    SetValue("trigger", "oneshot");
    SetValue("delay_on", onMs);
    SetValue("delay_off", offMs);
}

void Led::OneShot() {
    SetValue("shot", 1);
}
