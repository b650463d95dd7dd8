// What the charger driver's uevent file holds reaches the supply-state parser: whatever the
// bytes, it never reads past the text, and its answer is the one the file's lines give: no line
// holding "POWER_SUPPLY_ONLINE=" is the no-state error; a first such line whose first word does
// not begin with it is the malformed-data error naming that word; otherwise the supply is online
// unless the character after the key is "0". Another character there is asserted against, once,
// as the board's check has it: the file is the board's own driver's, which gives "0" or "1" only,
// so that assertion is expected exactly then; any other assertion is a finding.
#include "../FuzzQuiet.h"
#include "app/PowerSupplyState.h"

#include "foundation/utils/Exceptions.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>

namespace {

enum class Outcome { ONLINE, OFFLINE, NO_STATE, MALFORMED };

const char* Name(Outcome outcome) {
    switch (outcome) {
    case Outcome::ONLINE:
        return "online";
    case Outcome::OFFLINE:
        return "offline";
    case Outcome::NO_STATE:
        return "no state";
    case Outcome::MALFORMED:
        return "malformed";
    }
    return "?";
}

// The longest word the parser looks at, and the code of the no-state error.
constexpr size_t kWordMax = 127;
constexpr int kNoStateLineCode = 84001;

// What the file's lines say, read apart from the parser: the lines one by one, the first word of
// the first line that holds the key, the character after the key.
Outcome Expected(const std::string& text, std::string& word) {
    const std::string key = Tolm2Fw::kPowerSupplyOnlinePrefix;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.find(key) == std::string::npos)
            continue;
        std::istringstream words(line);
        words >> word;
        word = word.substr(0, kWordMax);
        if (word.compare(0, key.size(), key) != 0)
            return Outcome::MALFORMED;
        return word.size() > key.size() && word[key.size()] == '0' ? Outcome::OFFLINE : Outcome::ONLINE;
    }
    return Outcome::NO_STATE;
}

[[noreturn]] void Fail(Outcome expected, Outcome got, const std::string& detail) {
    fprintf(stderr, "supply state: expected %s, got %s%s%s\n", Name(expected), Name(got), detail.empty() ? "" : ": ",
            detail.c_str());
    abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The board's own check of a state its driver never gives, counted below.
    tolmfuzz::Quieten(false, {{"ParsePowerSupplyState", "PowerSupplyState.cpp"}});
    // An exact-size copy on the heap: a read past the text is seen, never met by a terminator.
    std::unique_ptr<char[]> bytes(new char[size]);
    if (size > 0)
        std::copy(data, data + size, bytes.get());
    const std::string_view text(bytes.get(), size);

    std::string word;
    const Outcome expected = Expected(std::string(text), word);
    Outcome got;
    std::string message;
    try {
        got = Tolm2Fw::ParsePowerSupplyState(text) ? Outcome::ONLINE : Outcome::OFFLINE;
    } catch (const UtilsCpp::SystemException& e) {
        got = Outcome::NO_STATE;
        message = e.what();
        if (e.GetCode() != kNoStateLineCode)
            Fail(expected, got, "code " + std::to_string(e.GetCode()));
    } catch (const UtilsCpp::MalformedDataException& e) {
        got = Outcome::MALFORMED;
        message = e.what();
    }
    if (got != expected)
        Fail(expected, got, message);
    const std::string key = Tolm2Fw::kPowerSupplyOnlinePrefix;
    const bool oddState = (got == Outcome::ONLINE || got == Outcome::OFFLINE) &&
                          (word.size() <= key.size() || (word[key.size()] != '0' && word[key.size()] != '1'));
    if (tolmfuzz::AllowedAssertions() != (oddState ? 1 : 0))
        Fail(expected, got, std::to_string(tolmfuzz::AllowedAssertions()) + " assertions for the word " + word);
    // The message is a C text: it ends at a NUL of the word.
    const std::string named = ("Malformed data from pf1550-charger : " + word).c_str();
    if (got == Outcome::MALFORMED && message.find(named) == std::string::npos)
        Fail(expected, got, "the message does not name the word: " + message);
    return 0;
}
