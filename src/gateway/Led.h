// One LED of the kernel's LED class ("/sys/class/leds/<name>/"): steady on, off, blinking, and
// one-shot flashes armed once and fired on each event.
//
// Nothing here reports failure to the caller: an attribute file that cannot be opened is
// reported through the assertion sink, that write is lost and the next writes of the same
// operation are still tried. There is no lock; each LED has one owner. An attribute file is
// opened without waiting, so a file that cannot take a write at once (a FIFO nobody reads) fails
// the write instead of holding the caller.
//
// LedFlasher fires the one-shot flashes of a few LEDs on a thread of its own, for a caller that
// must never wait on a file (a serial line in the middle of an exchange).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class Led {
public:
    // The folder of the LED class, in front of every LED's name.
    static const std::string m_path;

    // A name that begins with a decimal digit is the numbered LED "led <name>". Touches no file.
    explicit Led(const std::string& name);
    // Switches the LED off unless m_keepState is set.
    ~Led();
    Led(const Led&) = delete;
    Led& operator=(const Led&) = delete;

    // Writes the text, or the value in decimal, to one attribute file of the LED.
    void SetValue(const std::string& attribute, const std::string& text);
    void SetValue(const std::string& attribute, int value);

    void On();
    void Off();
    void SetBlinking(int onMs, int offMs);
    // Arms the one-shot trigger; each OneShot() then fires one flash.
    void SetOneShot(int onMs, int offMs);
    void OneShot();
    // OneShot for an LED fired on every event: a failure to open "shot" is reported once, and
    // again only after a flash that worked, so a missing or refusing LED costs one report, not
    // one per event.
    void Flash();

private:
    // Writes the text to the attribute file: 0, or the error number of the failed open.
    int Write(const std::string& attribute, const std::string& text) const;

    std::string m_name;
    bool m_flashFailing = false;

public:
    // Set, the LED is left as it is when the object goes (an upgrade signalled by a blinking LED
    // goes on blinking after the process).
    bool m_keepState;
};

// The one-shot flashes of a few LEDs, fired by a thread of their own: Flash only records the wish
// and wakes the thread, so the caller never waits on an LED's attribute files however slow they
// are. Flashes of one LED asked for while it is being fired make one more flash, not one each.
class LedFlasher {
public:
    // Arms each LED as a one-shot flash of onMs on and offMs off; the arming is done by the
    // flasher's thread too.
    LedFlasher(const std::vector<std::string>& names, int onMs, int offMs);
    // Stops the thread (flashes not fired yet are dropped); the LEDs then switch off.
    ~LedFlasher();
    LedFlasher(const LedFlasher&) = delete;
    LedFlasher& operator=(const LedFlasher&) = delete;

    // One flash of the LED at `index` in the constructor's list.
    void Flash(size_t index);

private:
    void Run(int onMs, int offMs);

    std::vector<std::unique_ptr<Led>> m_leds;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    // Guarded by m_mutex.
    std::vector<bool> m_pending;
    bool m_stop = false;
    std::thread m_thread;
};
