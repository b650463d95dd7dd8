/*
 * Decides from the Host and Origin header values whether a request is addressed to this board. The
 * Host is trimmed and split from its port, then its name is matched against "localhost", the extra
 * names and, if it parses as an IP literal, the board's own addresses. Only then is an Origin
 * compared, as a whole authority, with the Host. Whatever cannot be parsed is refused. The extra
 * names are held in lower case, so lookups lower the incoming name first.
 */
#include "web/http/HostCheck.h"

#include "foundation/utils/Strings.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <fstream>

namespace http {

namespace {

std::string Lower(std::string_view text) {
    return UtilsCpp::Lower(std::string(text));
}

std::string_view Trimmed(std::string_view text) {
    // Carriage returns count as blanks, so a names file with CRLF line ends reads the same. Text
    // of blanks alone gives an empty view.
    const size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

bool IsPort(std::string_view text) {
    return !text.empty() && text.size() <= 5 &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The host of "<name>", "<name>:<port>", "<IPv4>[:<port>]" or "[<IPv6>][:<port>]", the brackets
// dropped; false for anything else (a bare IPv6 address, an empty name, a port that is no port).
bool SplitAuthority(std::string_view authority, std::string_view& host) {
    std::string_view rest;
    if (!authority.empty() && authority.front() == '[') {
        const size_t close = authority.find(']');
        if (close == std::string_view::npos)
            return false;
        host = authority.substr(1, close - 1);
        rest = authority.substr(close + 1);
    } else {
        // The first colon ends the name, so bare "fe80::1" gives host "fe80" and rest "::1", whose
        // ":1" is no port, and is refused. "[::1]:5555" takes the branch above: host "::1", rest
        // ":5555".
        const size_t colon = authority.find(':');
        host = authority.substr(0, colon);
        rest = colon == std::string_view::npos ? std::string_view() : authority.substr(colon);
    }
    if (!rest.empty() && (rest.front() != ':' || !IsPort(rest.substr(1))))
        return false;
    return !host.empty();
}

// Both addresses of one family and equal; an IPv4 address seen through IPv6 counts as IPv4.
bool SameAddress(const sockaddr* address, int family, const void* bytes) {
    // getifaddrs may list an interface that has no address, and the caller's local address may be
    // unknown.
    if (address == nullptr)
        return false;
    if (address->sa_family == AF_INET && family == AF_INET)
        return std::memcmp(&reinterpret_cast<const sockaddr_in*>(address)->sin_addr, bytes, sizeof(in_addr)) == 0;
    if (address->sa_family == AF_INET6) {
        const in6_addr& six = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
        if (family == AF_INET6)
            return std::memcmp(&six, bytes, sizeof six) == 0;
        return IN6_IS_ADDR_V4MAPPED(&six) && std::memcmp(six.s6_addr + 12, bytes, sizeof(in_addr)) == 0;
    }
    return false;
}

bool IsInterfaceAddress(int family, const void* bytes) {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return false;
    bool found = false;
    // The loop ends by its condition, not by a return, so the list is freed on a match too.
    for (const ifaddrs* it = list; it != nullptr && !found; it = it->ifa_next)
        found = SameAddress(it->ifa_addr, family, bytes);
    freeifaddrs(list);
    return found;
}

// The authority of an origin ("http://<authority>" or "https://<authority>"), without case.
bool OriginAuthority(std::string_view origin, std::string& authority) {
    const std::string lower = Lower(origin);
    for (std::string_view scheme : {"http://", "https://"}) {
        if (lower.compare(0, scheme.size(), scheme) == 0) {
            authority = lower.substr(scheme.size());
            return true;
        }
    }
    return false;
}

// "<host>:80" and "<host>" are one place for an http origin.
std::string WithoutDefaultPort(std::string authority) {
    // The colon is part of the match, so "board:8080" stays whole while "board:80" becomes
    // "board".
    if (authority.size() > 3 && authority.compare(authority.size() - 3, 3, ":80") == 0)
        authority.resize(authority.size() - 3);
    return authority;
}

} // namespace

std::vector<std::string> HostCheck::readNames(const std::string& path) {
    std::vector<std::string> names;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        // A view into `line`, valid until the next getline; Lower makes the copy that is kept.
        const std::string_view name = Trimmed(line);
        if (!name.empty() && name.front() != '#')
            names.push_back(Lower(name));
    }
    return names;
}

void HostCheck::setExtraNames(std::vector<std::string> names) {
    for (std::string& name : names)
        name = Lower(name);
    m_extraNames = std::move(names);
}

bool HostCheck::isBoardHost(std::string_view name, const sockaddr* local) const {
    const std::string host = Lower(name);
    if (host == "localhost" || std::find(m_extraNames.begin(), m_extraNames.end(), host) != m_extraNames.end())
        return true;
    // Large enough for both families; an IPv4 literal fills just the first four bytes, which are
    // the ones SameAddress compares.
    in6_addr bytes{};
    int family = AF_INET;
    if (inet_pton(AF_INET, host.c_str(), &bytes) != 1) {
        family = AF_INET6;
        if (inet_pton(AF_INET6, host.c_str(), &bytes) != 1)
            return false;
    }
    // The address the request came in on is tried first, which spares listing the interfaces when
    // it matches.
    return SameAddress(local, family, &bytes) || IsInterfaceAddress(family, &bytes);
}

bool HostCheck::accepts(const char* host, const char* origin, const sockaddr* local) const {
    if (host == nullptr)
        return origin == nullptr;
    const std::string_view authority = Trimmed(host);
    std::string_view name;
    if (!SplitAuthority(authority, name) || !isBoardHost(name, local))
        return false;
    if (origin == nullptr)
        return true;
    std::string originAuthority;
    return OriginAuthority(Trimmed(origin), originAuthority) &&
           WithoutDefaultPort(originAuthority) == WithoutDefaultPort(Lower(authority));
}

} // namespace http
