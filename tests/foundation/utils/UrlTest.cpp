#include "foundation/utils/Url.h"

#include "foundation/utils/Exceptions.h"

#include <gtest/gtest.h>

#include <string>

namespace url_test {

namespace {

using UtilsCpp::ParseURL;
using UtilsCpp::UrlParts;

struct Case {
    const char* url;
    UrlParts parts;
};

void ExpectParts(const UrlParts& got, const UrlParts& want, const std::string& url) {
    EXPECT_EQ(got.scheme, want.scheme) << url;
    EXPECT_EQ(got.host, want.host) << url;
    EXPECT_EQ(got.port, want.port) << url;
    EXPECT_EQ(got.path, want.path) << url;
    EXPECT_EQ(got.query, want.query) << url;
    EXPECT_EQ(got.fragment, want.fragment) << url;
    EXPECT_EQ(got.user, want.user) << url;
    EXPECT_EQ(got.password, want.password) << url;
}

TEST(Url, SplitsIntoParts) {
    const Case cases[] = {
        {"sftp://srv:2222/DATA/f.csv", {"sftp", "srv", 2222, "/DATA/f.csv", "", "", "", ""}},
        {"http://h/p?a=1&b=2#top", {"http", "h", 0, "/p", "a=1&b=2", "top", "", ""}},
        {"ftp://files.example.org", {"ftp", "files.example.org", 0, "", "", "", "", ""}},
        {"HTTPS://Host:443/A%20B", {"HTTPS", "Host", 443, "/A%20B", "", "", "", ""}}, // no case change, no decoding
        {"https://h#f?x", {"https", "h", 0, "", "", "f?x", "", ""}},
        {"https://h?q#", {"https", "h", 0, "", "q", "", "", ""}},
        // without "//" there is no host
        {"file:/tmp/x", {"file", "", 0, "/tmp/x", "", "", "", ""}},
        {"/tmp/x?y", {"", "", 0, "/tmp/x", "y", "", "", ""}},
        {"srv:21/x", {"srv", "", 0, "21/x", "", "", "", ""}},
        {"", {"", "", 0, "", "", "", "", ""}},
        // a scheme holds no "/" or backslash
        {"a/b:c", {"", "", 0, "a/b:c", "", "", "", ""}},
        {"a\\b://h", {"", "", 0, "a\\b://h", "", "", "", ""}},
        {"//h\\x", {"", "h", 0, "\\x", "", "", "", ""}},
        // a port that is not one stays in the host
        {"ftp://srv:/x", {"ftp", "srv:", 0, "/x", "", "", "", ""}},
        {"ftp://srv:65536/x", {"ftp", "srv:65536", 0, "/x", "", "", "", ""}},
        {"ftp://srv:65535", {"ftp", "srv", 65535, "", "", "", "", ""}},
        {"ftp://srv:-1", {"ftp", "srv:-1", 0, "", "", "", "", ""}},
        {"ftp://srv:21x", {"ftp", "srv:21x", 0, "", "", "", "", ""}},
        {"ftp://srv:0", {"ftp", "srv", 0, "", "", "", "", ""}},
        // IPv6 literals
        {"http://[fe80::1]:8080/x", {"http", "[fe80::1]", 8080, "/x", "", "", "", ""}},
        {"http://[fe80::1]/x", {"http", "[fe80::1]", 0, "/x", "", "", "", ""}},
    };
    for (const Case& c : cases)
        ExpectParts(ParseURL(c.url), c.parts, c.url);
}

TEST(Url, TakesUserInformationOutOfTheHost) {
    const Case cases[] = {
        {"sftp://u:s3cret@srv:2222/f", {"sftp", "srv", 2222, "/f", "", "", "u", "s3cret"}},
        {"ftp://anonymous@srv/f", {"ftp", "srv", 0, "/f", "", "", "anonymous", ""}},
        {"ftp://u:@srv", {"ftp", "srv", 0, "", "", "", "u", ""}},
        {"ftp://:p@srv", {"ftp", "srv", 0, "", "", "", "", "p"}},
        // a password may hold ":" and "@"; the host begins after the last "@"
        {"ftp://u:a:b@c@srv:21", {"ftp", "srv", 21, "", "", "", "u", "a:b@c"}},
        {"http://u:p@[::1]:80/", {"http", "[::1]", 80, "/", "", "", "u", "p"}},
        {"ftp://u:p@", {"ftp", "", 0, "", "", "", "u", "p"}},
        // an "@" after the authority is not user information
        {"http://srv/a@b?c@d", {"http", "srv", 0, "/a@b", "c@d", "", "", ""}},
    };
    for (const Case& c : cases)
        ExpectParts(ParseURL(c.url), c.parts, c.url);
}

TEST(Url, RefusesTextWithANul) {
    std::string url("http://srv/a");
    url.push_back('\0');
    url += "b";
    try {
        ParseURL(url);
        FAIL();
    } catch (const UtilsCpp::InvalidArgumentException& e) {
        EXPECT_EQ(e.GetCode(), EWINVAL);
        EXPECT_NE(std::string(e.what()).find("<ParseURL()|"), std::string::npos) << e.what();
    }
}

} // namespace

} // namespace url_test
