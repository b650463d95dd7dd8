// Received messages come from the modem as hexadecimal text that anyone who knows the number can
// shape. The decoder must refuse or decode any text without reading past it, and must leave
// every field of the record terminated within its size.
#include "../FuzzQuiet.h"
#include "foundation/base/Sms.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void CheckTerminated(const char* field, size_t size) {
    if (memchr(field, '\0', size) == nullptr)
        abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A PDU of a coding scheme the decoder does not read, or with a number it cannot read, is
    // reported through the assertion sink and refused: the decoder's report of a refused message.
    tolmfuzz::Quieten(false, {{"DecodeOctets", "Sms.cpp"}, {"DecodeNumber", "Sms.cpp"}});
    // Mostly the octets themselves written as hexadecimal, so that the fuzzer reaches the fields
    // behind the digits; now and then the bytes as text, for the digit checks.
    std::string text;
    if (size > 0 && data[0] % 8 == 0) {
        text.assign(reinterpret_cast<const char*>(data + 1), size - 1);
    } else {
        static const char digits[] = "0123456789ABCDEF";
        for (size_t i = 1; i < size; i++) {
            text.push_back(digits[data[i] >> 4]);
            text.push_back(digits[data[i] & 0x0F]);
        }
    }
    U_Sms sms;
    memset(&sms, 'x', sizeof sms);
    // Most inputs are refused; what matters is that the record's texts stay terminated either way.
    (void)U_SmsDecodePdu(text.c_str(), &sms);
    CheckTerminated(sms.msg, sizeof sms.msg);
    CheckTerminated(sms.number, sizeof sms.number);
    CheckTerminated(sms.date, sizeof sms.date);

    // The decoded text and number, sent back, always code or are refused cleanly.
    size_t part = 0;
    if (U_SmsGetSendableTextPart(sms.msg, &part) != 0 || part > strlen(sms.msg))
        abort();
    char pdu[512];
    unsigned septets = 0;
    int status = U_SmsEncodePdu(&sms, pdu, sizeof pdu, &septets);
    CheckTerminated(pdu, sizeof pdu);
    if (status == 0 && (septets == 0 || septets > U_SMS_MSG_MAX_SIZE))
        abort();
    return 0;
}
