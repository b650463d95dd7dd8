// Splitting a URL into its parts, for the commands that fetch a file from a server given by URL.
//
// The split is that of the generic syntax (RFC 3986, appendix B) with no case change and no
// percent-decoding. User information written before the host ("user:password@") is taken out
// of the host into its own fields, so that the host, which callers show and log, never carries a
// password.
#pragma once

#include <cstdint>
#include <string>

namespace UtilsCpp {

struct UrlParts {
    std::string scheme;   // before the first ":", when that holds no "/", "?", "#" or backslash
    std::string host;     // the authority after "//", less user information and port
    uint16_t port = 0;    // after the last ":" of the host; 0 when none or not a number
    std::string path;     // up to the first "?" or "#"
    std::string query;    // after "?", up to "#"
    std::string fragment; // after "#"
    std::string user;     // before the first ":" of the user information
    std::string password; // after it; a secret: never log it
};

// Throws InvalidArgumentException (EWINVAL) for a text the syntax does not cover: one holding a
// NUL character.
UrlParts ParseURL(const std::string& url);

} // namespace UtilsCpp
