// Settings files, REST and MQTT bodies reach the JSON parser from outside. Whatever the bytes,
// it must not read past the text, overflow its stack or trip the sanitizers: every text is parsed
// from a heap copy of exactly its size, so that a read past its end meets the sanitizer rather
// than a terminator. Text in memory and a stream must give the same outcome; and a parsed tree
// written out, compact or indented, and parsed again must give the same tree, whose text no
// further writing changes.
#include "foundation/json/JsonVal.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>

using UtilsCpp::JsonParseException;
using UtilsCpp::JsonVal;

namespace {

[[noreturn]] void Fail(const char* what, const std::string& detail) {
    fprintf(stderr, "JSON round trip: %s\n%s\n", what, detail.c_str());
    abort();
}

// `b` was parsed from the text written for `a`: reals come back as the same double (an integral
// one as an integer), infinities and NaN as null; all else is unchanged.
bool SameTree(const JsonVal* a, const JsonVal* b) {
    if (a == nullptr || b == nullptr)
        return false; // parsed trees hold no empty pointers
    switch (a->m_type) {
    case JsonVal::TYPE_NULL:
        return b->m_type == JsonVal::TYPE_NULL;
    case JsonVal::TYPE_BOOL:
        return b->m_type == JsonVal::TYPE_BOOL && b->m_bool == a->m_bool;
    case JsonVal::TYPE_NUMBER:
        return b->m_type == JsonVal::TYPE_NUMBER && b->m_number == a->m_number && b->m_double == a->m_double;
    case JsonVal::TYPE_DOUBLE: {
        if (!std::isfinite(a->m_double))
            return b->m_type == JsonVal::TYPE_NULL;
        return (b->m_type == JsonVal::TYPE_DOUBLE || b->m_type == JsonVal::TYPE_NUMBER) && b->m_double == a->m_double;
    }
    case JsonVal::TYPE_STRING:
        return b->m_type == JsonVal::TYPE_STRING && b->m_text == a->m_text;
    case JsonVal::TYPE_OBJECT: {
        if (b->m_type != JsonVal::TYPE_OBJECT || b->m_attribs.size() != a->m_attribs.size())
            return false;
        for (auto ia = a->m_attribs.begin(), ib = b->m_attribs.begin(); ia != a->m_attribs.end(); ++ia, ++ib)
            if (ia->first != ib->first || !SameTree(ia->second.get(), ib->second.get()))
                return false;
        return true;
    }
    case JsonVal::TYPE_ARRAY: {
        if (b->m_type != JsonVal::TYPE_ARRAY || b->m_items.size() != a->m_items.size())
            return false;
        for (size_t i = 0; i < a->m_items.size(); ++i)
            if (!SameTree(a->m_items[i].get(), b->m_items[i].get()))
                return false;
        return true;
    }
    default:
        return false;
    }
}

// The compact text of the parse, or "!" and the error message.
std::string Outcome(JsonVal& v, const std::string& error) {
    return error.empty() ? v.toJson(0) : "!" + error;
}

// Parses `text` from a heap copy of exactly its size.
void ParseExact(JsonVal& v, const std::string& text) {
    std::unique_ptr<char[]> copy(new char[text.size()]);
    memcpy(copy.get(), text.data(), text.size());
    v.parse(std::string_view(copy.get(), text.size()));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);

    JsonVal first;
    std::string error;
    try {
        ParseExact(first, input);
    } catch (const JsonParseException& e) {
        error = e.what();
    }

    JsonVal fromStream;
    std::string streamError;
    std::istringstream in(input);
    try {
        fromStream.parse(in);
    } catch (const JsonParseException& e) {
        streamError = e.what();
    }
    if (Outcome(first, error) != Outcome(fromStream, streamError))
        Fail("text and stream disagree", input);
    if (!error.empty())
        return 0;

    // A scalar needs a byte after it: the newline that ends a file.
    const std::string compact = first.toJson(0);
    JsonVal second;
    try {
        ParseExact(second, compact + "\n");
    } catch (const JsonParseException& e) {
        Fail(e.what(), compact);
    }
    if (!SameTree(&first, &second))
        Fail("different tree", compact);
    // The text itself is stable from the second writing on (a real -0 is first written "-0",
    // which reads back as the integer 0).
    const std::string again = second.toJson(0);
    JsonVal third;
    ParseExact(third, again + "\n");
    if (third.toJson(0) != again)
        Fail("different text", again);

    JsonVal indented;
    const std::string pretty = first.toJson(1);
    try {
        ParseExact(indented, pretty + "\n");
    } catch (const JsonParseException& e) {
        Fail(e.what(), pretty);
    }
    if (!SameTree(&first, &indented) || indented.toJson(0) != again)
        Fail("indented text reads back differently", pretty);
    return 0;
}
