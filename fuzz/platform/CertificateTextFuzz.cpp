// The certificate text comes from the servers' web page: "<name>/<Base64 content>". Whatever the
// bytes, the reader must not read past them, accept only plain names, and accept a content only
// in its one canonical Base64 form, which the encoder gives back exactly.
#include "platform/CertificateText.h"

#include "foundation/base/FilePath.h"
#include "foundation/utils/Base64.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void Check(bool ok) {
    if (!ok)
        abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string_view shown = platform::CertificateTextName(text);
    Check(shown.find('/') == std::string_view::npos);
    Check(text.compare(0, shown.size(), shown) == 0);

    platform::CertificateText parsed;
    if (!platform::ParseCertificateText(text, parsed))
        return 0;
    Check(parsed.name == shown);
    Check(U_FileNameIsPlain(parsed.name));
    Check(!parsed.content.empty());
    Check(parsed.name + "/" + UtilsCpp::base64_encode(parsed.content) == text);
    return 0;
}
