// The column helpers shared by the device records' V1 lines: each device is one line of
// ";"-separated texts, handed to its reader as a JSON array of the columns after the key. Texts
// that would split or end a line are refused where they enter and replaced where they leave.
//
// Stateless free functions; any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace UtilsCpp {
class JsonVal;
}

namespace platform {

class FtpConnection;

namespace v1 {

// Notice level of the connection status log, where every refusal of a V1 line goes.
constexpr int kNotice = 5;

// Appends the text to the connection's status log at notice level; nothing without one.
void logOn(const std::shared_ptr<FtpConnection>& connection, const std::string& text);
// The text with every ";" and control character turned into "_", so it stays one column.
std::string oneColumn(std::string text);
// Whether the text holds no ";" and no control character.
bool isOneColumn(const std::string& text);
// "Invalid value for <section>_<key> (<text>)."
std::string badValue(const std::string& section, const std::string& key, const std::string& text);
// Column n (from 1) of the line; std::out_of_range past its end.
std::string column(const UtilsCpp::JsonVal& columns, uint32_t n);
// The number of a column within [low, high]: `def` for an empty or unreadable text unless
// `strict`; UtilsCpp::InvalidArgumentException (badValue) for a refused or out-of-range one.
long long numberIn(const std::string& section, const std::string& text, const std::string& key, long long def,
                   const std::shared_ptr<FtpConnection>& connection, bool strict, long long low, long long high);

} // namespace v1

} // namespace platform
