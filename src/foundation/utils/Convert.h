// Conversions of short texts: booleans and hexadecimal byte texts.
//
// Texts are bytes in the "C" locale. The conversions report through an `err` out argument
// (0 or a base-library status) rather than by throwing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace UtilsCpp {

// Process-wide constants, created before main. TrueString and FalseString are what a boolean is
// written as; EmptyString is what a converter hands back by reference for a value it has no text
// for.
extern const std::string TrueString;  // "true"
extern const std::string FalseString; // "false"
extern const std::string EmptyString; // ""

// Reads a boolean: first as a number ("0" false, "1" true, leading blanks skipped), then, from
// where that stopped, as the words "true" or "false" (exact lower case). What follows the value
// is ignored. On failure (an empty text or anything else) the result is false and `err` (may be
// null) gets EWINVAL; on success it gets 0.
bool StringToBool(const std::string& str, int* err = nullptr);

// The common base of the text converters; it has no operation of its own and is not deleted
// through.
class TypeConverter {
protected:
    TypeConverter() = default;
    ~TypeConverter() = default;
};

// The converter of the string data sources.
class StringConverterEx : public TypeConverter {
public:
    virtual ~StringConverterEx() = default;

    // Decodes the hexadecimal text `str` (of `len` characters) into at most len / 2 bytes with
    // U_HexaStrToBinBuffer; `err` gets its status. On success `value` holds exactly the decoded
    // bytes, on failure it is left unchanged.
    void From(std::vector<uint8_t>& value, const char* str, unsigned len, int* err) const;
};

} // namespace UtilsCpp
