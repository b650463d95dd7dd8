#include "devices/model/Tools.h"

#include "foundation/utils/Strings.h"
#include "settings/ConfigManager.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace {

void trim(std::string& text) {
    UtilsCpp::TrimRight(text);
    UtilsCpp::TrimLeft(text);
}

bool outsidePrintableRange(unsigned char c) {
    return c < '!' || c > 'z';
}

// The second byte of a two-byte UTF-8 letter starting with 0xC3 that folds to a plain letter.
char foldAccent(unsigned char second) {
    switch (second) {
    case 0xA0: // à
    case 0xA2: // â
        return 'a';
    case 0xA9: // é
    case 0xA8: // è
    case 0xAA: // ê
        return 'e';
    case 0xB4: // ô
        return 'o';
    case 0xB9: // ù
        return 'u';
    default:
        return 0;
    }
}

struct tm localBreakDown(std::time_t seconds) {
    struct tm parts {};
    if (localtime_r(&seconds, &parts) == nullptr)
        std::memset(&parts, 0, sizeof parts);
    return parts;
}

std::string formatDate(long long timeStampMs, bool withMilliseconds, bool euro) {
    std::time_t seconds = static_cast<std::time_t>(timeStampMs / 1000);
    struct tm t = localBreakDown(seconds);
    char buf[64];
    int a = euro ? t.tm_mday : t.tm_year % 100;
    int c = euro ? t.tm_year % 100 : t.tm_mday;
    int n = std::snprintf(buf, sizeof buf, "%02d/%02d/%02d-%02d:%02d:%02d", a, t.tm_mon + 1, c, t.tm_hour, t.tm_min,
                          t.tm_sec);
    std::string text(buf, n > 0 ? static_cast<size_t>(n) : 0);
    if (withMilliseconds) {
        long long ms = timeStampMs % 1000;
        if (ms < 0)
            ms = -ms;
        std::snprintf(buf, sizeof buf, ".%03lld", ms);
        text += buf;
    }
    return text;
}

} // namespace

bool Tools::isASCII(std::string&) {
    return true;
}

bool Tools::isValidName(std::string& name) {
    return !name.empty() && isASCII(name);
}

void Tools::removeInvalidChars(std::string& name) {
    trim(name);
    std::string out;
    out.reserve(name.size());
    for (size_t i = 0; i < name.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        if (c == 0xC3 && i + 1 < name.size()) {
            char folded = foldAccent(static_cast<unsigned char>(name[i + 1]));
            if (folded != 0) {
                out += folded;
                ++i;
                continue;
            }
        }
        out += (outsidePrintableRange(c) || c == '*') ? '_' : static_cast<char>(c);
    }
    name.swap(out);
}

void Tools::fixFileName(std::string& name) {
    static const char unsafe[] = "*\\/#<>$+%!`&'|{?}\"=: @";
    trim(name);
    for (char& ch : name) {
        unsigned char c = static_cast<unsigned char>(ch);
        if (outsidePrintableRange(c) || std::strchr(unsafe, c) != nullptr)
            ch = '-';
    }
}

std::string Tools::getDefaultI18Text(const std::string& key) {
    if (key.empty() || key[0] != '#')
        return key;
    size_t slash = key.find('/');
    if (slash == std::string::npos)
        return key;
    return key.substr(slash + 1);
}

std::string Tools::stringToIndex(std::string& name) {
    trim(name);
    std::string index = "_";
    index.reserve(name.size() + 1);
    for (char ch : name) {
        unsigned char c = static_cast<unsigned char>(ch);
        if (c < 0x80 && std::isalpha(c))
            index += static_cast<char>(std::tolower(c));
        else if (c >= '0' && c <= '9')
            index += static_cast<char>(c);
        else
            index += '_';
    }
    return index;
}

std::string Tools::v1CompatibleMakeUniqueFileName(const std::string& text) {
    return v1CompatibleMakeUniqueFileName(text, std::time(nullptr));
}

std::string Tools::v1CompatibleMakeUniqueFileName(const std::string& text, std::time_t now) {
    struct tm t = localBreakDown(now);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d%02d%02d_%02d%02d%02d", t.tm_year % 100, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                  t.tm_min, t.tm_sec);
    return platform::ConfigManager::getConcreteInstance()->getConcentratorId() + text + buf;
}

std::string Tools::timeStampToEuroDate(long long timeStampMs, bool withMilliseconds) {
    return formatDate(timeStampMs, withMilliseconds, true);
}

std::string Tools::timeStampToDate(long long timeStampMs, bool withMilliseconds) {
    return formatDate(timeStampMs, withMilliseconds, false);
}
