#include "foundation/utils/Url.h"

#include "foundation/base/Assert.h"
#include "foundation/base/Convert.h"
#include "foundation/utils/Exceptions.h"

#include <regex.h>

#include <cstring>

namespace UtilsCpp {

namespace {

// RFC 3986, appendix B, in POSIX extended syntax: inside brackets the backslash is an ordinary
// character, so "\/" excludes both the backslash and "/"; outside, "\?" is a question mark.
constexpr const char* kUrlExpression = "^(([^:\\/?#]+):)?(//([^\\/?#]*))?([^?#]*)(\\?([^#]*))?(#(.*))?";
constexpr size_t kGroups = 10;

// Compiled once; regexec on a compiled expression may run in several threads at once.
class UrlExpression {
public:
    UrlExpression() : m_status(regcomp(&m_regex, kUrlExpression, REG_EXTENDED)) { U_ASSERT(m_status == 0); }
    ~UrlExpression() {
        if (m_status == 0)
            regfree(&m_regex);
    }
    UrlExpression(const UrlExpression&) = delete;
    UrlExpression& operator=(const UrlExpression&) = delete;

    // True when the whole text matched.
    bool Match(const std::string& text, regmatch_t* groups) const {
        if (m_status != 0 || regexec(&m_regex, text.c_str(), kGroups, groups, 0) != 0)
            return false;
        return groups[0].rm_so == 0 && static_cast<size_t>(groups[0].rm_eo) == text.size();
    }

private:
    regex_t m_regex;
    int m_status;
};

std::string Group(const std::string& text, const regmatch_t& group) {
    if (group.rm_so < 0)
        return std::string();
    return text.substr(static_cast<size_t>(group.rm_so), static_cast<size_t>(group.rm_eo - group.rm_so));
}

// "user:password@host": the user information ends at the last "@", since a host holds none.
void SplitUserInfo(UrlParts& parts) {
    size_t at = parts.host.rfind('@');
    if (at == std::string::npos)
        return;
    std::string userInfo = parts.host.substr(0, at);
    parts.host.erase(0, at + 1);
    size_t colon = userInfo.find(':');
    parts.user = userInfo.substr(0, colon);
    if (colon != std::string::npos)
        parts.password = userInfo.substr(colon + 1);
}

void SplitPort(UrlParts& parts) {
    size_t colon = parts.host.rfind(':');
    if (colon == std::string::npos)
        return;
    int err = 0;
    uint16_t port = U_StrToUInt16Radix(parts.host.c_str() + colon + 1, 10, &err);
    if (err != 0)
        return;
    parts.port = port;
    parts.host.resize(colon);
}

} // namespace

UrlParts ParseURL(const std::string& url) {
    static const UrlExpression expression;
    regmatch_t groups[kGroups];
    if (memchr(url.data(), '\0', url.size()) != nullptr || !expression.Match(url, groups))
        throw InvalidArgumentException("ParseURL", __FILE__, __LINE__);
    UrlParts parts;
    parts.scheme = Group(url, groups[2]);
    parts.host = Group(url, groups[4]);
    parts.path = Group(url, groups[5]);
    parts.query = Group(url, groups[7]);
    parts.fragment = Group(url, groups[9]);
    SplitUserInfo(parts);
    SplitPort(parts);
    return parts;
}

} // namespace UtilsCpp
