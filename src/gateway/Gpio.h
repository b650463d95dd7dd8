// General-purpose I/O lines through the kernel's sysfs GPIO interface ("/sys/class/gpio").
//
// Nothing here reports failure to the caller: a file that cannot be opened is reported through
// the assertion sink, a read then gives 0 (or an empty direction) and a write is lost. There is
// no lock; each object is used by one thread at a time.
#pragma once

#include <string>

// One line, exported when the object is built and, when asked, released when it is destroyed.
// The object trusts its own direction cache: a direction changed by someone else goes unnoticed.
class Gpio {
public:
    // number: the kernel's line number in decimal; label: names the user of the line in reports.
    // Exports the line; the direction is left as it is.
    Gpio(const std::string& number, const std::string& label, bool unexport);
    virtual ~Gpio();
    Gpio(const Gpio&) = delete;
    Gpio& operator=(const Gpio&) = delete;

    // input, or an output that starts at the given level (0 low, anything else high).
    virtual void SetDirection(bool input, int level);
    // Makes the line an input first unless this object already did.
    virtual int GetValue();
    // Makes the line an output at the wanted level first unless this object already did.
    virtual void SetValue(int value);

    void DoSetDirection(bool input, int level);
    // The first word of the direction file ("in" or "out"), or "".
    std::string DoGetDirection();
    void DoSetEdge(bool rising, bool falling);
    // The value file opened read-only for waiting on edges with poll, or -1. The caller owns it.
    int DoOpenEdge();
    // The level read from the value file, 0 when it cannot be read.
    int DoGetValue();
    // Writes the value only when the kernel shows the line as an output.
    void DoSetValue(int value);

protected:
    enum { DIRECTION_UNSET = 0, DIRECTION_INPUT = 1, DIRECTION_OUTPUT = 2 };

    std::string m_number;
    std::string m_label;
    int m_direction;
    bool m_unexport;

private:
    // Opens an attribute file of the line; on failure reports it for the named function and
    // gives -1.
    int OpenAttribute(const char* attribute, int flags, const char* function, int line) const;
    void WriteAttribute(const char* attribute, const std::string& text, const char* function, int line) const;
    std::string ReadAttribute(const char* attribute, const char* function, int line) const;
};

// A line that other objects or processes may hold too: it is exported but never released, its
// direction is rewritten only when the kernel shows another one, and reads and writes leave the
// direction alone (a write needs a line that is already an output).
class SharedGpio : public Gpio {
public:
    SharedGpio(const std::string& number, const std::string& label, bool input, int level);
    SharedGpio(int number, const std::string& label, bool input, int level);

    void SetDirection(bool input, int level) override;
    int GetValue() override;
    void SetValue(int value) override;
};

// A simulated input that touches no hardware: 0 during the first ten seconds of every twenty of
// the wall clock, 1 during the other ten.
class FakeGpio {
public:
    int GetValue();
};
