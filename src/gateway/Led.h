// One LED of the kernel's LED class ("/sys/class/leds/<name>/"): steady on, off, blinking, and
// one-shot flashes armed once and fired on each event.
//
// Nothing here reports failure to the caller: an attribute file that cannot be opened is
// reported through the assertion sink, that write is lost and the next writes of the same
// operation are still tried. There is no lock; each LED has one owner.
#pragma once

#include <string>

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

private:
    std::string m_name;

public:
    // Set, the LED is left as it is when the object goes (an upgrade signalled by a blinking LED
    // goes on blinking after the process).
    bool m_keepState;
};
