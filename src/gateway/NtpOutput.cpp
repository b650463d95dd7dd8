#include "gateway/NtpOutput.h"

#include <charconv>
#include <cstddef>

namespace TimeMod {

namespace {

constexpr std::string_view kOffset = "offset ";
// RFC 1123 limits of a host name and of one of its labels.
constexpr size_t kMaxHostName = 253;
constexpr size_t kMaxLabel = 63;

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

bool IsLetterOrDigit(char c) {
    return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The length of the decimal number at the start of the text; 0 when there is none.
size_t DecimalLength(std::string_view text) {
    size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        ++i;
    const size_t digitsStart = i;
    while (i < text.size() && IsDigit(text[i]))
        ++i;
    size_t digits = i - digitsStart;
    if (i < text.size() && text[i] == '.') {
        const size_t fractionStart = ++i;
        while (i < text.size() && IsDigit(text[i]))
            ++i;
        digits += i - fractionStart;
    }
    return digits == 0 ? 0 : i;
}

bool IsValidLabel(std::string_view label) {
    if (label.empty() || label.size() > kMaxLabel || label.front() == '-' || label.back() == '-')
        return false;
    for (char c : label) {
        if (!IsLetterOrDigit(c) && c != '-')
            return false;
    }
    return true;
}

} // namespace

NtpScan ScanNtpOffset(std::string_view output, double* offset, std::string* rest) {
    if (output.empty())
        return NtpScan::EMPTY;
    const size_t at = output.rfind(kOffset);
    if (at == std::string_view::npos || at + kOffset.size() == output.size())
        return NtpScan::NO_OFFSET;
    std::string_view after = output.substr(at + kOffset.size());
    if (rest != nullptr)
        rest->assign(after);
    size_t length = DecimalLength(after);
    if (length == 0)
        return NtpScan::NO_NUMBER;
    // from_chars takes no "+" of its own.
    std::string_view number = after.substr(0, length);
    if (number.front() == '+')
        number.remove_prefix(1);
    double value = 0;
    auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value, std::chars_format::fixed);
    if (ec != std::errc() || end != number.data() + number.size())
        return NtpScan::NO_NUMBER;
    *offset = value;
    return NtpScan::OK;
}

bool IsValidNtpHost(std::string_view host) {
    if (host.empty() || host.size() > kMaxHostName)
        return false;
    // A dotted IPv4 address is a name of digit labels: the label rules take it too, and, unlike a
    // conversion of the text to an address, they see every byte (a NUL included).
    size_t start = 0;
    for (;;) {
        const size_t dot = host.find('.', start);
        std::string_view label =
            host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (!IsValidLabel(label))
            return false;
        if (dot == std::string_view::npos)
            return true;
        start = dot + 1;
    }
}

} // namespace TimeMod
