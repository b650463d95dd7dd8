// Whether a request was meant for this board: the server side of a DNS rebinding, where another
// site's name is made to resolve to the board, is a request whose Host is that other name. A
// request passes when its Host header (port optional) is "localhost", a name the installer listed
// in "./data/webHosts" (one a line, for a board reached by a DNS name), or an IPv4 or IPv6 literal
// of one of the board's own addresses (the one the request came in on, or any interface's), and
// when its Origin header, if it has one, is that same host over http or https. A request without
// Host (HTTP/1.0) passes: a browser always sends one. No state but the listed names, read once.
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct sockaddr;

namespace http {

class HostCheck {
public:
    // The names of the file: blank lines and lines starting with "#" skipped, blanks around a name
    // dropped, letters compared without case. None when the file is not there.
    static std::vector<std::string> readNames(const std::string& path);

    void setExtraNames(std::vector<std::string> names);
    // `host` and `origin` are the header values, nullptr when absent; `local` the address the
    // request came in on (nullptr when unknown).
    bool accepts(const char* host, const char* origin, const sockaddr* local) const;

private:
    bool isBoardHost(std::string_view name, const sockaddr* local) const;

    std::vector<std::string> m_extraNames;
};

} // namespace http
