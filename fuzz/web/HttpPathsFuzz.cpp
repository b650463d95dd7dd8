// URL paths come from any client of the web server. Decoding never grows the text, the content
// type is always one of the table's or "application/misc", and identifiers are read or refused as
// "Invalid id".
#include "foundation/utils/Exceptions.h"
#include "web/http/Request.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string decoded = http::iRequest::decodeURI(text);
    if (decoded.size() > text.size())
        abort();
    const std::string type = http::guess_content_type(decoded);
    bool known = type == "application/misc";
    for (const http::ContentType* row = http::content_type_table; row->extension != nullptr; ++row)
        known = known || type == row->type;
    if (!known)
        abort();
    const std::string url = text.find('\0') == std::string::npos ? text : text.substr(0, text.find('\0'));
    http::iRequest request(nullptr, nullptr, nullptr, url.c_str(), "GET", "HTTP/1.1", nullptr, nullptr, nullptr,
                           nullptr);
    try {
        (void)request.getLongId();
    } catch (const UtilsCpp::RestException& e) {
        if (e.GetHttpStatus() != 404)
            abort();
    }
    const std::string id = request.getStringId();
    if (id.size() > decoded.size())
        abort();
    return 0;
}
