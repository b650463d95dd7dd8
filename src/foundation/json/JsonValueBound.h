// The parse of JSON text from outside with a bound on its values: every scalar, object and array
// counts, the outer value too, and the value past the bound is refused as soon as it shows,
// before the document is built, so that a text cannot make a document larger than its reader
// can use. The parse is JsonVal::parse otherwise (it fills the value in place).
#pragma once

#include "foundation/json/JsonVal.h"

#include <cstdint>
#include <string_view>

namespace UtilsCpp {

// More values than the bound allows; a JsonParseException, so that readers that refuse bad JSON
// refuse it too.
class JsonTooManyValuesException : public JsonParseException {
public:
    using JsonParseException::JsonParseException;
};

// Parses one value from the start of the text into `value` with at most `maxValues` values:
// JsonTooManyValuesException past them, JsonParseException on bad JSON.
void ParseWithValueBound(JsonVal& value, std::string_view text, uint32_t maxValues);

} // namespace UtilsCpp
