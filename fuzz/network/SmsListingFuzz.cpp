// An SMS listing ("AT+CMGL") holds messages anyone may shape. Any bytes: the listing gives at most
// one message per "+CMGL: " line, each with texts within their record's sizes, in both
// character sets.
#include "../FuzzQuiet.h"
#include "network/modem/ModemDeviceGPRS.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A listed message whose PDU cannot be decoded is reported through the assertion sink and
    // skipped: the listing's report of a refused message.
    tolmfuzz::Quieten(true, {{"ExtractIncomingSmsPDU", "ModemDeviceGPRSSms.cpp"},
                             {"ExtractListing", "ModemDeviceGPRSSms.cpp"},
                             {"DecodeOctets", "Sms.cpp"},
                             {"DecodeNumber", "Sms.cpp"}});
    const std::string text(reinterpret_cast<const char*>(data), size);
    size_t announced = 0;
    for (size_t pos = text.find("+CMGL: "); pos != std::string::npos; pos = text.find("+CMGL: ", pos + 1))
        ++announced;
    for (const char* charset : {"UTF-8", "ISO-8859-1"}) {
        auto messages = ModemManagerMod::ModemDeviceGPRS::ExtractIncomingSmsPDU(text, charset);
        if (messages.size() > announced)
            abort();
        for (const auto& sms : messages)
            if (sms.number.size() > 21 || sms.text.size() > 320)
                abort();
    }
    return 0;
}
