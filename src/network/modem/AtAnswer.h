// Pure readers of AT-command answers: the final result codes, the cleaning of an answer, the one
// line that begins with a prefix, comma-separated fields, and the texts that may reach a log.
//
// No I/O and no state; any thread. The AT channel (ModemDevice) feeds them what the port read;
// the drivers feed them the cleaned answers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ModemManagerMod::AtAnswer {

// How an answer ended, as its final result code or the awaited text says.
struct FinalResult {
    bool found = false;    // an end was seen
    bool success = false;  // "OK\r\n" or the awaited text
    int error = -1;        // the number of "+CME ERROR:" / "+CMS ERROR:"; -1 for "ERROR\r\n" or no number
    bool noNumber = false; // a "+CME ERROR:" / "+CMS ERROR:" without a word after it
};

// The end of an answer in `text`: "OK\r\n" or `waitingFor` (non-empty), else "+CME ERROR:", else
// "+CMS ERROR:", else "ERROR\r\n". The error number is the first blank-delimited word after the
// prefix (at most 11 characters), read in decimal; -1 when it is not a number.
FinalResult FindFinalResult(std::string_view text, std::string_view waitingFor);

// Where to start looking for the end in an answer of `collected` bytes whose last burst was
// `burst` bytes: the burst and, before it, one byte less than the longest final text, so that a
// result split across two bursts is still seen.
size_t TailStart(size_t collected, size_t burst, size_t waitingForSize);

// A successful answer without its echo (everything up to and including the first `command`),
// cut at the first "OK\r\n", else "+CME ERROR:", else "ERROR\r\n", trimmed.
std::string CleanResponse(std::string_view answer, std::string_view command);

// The line of `answer` that begins with `prefix` (non-empty, ending with ": "), from the prefix or
// from just after it, up to the next "\r" or the end; empty when absent. An unfit prefix gives "".
std::string ExtractExpectedResponse(std::string_view answer, std::string_view prefix, bool skipPrefix);

// The text split at every comma (an empty text gives one empty field).
std::vector<std::string> SplitFields(std::string_view text, char separator = ',');
// The text without one pair of enclosing double quotes.
std::string Unquote(std::string_view text);
std::string Trim(std::string_view text);
// A decimal number 0..max of the whole (trimmed) text; nothing otherwise.
std::optional<uint32_t> ParseUnsigned(std::string_view text, uint32_t max);
std::optional<int32_t> ParseSigned(std::string_view text);

// The command as it may be logged: trimmed, with every quoted value of an "AT+CPIN=" command (a
// PIN, a PUK) replaced by as many asterisks.
std::string CommandForLog(std::string_view command);
// The answer as it may be logged: trimmed, or only its length when it carries an SMS (a listing,
// a read, an unsolicited delivery, the answer to a send), whose body and PDU never reach a log;
// the echo of a PIN command masked as CommandForLog masks it.
std::string AnswerForLog(std::string_view command, std::string_view answer);

} // namespace ModemManagerMod::AtAnswer
