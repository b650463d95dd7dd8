#include "gateway/Led.h"

#include "foundation/base/Assert.h"
#include "foundation/base/BoardRoot.h"
#include "foundation/base/FilePath.h"

#include <algorithm>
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

int Led::Write(const std::string& attribute, const std::string& text) const {
    // The name is a folder of the LED class: it may not leave the class folder or be the folder
    // itself.
    if (!U_FileNameIsPlain(m_name))
        return EINVAL;
    std::string path = U_BoardPath(m_path + m_name + "/" + attribute);
    // Without waiting: the kernel's attributes take a write at once, and a file that cannot (a
    // FIFO nobody reads) must fail rather than hold whoever signals the LED.
    int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return errno;
    // What the kernel refuses (a trigger it does not offer, a value out of range) is not detected.
    ssize_t written = write(fd, text.data(), text.size());
    (void)written;
    close(fd);
    return 0;
}

void Led::SetValue(const std::string& attribute, const std::string& text) {
    const int error = Write(attribute, text);
    if (error != 0)
        U_ASSERT_MSG("Open failed %d", error);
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

void Led::Flash() {
    const int error = Write("shot", "1");
    if (error != 0 && !m_flashFailing)
        U_ASSERT_MSG("Open failed %d", error);
    m_flashFailing = error != 0;
}

LedFlasher::LedFlasher(const std::vector<std::string>& names, int onMs, int offMs) : m_pending(names.size(), false) {
    for (const std::string& name : names)
        m_leds.push_back(std::make_unique<Led>(name));
    m_thread = std::thread([this, onMs, offMs] { Run(onMs, offMs); });
}

LedFlasher::~LedFlasher() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_one();
    m_thread.join();
}

void LedFlasher::Flash(size_t index) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (index >= m_pending.size() || m_pending[index])
            return;
        m_pending[index] = true;
    }
    m_wake.notify_one();
}

void LedFlasher::Run(int onMs, int offMs) {
    for (auto& led : m_leds)
        led->SetOneShot(onMs, offMs);
    std::vector<bool> due(m_pending.size(), false);
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_wake.wait(lock, [this] {
                return m_stop || std::find(m_pending.begin(), m_pending.end(), true) != m_pending.end();
            });
            if (m_stop)
                return;
            due.swap(m_pending);
            std::fill(m_pending.begin(), m_pending.end(), false);
        }
        for (size_t i = 0; i < due.size(); ++i)
            if (due[i])
                m_leds[i]->Flash();
    }
}
