// Reading what the board's NTP client prints: the offset of a synchronisation, and the host names
// that may be handed to it. Pure functions, no I/O, callable from any thread.
#pragma once

#include <string>
#include <string_view>

namespace TimeMod {

enum class NtpScan {
    OK,        // an offset was read
    EMPTY,     // no output at all
    NO_OFFSET, // no "offset " in the output, or nothing after its last occurrence
    NO_NUMBER, // the last "offset " is not followed by a decimal number
};

// Reads the decimal number (optional sign, digits, optional fraction; no exponent, no blanks in
// front) that follows the last "offset " of the output into *offset. *rest (may be null) gets the
// text after that "offset " for OK and NO_NUMBER. *offset is left alone unless OK.
NtpScan ScanNtpOffset(std::string_view output, double* offset, std::string* rest = nullptr);

// True for a host the client may be given: a dotted IPv4 address, or a name of at most 253
// characters in dot-separated labels of 1 to 63 letters, digits and "-", none beginning or ending
// with "-". Nothing that could read as an option passes.
bool IsValidNtpHost(std::string_view host);

} // namespace TimeMod
