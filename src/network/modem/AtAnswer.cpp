#include "network/modem/AtAnswer.h"

#include <algorithm>
#include <cstdlib>

namespace ModemManagerMod::AtAnswer {

namespace {

constexpr std::string_view kOk = "OK\r\n";
constexpr std::string_view kError = "ERROR\r\n";
constexpr std::string_view kCme = "+CME ERROR:";
constexpr std::string_view kCms = "+CMS ERROR:";
constexpr size_t kErrorWordMax = 11;

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

// The number after an error prefix at `pos`.
FinalResult ErrorAt(std::string_view text, size_t pos) {
    FinalResult result{true, false, -1, false};
    size_t i = pos + kCme.size();
    while (i < text.size() && IsBlank(text[i]))
        ++i;
    size_t end = i;
    while (end < text.size() && !IsBlank(text[end]) && end - i < kErrorWordMax)
        ++end;
    // A word not yet ended by a blank may go on in the next burst: not an end yet.
    const bool lineEnded = text.find('\n', pos + kCme.size()) != std::string_view::npos;
    if (end == i) {
        result.noNumber = true;
        result.found = lineEnded;
        return result;
    }
    if (end == text.size() && !lineEnded) {
        result.found = false;
        return result;
    }
    if (auto value = ParseSigned(text.substr(i, end - i)))
        result.error = *value;
    return result;
}

} // namespace

FinalResult FindFinalResult(std::string_view text, std::string_view waitingFor) {
    if (text.find(kOk) != std::string_view::npos ||
        (!waitingFor.empty() && text.find(waitingFor) != std::string_view::npos))
        return {true, true, -1, false};
    size_t pos = text.find(kCme);
    if (pos == std::string_view::npos)
        pos = text.find(kCms);
    if (pos != std::string_view::npos)
        return ErrorAt(text, pos);
    if (text.find(kError) != std::string_view::npos)
        return {true, false, -1, false};
    return {};
}

size_t TailStart(size_t collected, size_t burst, size_t waitingForSize) {
    const size_t longest = std::max({kOk.size(), kError.size(), kCme.size(), waitingForSize});
    // An error number may follow its prefix in the next burst: keep the prefix and its word.
    const size_t back = longest - 1 + kErrorWordMax + 2;
    const size_t start = collected - std::min(collected, burst);
    return start - std::min(start, back);
}

std::string Trim(std::string_view text) {
    size_t b = 0, e = text.size();
    while (b < e && IsBlank(text[b]))
        ++b;
    while (e > b && IsBlank(text[e - 1]))
        --e;
    return std::string(text.substr(b, e - b));
}

std::string CleanResponse(std::string_view answer, std::string_view command) {
    std::string_view text = answer;
    if (!command.empty()) {
        size_t echo = text.find(command);
        if (echo != std::string_view::npos)
            text.remove_prefix(echo + command.size());
    }
    size_t cut = text.find(kOk);
    if (cut == std::string_view::npos)
        cut = text.find(kCme);
    if (cut == std::string_view::npos)
        cut = text.find(kError);
    if (cut != std::string_view::npos)
        text = text.substr(0, cut);
    return Trim(text);
}

std::string ExtractExpectedResponse(std::string_view answer, std::string_view prefix, bool skipPrefix) {
    if (prefix.size() < 2 || prefix.substr(prefix.size() - 2) != ": ")
        return {};
    size_t pos = answer.find(prefix);
    if (pos == std::string_view::npos)
        return {};
    size_t from = skipPrefix ? pos + prefix.size() : pos;
    size_t end = answer.find('\r', pos + prefix.size());
    if (end == std::string_view::npos)
        end = answer.size();
    return std::string(answer.substr(from, end - from));
}

std::vector<std::string> SplitFields(std::string_view text, char separator) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        size_t comma = text.find(separator, start);
        if (comma == std::string_view::npos) {
            fields.emplace_back(text.substr(start));
            return fields;
        }
        fields.emplace_back(text.substr(start, comma - start));
        start = comma + 1;
    }
}

std::string Unquote(std::string_view text) {
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
        return std::string(text.substr(1, text.size() - 2));
    return std::string(text);
}

std::optional<uint32_t> ParseUnsigned(std::string_view text, uint32_t max) {
    std::string t = Trim(text);
    if (t.empty() || t.size() > 10 || !std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    unsigned long long value = std::strtoull(t.c_str(), nullptr, 10);
    if (value > max)
        return std::nullopt;
    return static_cast<uint32_t>(value);
}

std::optional<int32_t> ParseSigned(std::string_view text) {
    std::string t = Trim(text);
    bool negative = !t.empty() && t[0] == '-';
    auto magnitude = ParseUnsigned(negative ? std::string_view(t).substr(1) : std::string_view(t), 2147483647u);
    if (!magnitude)
        return std::nullopt;
    return negative ? -static_cast<int32_t>(*magnitude) : static_cast<int32_t>(*magnitude);
}

std::string CommandForLog(std::string_view command) {
    std::string text = Trim(command);
    if (text.rfind("AT+CPIN=", 0) != 0)
        return text;
    bool quoted = false;
    for (size_t i = 8; i < text.size(); ++i) {
        if (text[i] == '"')
            quoted = !quoted;
        else if (quoted || text[i] != ',')
            text[i] = '*';
    }
    return text;
}

std::string AnswerForLog(std::string_view command, std::string_view answer) {
    static constexpr std::string_view kSmsMarks[] = {"+CMGL:", "+CMGR:", "+CMT:", "+CDS:"};
    bool sms = command.rfind("AT+CMGL", 0) == 0 || command.rfind("AT+CMGR", 0) == 0 || command.rfind("AT+CMGS", 0) == 0;
    for (std::string_view mark : kSmsMarks)
        sms = sms || answer.find(mark) != std::string_view::npos;
    if (!sms) {
        std::string text = Trim(answer);
        // The echo of a PIN command carries the PIN.
        const std::string echoed = Trim(command);
        if (echoed.rfind("AT+CPIN=", 0) == 0) {
            const std::string masked = CommandForLog(command);
            for (size_t pos = text.find(echoed); pos != std::string::npos; pos = text.find(echoed, pos + masked.size()))
                text.replace(pos, echoed.size(), masked);
        }
        return text;
    }
    return "<" + std::to_string(answer.size()) + " bytes of SMS>";
}

} // namespace ModemManagerMod::AtAnswer
