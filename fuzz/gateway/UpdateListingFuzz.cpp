// The listing of a firmware package shows names and link targets that the package's author
// chose: reading it must hold for any bytes, and a name with a ".." element or a leading "/" is
// never let through.
#include "gateway/Update.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string listing(reinterpret_cast<const char*>(data), size);
    std::string refused;
    bool safe = UtilsMod::UpdateListingIsSafe(listing, refused);
    // A plain line naming an absolute member must be refused whatever comes before it.
    std::string withEscape = listing + (listing.empty() || listing.back() == '\n' ? "" : "\n") +
                             "-rw-r--r-- 0/0 0 2024-01-01 00:00 \"/etc/passwd\"\n";
    if (UtilsMod::UpdateListingIsSafe(withEscape, refused))
        abort();
    (void)safe;
    return 0;
}
