// SMS in PDU mode and incoming rings of the generic 3GPP modem. No SMS text or PDU reaches a log:
// anyone may send the board an SMS, and its body may hold a password for a remote command.
#include "foundation/base/Assert.h"
#include "foundation/base/Charset.h"
#include "foundation/base/Log.h"
#include "foundation/base/Sms.h"
#include "foundation/base/Status.h"
#include "foundation/utils/Exceptions.h"
#include "network/modem/AtAnswer.h"
#include "network/modem/ModemDeviceGPRS.h"
#include "network/modem/ModemExceptions.h"

#include <strings.h>

#include <cstring>
#include <ctime>

namespace ModemManagerMod {

namespace {

constexpr std::string_view kCmglPrefix = "+CMGL: ";
constexpr size_t kPduSize = 511;
constexpr size_t kUtf8TextSize = 321;

bool IsUtf8(const std::string& charset) {
    return strcasecmp(charset.c_str(), "UTF-8") == 0;
}

// The text in one byte per character: converted from UTF-8, or as it is.
std::string ToSingleByte(const std::string& text, const std::string& charset, size_t maxSize) {
    if (!IsUtf8(charset)) {
        if (text.size() >= maxSize)
            throw UtilsCpp::InvalidArgumentException("SMS text too long", UTILS_LOCATION);
        return text;
    }
    std::string out(std::max(maxSize, text.size() + 1), '\0');
    if (U_CharsetUtf8ToIso8859(text.c_str(), out.data(), maxSize) != 0)
        throw UtilsCpp::InvalidArgumentException("SMS text not convertible or too long", UTILS_LOCATION);
    out.resize(std::strlen(out.c_str()));
    return out;
}

// The parts of a long text, each fitting one SMS of 160 septets.
std::vector<std::string> CutText(const std::string& text, bool respectLines) {
    std::vector<std::string> parts;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t length = 0;
        int ret = U_SmsGetSendableTextPart(text.c_str() + pos, &length);
        if (ret != 0)
            throw UtilsCpp::SystemException("U_SmsGetSendableTextPart failed", ret);
        if (length == 0)
            throw UtilsCpp::InvalidArgumentException("SMS text holds a character that cannot be sent", UTILS_LOCATION);
        std::string part = text.substr(pos, length);
        const bool last = pos + length >= text.size();
        if (respectLines && !last && part.back() != '\n') {
            size_t lineEnd = part.rfind('\n');
            if (lineEnd != std::string::npos)
                part.resize(lineEnd + 1);
        }
        parts.push_back(part);
        pos += part.size();
    }
    return parts;
}

U_Sms MakeSms(const std::string& text, const std::string& number) {
    U_Sms sms{};
    if (text.size() >= sizeof sms.msg)
        throw UtilsCpp::SystemException("SMS part does not fit its record", EWBUF2SHORT);
    std::memcpy(sms.msg, text.data(), text.size());
    std::memcpy(sms.number, number.data(), number.size());
    return sms;
}

} // namespace

void ModemDeviceGPRS::SendSMS(const std::string& text, const std::string& number, const std::string& charset,
                              SmsSendMode mode) {
    if (text.empty() || charset.empty() || mode < NO_CUT || mode > CUT_RESPECTING_LINES)
        throw UtilsCpp::InvalidArgumentException("SMS text, charset or mode invalid", UTILS_LOCATION);
    if (number.size() >= sizeof(U_Sms::number))
        throw UtilsCpp::InvalidArgumentException("SMS number too long", UTILS_LOCATION);
    if (mode == NO_CUT) {
        DoSendSMS(MakeSms(ToSingleByte(text, charset, sizeof(U_Sms::msg)), number));
        return;
    }
    const std::string whole = ToSingleByte(text, charset, text.size() + 1);
    for (const std::string& part : CutText(whole, mode == CUT_RESPECTING_LINES))
        DoSendSMS(MakeSms(part, number));
}

void ModemDeviceGPRS::DoSendSMS(const U_Sms& sms) {
    const size_t length = strnlen(sms.msg, sizeof sms.msg);
    if (length > U_SMS_MSG_MAX_SIZE)
        throw UtilsCpp::InvalidArgumentException("SMS message is longer than 160 characters.");
    U_LogDebug(m_logModule, "Sending SMS (size = %zu)...\n", length);
    char pdu[kPduSize + 1] = {};
    unsigned septets = 0;
    int ret = U_SmsEncodePdu(&sms, pdu, sizeof pdu, &septets);
    if (ret == EWOVERFLOW || septets > U_SMS_MSG_MAX_SIZE)
        throw UtilsCpp::InvalidArgumentException(
            "SMS message converted in 7bits alphabet is longer than 160 characters.");
    if (ret != 0)
        throw UtilsCpp::SystemException("U_SmsEncodePdu failed", ret);
    const size_t hexLength = std::strlen(pdu);
    const std::string cmgs = "AT+CMGS=" + std::to_string(hexLength / 2 - 1);
    AtCommandResult result;
    SendAtCommandWaitingFor(cmgs + "\r", 511, GetDefaultTimeout(), result, ">", false);
    if (!result.success)
        throw AtCommandException::OnCommand(cmgs, result.error);
    std::string body(pdu, hexLength);
    body += '\x1A';
    m_serialPort.WriteTimed(body.data(), static_cast<unsigned>(body.size()), 1000);
    GetResponse(511, std::max(GetSmsTimeout(), 15000u), result, {}, "AT+CMGS=", false);
    if (!result.success)
        throw AtCommandException::OnCommand("AT+CMGS=", result.error);
    U_LogDebug(m_logModule, "... SMS sent (%d septets)\n", static_cast<int>(septets));
}

std::vector<IncomingSms> ModemDeviceGPRS::GetIncomingSMS(const std::string& charset) {
    if (charset.empty())
        throw UtilsCpp::InvalidArgumentException("empty charset", UTILS_LOCATION);
    std::vector<IncomingSms> received;
    std::vector<std::string> handedOver;
    // The messages already read come first, being older: a listing marks what it lists read, so
    // these are messages that a listing too long to be read whole, or a stop before the deletion,
    // kept from being handed over.
    ListSms("AT+CMGL=1\r", charset, received, handedOver);
    ListSms("AT+CMGL=0\r", charset, received, handedOver);
    // Only what is handed over goes: nothing the caller never saw is deleted.
    DeleteReadSms(handedOver);
    return received;
}

void ModemDeviceGPRS::ListSms(const char* command, const std::string& charset, std::vector<IncomingSms>& messages,
                              std::vector<std::string>& indexes) {
    AtCommandResult result;
    std::string answer = SendAtCommand(command, kSmsListingRoom, GetDefaultTimeout(), result, false);
    if (!result.success && result.error != EWBUF2SHORT)
        return;
    if (!result.success) {
        // A message cut at the end of what was read stays for the next check, marked read.
        answer.resize(answer.rfind('\n') == std::string::npos ? 0 : answer.rfind('\n') + 1);
        U_LogNotice(m_logModule, "[%s] SMS listing longer than %u bytes: the rest is read at the next check\n",
                    "GetIncomingSMS", kSmsListingRoom);
    }
    ExtractListing(answer, charset, messages, &indexes);
}

std::vector<IncomingSms> ModemDeviceGPRS::ExtractIncomingSmsPDU(const std::string& answer, const std::string& charset) {
    std::vector<IncomingSms> messages;
    ExtractListing(answer, charset, messages, nullptr);
    return messages;
}

void ModemDeviceGPRS::ExtractListing(const std::string& answer, const std::string& charset,
                                     std::vector<IncomingSms>& messages, std::vector<std::string>* indexes) {
    std::vector<std::string> lines;
    for (const std::string& line : AtAnswer::SplitFields(answer, '\n'))
        lines.push_back(AtAnswer::Trim(line));
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
        if (lines[i].rfind(kCmglPrefix, 0) != 0 || lines[i + 1].rfind(kCmglPrefix, 0) == 0)
            continue;
        const std::string& header = lines[i];
        const std::string& pdu = lines[++i];
        // Read whole, a message counts as handed over even when it cannot be decoded: it would
        // only fail again.
        const std::string index = StorageIndex(header);
        if (indexes != nullptr && !index.empty())
            indexes->push_back(index);
        U_Sms sms{};
        int ret = pdu.empty() ? EWMALFORMED : U_SmsDecodePdu(pdu.c_str(), &sms);
        if (ret != 0) {
            U_ASSERT_MSG("[%s] U_SmsDecodePdu (ret = %d)", "ExtractIncomingSmsPDU", ret);
            continue;
        }
        IncomingSms message{sms.number, sms.date, sms.msg};
        if (IsUtf8(charset)) {
            char utf8[kUtf8TextSize] = {};
            ret = U_CharsetIsoLatin9ToUtf8(sms.msg, utf8, sizeof utf8);
            if (ret != 0)
                U_ASSERT_MSG("[%s] U_CharsetIsoLatin9ToUtf8 (ret = %d)", "ExtractIncomingSmsPDU", ret);
            message.text = utf8;
        }
        messages.push_back(std::move(message));
    }
}

std::string ModemDeviceGPRS::StorageIndex(const std::string& header) {
    const size_t comma = header.find(',', kCmglPrefix.size());
    if (header.rfind(kCmglPrefix, 0) != 0 || comma == std::string::npos)
        return {};
    const std::string index = AtAnswer::Trim(header.substr(kCmglPrefix.size(), comma - kCmglPrefix.size()));
    if (index.empty() || index.size() > 11 || !AtAnswer::ParseUnsigned(index, 0xFFFFFFFFu))
        return {};
    return index;
}

void ModemDeviceGPRS::DeleteReadSms(const std::vector<std::string>& indexes) {
    for (const std::string& index : indexes) {
        AtCommandResult deleted;
        const std::string tmp =
            AtAnswer::Trim(SendAtCommand("AT+CMGD=" + index + "\r", 255, GetDefaultTimeout(), deleted, false));
        const bool ok = tmp.size() >= 2 && tmp.compare(tmp.size() - 2, 2, "OK") == 0;
        if (!ok)
            U_ASSERT_MSG("%s failed", "EndsWith(tmp, \"OK\")");
        U_LogDebug(m_logModule, "[%s] SMS %s %ssupprimé\n", "DeleteReadSms", index.c_str(), ok ? "" : "non ");
    }
}

std::vector<Ring> ModemDeviceGPRS::ExtractRings(const std::string& text) {
    std::vector<Ring> rings;
    size_t pos = 0;
    for (;;) {
        const size_t ring = text.find("+CRING: ", pos);
        if (ring == std::string::npos)
            break;
        const size_t ringEnd = text.find('\r', ring);
        if (ringEnd == std::string::npos) {
            U_ASSERT_MSG("[%s] *** Buffer incomplet sur le RING ***", "ExtractAndSignalRings");
            break;
        }
        const size_t clip = text.find("+CLIP: ", ringEnd);
        if (clip == std::string::npos) {
            U_ASSERT_MSG("[%s] *** Buffer incomplet : pas de +CLIP. Pas de présentation du numéro ? ***",
                         "ExtractAndSignalRings");
            rings.push_back(Ring{{}, static_cast<int32_t>(std::time(nullptr)), 1});
            pos = ringEnd + 1;
            continue;
        }
        if (clip != ringEnd + 4)
            U_ASSERT_MSG("[%s] *** +CLIP décalé par rapport au RING : %lu vs %lu ***", "ExtractAndSignalRings",
                         static_cast<unsigned long>(clip), static_cast<unsigned long>(ringEnd + 4));
        const size_t clipEnd = text.find('\r', clip);
        if (clipEnd == std::string::npos) {
            U_ASSERT_MSG("[%s] *** Buffer incomplet sur le +CLIP ***", "ExtractAndSignalRings");
            break;
        }
        std::string line = text.substr(clip + 7, clipEnd - clip - 7);
        std::string number = AtAnswer::Unquote(AtAnswer::Trim(AtAnswer::SplitFields(line).front()));
        rings.push_back(Ring{number, static_cast<int32_t>(std::time(nullptr)), 1});
        pos = clipEnd + 1;
    }
    return rings;
}

void ModemDeviceGPRS::ExtractAndSignalRings(const std::string& text) {
    if (m_ringSignal.empty() || text.find("+CRING: ") == std::string::npos)
        return;
    for (const Ring& ring : ExtractRings(text))
        m_ringSignal(ring);
}

} // namespace ModemManagerMod
