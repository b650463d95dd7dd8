#include "app/PowerSupplyState.h"

#include "foundation/base/Assert.h"
#include "foundation/base/BoardRoot.h"
#include "foundation/utils/Exceptions.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace Tolm2Fw {

namespace {

// The codes the state check has always reported when the charger's line could not be found (1)
// or its file read (2), kept for whoever reads them in the log.
constexpr int kNoStateLineCode = 84001;
constexpr int kUnreadableCode = 84002;
constexpr size_t kWordMax = 127;

// At most `max` bytes of the file; false when it cannot be opened or read. Opened without
// blocking: a file that has nothing to give ends the read at once.
bool ReadBounded(const std::string& path, size_t max, std::string& out) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    out.assign(max, '\0');
    size_t total = 0;
    bool ok = true;
    while (total < max) {
        const ssize_t n = ::read(fd, &out[total], max - total);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN)
            ok = false;
        if (n <= 0)
            break;
        total += static_cast<size_t>(n);
    }
    ::close(fd);
    out.resize(total);
    return ok;
}

// The start of the first line that holds the key; npos when none.
size_t FindStateLine(std::string_view text) {
    size_t begin = 0;
    while (begin < text.size()) {
        size_t end = text.find('\n', begin);
        if (end == std::string_view::npos)
            end = text.size();
        if (text.substr(begin, end - begin).find(kPowerSupplyOnlinePrefix) != std::string_view::npos)
            return begin;
        begin = end + 1;
    }
    return std::string_view::npos;
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The first blank-delimited word from `pos`, at most kWordMax characters.
std::string FirstWord(std::string_view text, size_t pos) {
    while (pos < text.size() && IsBlank(text[pos]))
        ++pos;
    size_t end = pos;
    while (end < text.size() && end - pos < kWordMax && !IsBlank(text[end]))
        ++end;
    return std::string(text.substr(pos, end - pos));
}

} // namespace

bool ParsePowerSupplyState(std::string_view uevent) {
    const size_t line = FindStateLine(uevent);
    if (line == std::string_view::npos)
        throw UtilsCpp::SystemException("No supply state from pf1550-charger", kNoStateLineCode, UTILS_LOCATION);
    const std::string word = FirstWord(uevent, line);
    const std::string_view prefix = kPowerSupplyOnlinePrefix;
    if (word.compare(0, prefix.size(), prefix) != 0)
        throw UtilsCpp::MalformedDataException("Malformed data from pf1550-charger : " + word);
    const char state = word.size() > prefix.size() ? word[prefix.size()] : '\0';
    if (state != '0' && state != '1')
        U_ASSERT_MSG("state == '0' || state == '1'");
    return state != '0';
}

bool ReadPowerSupplyState(const std::string& ueventFile) {
    std::string text;
    if (!ReadBounded(U_BoardPath(ueventFile), kUeventMaxBytes, text))
        throw UtilsCpp::SystemException("Cannot read " + ueventFile, kUnreadableCode, UTILS_LOCATION);
    return ParsePowerSupplyState(text);
}

} // namespace Tolm2Fw
