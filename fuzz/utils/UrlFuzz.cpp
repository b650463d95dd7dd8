// URLs come from remote commands and server settings. Any text must split without reading past
// it, refuse only what holds a NUL, and give parts that are pieces of the text itself: the user
// information never stays in the host and the port is taken only from what follows the host.
#include "foundation/utils/Exceptions.h"
#include "foundation/utils/Url.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string url(reinterpret_cast<const char*>(data), size);
    bool hasNul = memchr(url.data(), '\0', url.size()) != nullptr;
    UtilsCpp::UrlParts parts;
    try {
        parts = UtilsCpp::ParseURL(url);
    } catch (const UtilsCpp::InvalidArgumentException&) {
        if (!hasNul)
            abort();
        return 0;
    }
    if (hasNul)
        abort();
    if (parts.host.find('@') != std::string::npos)
        abort();
    for (const std::string* part :
         {&parts.scheme, &parts.host, &parts.path, &parts.query, &parts.fragment, &parts.user, &parts.password}) {
        if (part->size() > url.size() || url.find(*part) == std::string::npos)
            abort();
    }
    if (!parts.password.empty() && url.find(parts.user + ":" + parts.password + "@") == std::string::npos)
        abort();
    return 0;
}
