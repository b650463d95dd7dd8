// The listing of a firmware package shows names and link targets that the package's author
// chose: reading it must hold for any bytes, and a name with a ".." element or a leading "/" is
// never let through. The verdict is checked against the listing's own lines: a listing let
// through names no such member; one more plain file keeps it let through; and a member that
// climbs out with ".." or names an absolute path is refused, by its name, whatever comes before.
#include "gateway/Update.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

namespace {

[[noreturn]] void Fail(const char* what, const std::string& detail) {
    fprintf(stderr, "update listing: %s\n%s\n", what, detail.c_str());
    abort();
}

// The member name of a listing line: the C-style quoted text from its first quote. False when
// it cannot be read (the listing is then refused anyway).
bool QuotedName(const std::string& line, std::string& name) {
    size_t pos = line.find('"');
    if (pos == std::string::npos)
        return false;
    for (++pos; pos < line.size(); ++pos) {
        char c = line[pos];
        if (c == '"')
            return true;
        if (c != '\\') {
            name += c;
            continue;
        }
        if (++pos >= line.size())
            return false;
        c = line[pos];
        if (c < '0' || c > '7') {
            // The letters of the other escapes never make a "." or a "/".
            name += c == '.' || c == '/' ? '?' : c;
            continue;
        }
        int value = 0;
        for (int digits = 0; digits < 3 && pos < line.size() && line[pos] >= '0' && line[pos] <= '7'; ++digits)
            value = value * 8 + (line[pos++] - '0');
        --pos;
        name += static_cast<char>(value);
    }
    return false;
}

// An absolute name, or one with a ".." element.
bool Escapes(const std::string& name) {
    if (!name.empty() && name[0] == '/')
        return true;
    std::istringstream elements(name);
    for (std::string element; std::getline(elements, element, '/');)
        if (element == "..")
            return true;
    return false;
}

std::string WithLine(const std::string& listing, const std::string& line) {
    return listing + (listing.empty() || listing.back() == '\n' ? "" : "\n") + line + "\n";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string listing(reinterpret_cast<const char*>(data), size);
    std::string refused;
    const bool safe = UtilsMod::UpdateListingIsSafe(listing, refused);

    if (safe) {
        std::istringstream lines(listing);
        for (std::string line; std::getline(lines, line);) {
            std::string name;
            if (!QuotedName(line, name))
                Fail("a line without a readable name was let through", line);
            if (Escapes(name))
                Fail("a member that escapes was let through", line);
        }
        refused.clear();
        if (!UtilsMod::UpdateListingIsSafe(WithLine(listing, "-rw-r--r-- 0/0 3 2024-01-01 00:00 \"fuzz-extra.txt\""),
                                           refused))
            Fail("one more plain file was refused", refused);
    }

    for (const char* escape : {"/etc/passwd", "a/../../etc/passwd", "..", "./.."}) {
        const std::string line = std::string("-rw-r--r-- 0/0 0 2024-01-01 00:00 \"") + escape + "\"";
        refused.clear();
        if (UtilsMod::UpdateListingIsSafe(WithLine(listing, line), refused))
            Fail("an escaping member was let through", line);
        // Behind a listing let through, the refusal names the escaping member.
        if (safe && refused != escape)
            Fail("the refusal names another member", refused + " for " + escape);
    }
    return 0;
}
