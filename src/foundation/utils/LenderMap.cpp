/*
 * Builds the refusal texts of the lending map outside its template, from plain strings and a tick.
 */
#include "foundation/utils/LenderMap.h"

namespace UtilsCpp {
namespace Internal {

std::string LenderTryAgainMsg(const std::string* asking, const std::string& owner, uint32_t sinceTick) {
    std::string out;
    // Erase and Release pass null, having no borrower to name.
    if (asking != nullptr) {
        out = "Preempt by ";
        out += *asking;
        out += " failed because item is owned by ";
    } else {
        out = "Operation failed because item is owned by ";
    }
    out += owner;
    out += " since ";
    // Measured when the text is built: lent at tick 1000, refused at 1250, gives "250 ms".
    out += std::to_string(U_TickElapsed(sinceTick, U_GetTickCount()));
    out += " ms";
    return out;
}

std::string LenderIndexOutOfRangeMsg(const std::string& key, const std::string& owner) {
    return "Preempt by " + owner + " failed because item for key " + key + " is not set";
}

} // namespace Internal
} // namespace UtilsCpp
