// What the data store tells the scripts about variable values: after every data set of a device,
// each tagged variable of that device is handed to every registered listener, numeric kinds and
// BITS as their double value, the other kinds as their text. Listeners decide themselves whether
// a notification concerns them and whether the value changed.
//
// Listeners are called on the recording thread with the data manager's listener lock held: they
// must return quickly and must not register or unregister listeners from inside a call. An
// exception from a listener is logged by the data manager and the other listeners are still
// called.
#pragma once

#include <string>

namespace sidata {

class VarListener {
public:
    virtual ~VarListener() = default;
    // The names and the text are the caller's, valid for the call only: a listener copies what
    // it keeps (every listener sees every tagged variable of every record, most of them not its).
    virtual void varChanged(const std::string& categoryName, const std::string& deviceName, const std::string& tag,
                            double value) = 0;
    virtual void varChanged(const std::string& categoryName, const std::string& deviceName, const std::string& tag,
                            const std::string& value) = 0;
};

} // namespace sidata
