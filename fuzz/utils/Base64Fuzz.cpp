// Base64 text arrives in certificates, keys, uploads and tokens from outside: the lenient decoder
// must take any bytes without reading past them, and what it gives must survive a round trip
// through the encoder. The Base32 and hexadecimal encoders see the decoded bytes.
#include "foundation/utils/Base64.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

void Check(bool ok) {
    if (!ok)
        abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    std::string bytes = UtilsCpp::base64_decode(text);
    // Four characters at most give three bytes.
    Check(bytes.size() <= size / 4 * 3 + 2);
    Check(UtilsCpp::Base64Decode(text) == std::vector<unsigned char>(bytes.begin(), bytes.end()));

    std::string encoded = UtilsCpp::base64_encode(bytes);
    Check(encoded.size() == (bytes.size() + 2) / 3 * 4);
    Check(UtilsCpp::base64_decode(encoded) == bytes);
    // The canonical text is a prefix of the input up to the bits the last character drops.
    std::string unpadded = encoded.substr(0, encoded.find('='));
    Check(unpadded.empty() || text.compare(0, unpadded.size() - 1, unpadded, 0, unpadded.size() - 1) == 0);

    std::string base32 = UtilsCpp::Base32Encode(bytes.data(), static_cast<unsigned>(bytes.size()));
    Check(base32.size() == (bytes.size() + 4) / 5 * 8);

    int err = -1;
    const char* separator = size > 0 && data[0] % 2 == 0 ? " " : nullptr;
    std::string hex = UtilsCpp::BinBufferToHexaStr(bytes.data(), static_cast<unsigned>(bytes.size()), separator, &err);
    Check(err == 0 && hex.size() == bytes.size() * (separator != nullptr ? 3 : 2));
    return 0;
}
