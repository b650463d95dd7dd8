// The lines of the previous generation's semicolon-separated acquisition file ("V1" DAQ file) as
// the line-based settings records (modem, Ethernet interfaces, serial lines) see them: the device
// configuration splits each line at ";" and hands a record the JSON array of its value texts,
// the type column left out; a record writes its own line back.
//
// A value must never carry the separator or a line end: written back as it stands, it would add
// a column or a line that the server, or this program on the next exchange, reads as another
// setting. No state; any thread.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace UtilsCpp {
class JsonVal;
}

namespace platform {

// The texts of the first `count` items of the line's array (an empty text for a null item).
// False, with `texts` untouched, for an empty pointer or fewer items: a short line.
bool V1LineTexts(const std::shared_ptr<UtilsCpp::JsonVal>& values, size_t count, std::vector<std::string>& texts);

// True when the text holds no ";", CR or LF.
bool IsV1LineText(std::string_view text);

// The text with every ";", CR and LF left out, for the writers: a record that never went
// through its checks still writes exactly one line of its own columns.
std::string V1LineValue(std::string_view text);

} // namespace platform
