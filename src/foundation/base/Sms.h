// Short messages in the PDU form that cellular modems exchange in PDU mode: an outgoing message
// coded as an SMS-SUBMIT, a received SMS-DELIVER decoded, and long texts cut into parts that
// fit one message.
//
// Texts are single-byte characters (ISO-8859-1, see Charset.h) and travel in the GSM 7-bit
// default alphabet with its escape extension; a character the alphabet lacks is sent as "?".
// Only single, uncompressed messages are supported: there is no concatenation header. The
// functions keep no state; they may run in any thread.
#pragma once

#include <cstddef>

// The most characters, and septets, of one message.
constexpr size_t U_SMS_MSG_MAX_SIZE = 160;

struct U_Sms {
    char msg[256];   // the text, NUL-terminated: at most 160 characters sent, 255 received
    char number[22]; // destination or sender: digits, "+" first for an international number
    char date[30];   // received only: "DD/MM/YY hh:mm:ss GMT+hh:mm" of the service centre
};

// Codes an SMS-SUBMIT as upper-case hexadecimal text (the modem's stored service centre, a
// relative validity of 4 days). The text is 1 to 160 characters and the number one or more
// digits after an optional "+". `nbSeptets` (may be null) gets the septet count of the text.
// 0; EWINVAL for a null or empty argument, a text longer than 160 characters or a number holding
// anything but digits; EWBUF2SHORT when the number does not fit its 63-character semi-octet form or
// the PDU does not fit `pdu` (cut, terminated); EWOVERFLOW when the text needs more than 160 septets
// (nothing written; `nbSeptets` still gets the count, so the caller can tell the user why);
// `nbSeptets` is 0 after any other failure.
[[nodiscard]] int U_SmsEncodePdu(const U_Sms* sms, char* pdu, size_t pduSz, unsigned* nbSeptets);

// Decodes the hexadecimal text of a received message, beginning with the service-centre
// address. Fills `sms` (every field cleared first). 0; EWINVAL for null or empty arguments; EWNOMEM
// when out of memory; EWMALFORMED for a non-hexadecimal digit, an odd number of digits, a PDU too
// short for its fields or for the user data it announces, or an unsupported data coding scheme.
// The fields decoded before a failure stay filled.
[[nodiscard]] int U_SmsDecodePdu(const char* pduHex, U_Sms* sms);

// The length in characters of the longest beginning of `msg` that fits in 160 septets. 0; EWINVAL
// for a null argument. An empty text gives 0.
[[nodiscard]] int U_SmsGetSendableTextPart(const char* msg, size_t* partLen);
