#include "foundation/json/JsonVal.h"
#include "foundation/json/JsonValueBound.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

namespace json_parse_test {

using UtilsCpp::JsonParseException;
using UtilsCpp::JsonVal;

namespace {

// The outcome of one parse: the compact text of the value, or "!" and the error message.
std::string ParseText(const std::string& text) {
    JsonVal v;
    try {
        v.parse(text);
    } catch (const JsonParseException& e) {
        return std::string("!") + e.what();
    }
    return v.toJson(0);
}

std::string ParseStream(const std::string& text) {
    std::istringstream in(text);
    JsonVal v;
    try {
        v.parse(in);
    } catch (const JsonParseException& e) {
        return std::string("!") + e.what();
    }
    return v.toJson(0);
}

const std::string kEnd2(const char* c1c2) {
    return std::string("!Erreur syntaxe : '") + c1c2[0] + "' ou '" + c1c2[1] + "'  attendus / \xFF found.";
}

std::string Found2(const char* c1c2, char x) {
    return std::string("!Erreur syntaxe : '") + c1c2[0] + "' ou '" + c1c2[1] + "' attendus / " + x + " found";
}

const std::string kPremature = "!Erreur syntaxe : fin prématurée lecture valeur";
const std::string kValueDue = "!Erreur syntaxe : valeur attendue";
const std::string kNotNumber = "!Erreur syntaxe : nombre attendu";
const std::string kKeyDue = "!Erreur syntaxe : identifiant attendu";
const std::string kControl = "!Erreur syntaxe : Caracteres de controle dans une chaine";
const std::string kBadEscape = "!Caractere errone apres \\";

// Every case is run from text in memory and from a stream: both sources must agree.
TEST(JsonParseTest, DocumentsAndSyntaxErrors) {
    struct Case {
        std::string input;
        std::string outcome;
    };
    const Case cases[] = {
        // blanks, scalars and the byte that must end them
        {"", kPremature},
        {" \t\r\n", kPremature},
        // a whole document's scalar may end the input, as the writer writes it; inside an array
        // or an object it is cut short
        {"123", "123"},
        {"-7", "-7"},
        {"2.5", "2.5"},
        {"123\n", "123"},
        {"true", "true"},
        {"false", "false"},
        {"null", "null"},
        {"true ", "true"},
        {"[1", kPremature},
        {"[true", kPremature},
        {"{\"a\":[null", kPremature},
        {"false,", "false"},
        {"null]", "null"},
        {"\x01\x1f\x20 7\t", "7"},
        {std::string("\0 8 ", 4), "8"}, // the zero byte is a blank too
        {"]", kValueDue},
        {",", kValueDue},
        {"+1 ", kNotNumber},
        {".5 ", kNotNumber},
        {"True ", kNotNumber},
        {"nul ", kNotNumber},
        {"// c\n", kNotNumber},
        {"\xEF\xBB\xBF{}", kNotNumber},
        {"abc ", kNotNumber},
        // objects
        {"{}", "{}"},
        {"{ }  trailing text", "{}"},
        {"{'a':'b'}", "{\"a\":\"b\"}"},
        {"{ \"b\" : 1 , \"a\" : [ true , null , \"x\" ] }", "{\"a\":[true,null,\"x\"],\"b\":1}"},
        {"{\"k\":1,\"k\":2}", "{\"k\":2}"},
        {"{\"c\":1,\"a\":2,\"b\":3,\"a\":4,\"c\":5,\"a\":6}", "{\"a\":6,\"b\":3,\"c\":5}"},
        {"{\"it's\":1,'say \"hi\"':2}", "{\"it's\":1,\"say \\\"hi\\\"\":2}"},
        // keys take the escapes of strings; before any other byte a backslash makes it literal
        {"{\"a\\\"b\\n\\u00e9\\x\":1}", "{\"a\\\"b\\n\xC3\xA9x\":1}"},
        {"{\"\\u0001\":1}", "{\"\\u0001\":1}"},
        {"{\"\\ud83d\":1}", "{\"\":1}"},
        {"{\"\\ud83d\\ude00\\u00e9\":1}", "{\"\xF0\x9F\x98\x80\xC3\xA9\":1}"},
        // a "u" without four digits after it is a literal byte, and so are the bytes after it
        {"{\"\\u12g4\":1}", "{\"u12g4\":1}"},
        {"{'\\u1'}", "!Erreur syntaxe : ':' attendu"},
        {"{'\\u00", kKeyDue},
        {"{\"a\\\t\":1}", kKeyDue},
        {"{\"\xC3\xA9\":\"\xFF\"}", "{\"\xC3\xA9\":\"\xFF\"}"},
        {"{a:1}", Found2("\"'", 'a')},
        {"{", kEnd2("\"'")},
        {"{\"a\"", "!Erreur syntaxe : ':' attendu"},
        {"{\"a\" 1}", "!Erreur syntaxe : ':' attendu"},
        {"{\"a\":", kPremature},
        {"{\"a\":}", kValueDue},
        {"{\"a\":1", kPremature},
        {"{\"a\":1 ", kEnd2(",}")},
        {"{\"a\":1 \"b\":2}", Found2(",}", '"')},
        {"{\"a\":1,}", Found2("\"'", '}')},
        {"{\"a", kKeyDue},
        {"{\"a\tb\":1}", kKeyDue},
        {"{\"a\\", kKeyDue},
        // arrays
        {"[]", "[]"},
        {"[ ]", "[]"},
        {"[1,2]", "[1,2]"},
        {"[1,]", kValueDue},
        {"[1 2]", Found2(",]", '2')},
        {"[1 ", kEnd2(",]")},
        {"[", kPremature},
        {"[[],[[]],{}]", "[[],[[]],{}]"},
        // strings
        {"\"a\\/b\"", "\"a/b\""},
        {"'it''", "\"it\""},
        {"\"\\\"\\'\\\\\\b\\f\\n\\r\\t\"", "\"\\\"'\\\\\\b\\f\\n\\r\\t\""},
        {"\"a\tb\"", kControl},
        {"\"abc", kControl},
        {"\"a\\x\"", kBadEscape},
        {"\"a\\", kBadEscape},
        // "u" escapes are decoded to UTF-8, pairs included; the writer's own form reads back
        {"\"\\u0041\\u00e9\\u20AC\"", "\"A\xC3\xA9\xE2\x82\xAC\""},
        {"\"\\ud83d\\ude00\"", "\"\xF0\x9F\x98\x80\""},
        {"\"\\u0001\\u001f\"", "\"\\u0001\\u001f\""},
        // 0000 is the NUL byte, as the writer writes it
        {"\"a\\u0000b\"", std::string("\"a\\u0000b\"")},
        {"{\"\\u0000\":\"\\u0000\"}", "{\"\\u0000\":\"\\u0000\"}"},
        // four bytes that are not all hexadecimal digits and a lone surrogate add nothing
        {"\"x\\u12\"y\"", "\"x\""},    // the quote is one of the four bytes
        {"\"\\u\\\\\\\\z\"", "\"z\""}, // and so are backslashes
        {"\"\\u12g4\"", "\"\""},
        {"\"\\u12", "!Erreur syntaxe : '\"' attendu"},
        {"'\\u", "!Erreur syntaxe : ''' attendu"},
        {"\"\\ud83d\"", "\"\""},                               // high surrogate alone
        {"\"\\ud83d\\n\"", "\"\\n\""},                         // followed by another escape
        {"\"\\ud83d\\u0041\"", "\"A\""},                       // or by another character
        {"\"\\ud83d\\ud83d\\ude00\"", "\"\xF0\x9F\x98\x80\""}, // the second high one pairs
        {"\"\\ud83d\\x\"", kBadEscape},                        // a bad escape after it is refused
        {"\"\\ude00!\"", "\"!\""},                             // low surrogate alone
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("input: " + c.input);
        EXPECT_EQ(ParseText(c.input), c.outcome);
        EXPECT_EQ(ParseStream(c.input), c.outcome);
    }
}

// Strings and keys are scanned sixteen bytes at a time while sixteen remain: a quote, an escape
// or a control byte is found at every place of a block and of the tail after the last block, and
// a string cut short near the end of the input is refused, from memory as from a stream.
TEST(JsonParseTest, LongRunsStopAtEveryByteThatEndsThem) {
    struct Stop {
        std::string raw;    // written at the place in the input
        std::string parsed; // what it reads as; empty: the error below
        std::string error;
    };
    const Stop stops[] = {
        {"\"", "", ""}, // the quote itself: the run ends there
        {"\\n", "\n", ""},
        {"\\\\", "\\", ""},
        {"\\u00e9", "\xC3\xA9", ""},
        {"\\ud83d\\ude00", "\xF0\x9F\x98\x80", ""},
        {"'", "'", ""}, // the other quote is an ordinary byte
        {"\x7F\xFF", "\x7F\xFF", ""},
        {"\t", "", kControl},
        {std::string(1, '\0'), "", kControl},
        {"\x1F", "", kControl},
        {"\\x", "", kBadEscape},
    };
    const std::string filler = "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    for (const auto& stop : stops) {
        for (size_t before : {0, 1, 14, 15, 16, 17, 31, 32, 33, 47}) {
            for (size_t after : {0, 1, 15, 16, 17, 40}) {
                const std::string head = filler.substr(0, before);
                const std::string tail = filler.substr(filler.size() - after);
                const std::string input = "[\"" + head + stop.raw + tail + "\"]";
                SCOPED_TRACE("input: " + input);
                std::string expected;
                if (!stop.error.empty())
                    expected = stop.error;
                else if (stop.raw == "\"") // the string ends at the quote; the tail is no delimiter
                    expected = Found2(",]", after == 0 ? '"' : tail[0]);
                else
                    expected = JsonVal::toJsonString(head + stop.parsed + tail);
                if (stop.error.empty() && stop.raw != "\"")
                    expected = "[" + expected + "]";
                EXPECT_EQ(ParseText(input), expected);
                EXPECT_EQ(ParseStream(input), expected);

                // The same run as a key, single-quoted, where the double quote is a key byte.
                if (stop.raw == "\"" || stop.raw == "'" || !stop.error.empty())
                    continue;
                const std::string key = "{'" + head + stop.raw + tail + "':1}";
                SCOPED_TRACE("key: " + key);
                EXPECT_EQ(ParseText(key), "{" + JsonVal::toJsonString(head + stop.parsed + tail) + ":1}");
                EXPECT_EQ(ParseStream(key), "{" + JsonVal::toJsonString(head + stop.parsed + tail) + ":1}");
            }
        }
    }
    // Cut short at every length: never read past the end, always the unterminated string's error.
    const std::string whole = "\"" + filler + "\\n" + filler + "\"";
    for (size_t n = 1; n < whole.size(); ++n) {
        const std::string cut = whole.substr(0, n);
        SCOPED_TRACE("input: " + cut);
        const std::string expected = cut.back() == '\\' ? kBadEscape : kControl;
        EXPECT_EQ(ParseText(cut), expected);
        EXPECT_EQ(ParseText("{" + cut), kKeyDue);
    }
}

// Objects written in one order of keys that is not the sorted one, as a person or another program
// writes a list of records, each read with its keys sorted; a record whose keys differ in any way
// from the one before (another key, a key twice, one more or one less) is sorted on its own.
TEST(JsonParseTest, RecordsRepeatingOneOrderOfKeys) {
    const std::string record = "{\"name\":\"a\",\"register\":1,\"format\":\"f\",\"coef\":0.5}";
    const std::string sorted = "{\"coef\":0.5,\"format\":\"f\",\"name\":\"a\",\"register\":1}";
    struct Case {
        std::string input;
        std::string outcome;
    };
    const Case variants[] = {
        {record, sorted},
        {"{\"name\":\"a\",\"register\":1,\"formats\":\"f\",\"coef\":0.5}",
         "{\"coef\":0.5,\"formats\":\"f\",\"name\":\"a\",\"register\":1}"},
        {"{\"name\":\"a\",\"register\":1,\"name\":\"f\",\"coef\":0.5}", "{\"coef\":0.5,\"name\":\"f\",\"register\":1}"},
        {"{\"name\":\"a\",\"register\":1,\"format\":\"f\"}", "{\"format\":\"f\",\"name\":\"a\",\"register\":1}"},
        {"{\"name\":\"a\",\"register\":1,\"format\":\"f\",\"coef\":0.5,\"b\":2}",
         "{\"b\":2,\"coef\":0.5,\"format\":\"f\",\"name\":\"a\",\"register\":1}"},
        {"{\"register\":1,\"name\":\"a\",\"format\":\"f\",\"coef\":0.5}", sorted},
        {"{\"q\":1,\"p\":2,\"o\":3,\"n\":4,\"m\":5,\"l\":6,\"k\":7,\"j\":8,\"i\":9,\"h\":10,\"g\":11,\"f\":12,"
         "\"e\":13,\"d\":14,\"c\":15,\"b\":16,\"a\":17}",
         "{\"a\":17,\"b\":16,\"c\":15,\"d\":14,\"e\":13,\"f\":12,\"g\":11,\"h\":10,\"i\":9,\"j\":8,\"k\":7,\"l\":6,"
         "\"m\":5,\"n\":4,\"o\":3,\"p\":2,\"q\":1}"},
    };
    // Every variant between two runs of the record, and the record again after it.
    std::string input = "[";
    std::string expected = "[";
    for (const auto& v : variants) {
        for (const auto* part : {&record, &record, &v.input, &record}) {
            input += *part + ",";
            expected += (part == &record ? sorted : v.outcome) + ",";
        }
    }
    input.back() = ']';
    expected.back() = ']';
    EXPECT_EQ(ParseText(input), expected);
    EXPECT_EQ(ParseStream(input), expected);
}

TEST(JsonParseTest, NumberTokens) {
    struct Case {
        const char* token;
        int32_t kind;
        int64_t integer;
        double real; // NaN: not-a-number expected
    };
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {"7", 4, 7, 7},
        {"-7", 4, -7, -7},
        {"1.0", 4, 1, 1},
        {"-0", 4, 0, 0},
        {"007", 4, 7, 7},
        {"1.5", 5, 1, 1.5},
        {"-1.5", 5, -1, -1.5},
        {"1e3", 5, 1, 1000},
        {"2.5E-1", 5, 2, 0.25},
        {"12abc", 4, 12, 12},
        {"-", 4, 0, 0},
        {"--5", 4, 0, 0},
        {"0x10", 5, 0, 16},
        {"-0x1p3", 5, 0, -8},
        {"0x", 4, 0, 0},
        {"1e", 4, 1, 1},
        {"1.e2", 5, 1, 100},
        {"-inf", 5, 0, -inf},
        {"-Infinity", 5, 0, -inf},
        {"-nan", 5, 0, NAN},
        {"1e999", 5, 1, inf},
        {"123456789012345678", 4, 123456789012345678, 123456789012345678.0},
        {"9223372036854775807", 4, std::numeric_limits<int64_t>::max(), 9223372036854775807.0},
        {"-9223372036854775808", 4, std::numeric_limits<int64_t>::min(), -9223372036854775808.0},
        {"12345678901234567890", 5, std::numeric_limits<int64_t>::max(), 12345678901234567890.0},
        {"-12345678901234567890", 5, std::numeric_limits<int64_t>::min(), -12345678901234567890.0},
        {"48.8566123", 5, 48, 48.8566123},
        // reals whose integer part is read in the scan of the token, and those just past it
        {"-0.5", 5, 0, -0.5},
        {"0.1e5", 5, 0, 10000},
        {"3.0e0", 4, 3, 3},
        {"1.5x", 5, 1, 1.5},
        {"12.", 4, 12, 12},
        {"1.5e", 5, 1, 1.5},
        {"1.5e+", 5, 1, 1.5},
        {"-.5", 5, 0, -0.5},
        {"1.5e400", 5, 1, inf},
        {"2.5e-400", 5, 2, 0},
        {"-0.12345678901234567", 5, 0, -0.12345678901234567},
        {"123456789012345678.25", 4, 123456789012345678, 123456789012345678.0},
        {"999999999999999999.5", 4, 999999999999999999, 999999999999999999.0},
        {"1234567890123456789.5", 4, 1234567890123456789, 1234567890123456789.0},
        {"0.000000000000000000001", 5, 0, 1e-21},
        {"99999999999999999999.5", 5, std::numeric_limits<int64_t>::max(), 99999999999999999999.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.token);
        JsonVal v;
        v.parse(std::string(c.token) + " ");
        EXPECT_EQ(v.m_type, c.kind);
        EXPECT_EQ(v.m_text, c.token);
        EXPECT_EQ(v.m_number, c.integer);
        if (std::isnan(c.real)) {
            EXPECT_TRUE(std::isnan(v.m_double));
        } else {
            EXPECT_EQ(v.m_double, c.real);
        }
    }
    JsonVal t;
    t.parse("true ");
    EXPECT_EQ(t.m_type, JsonVal::TYPE_BOOL);
    EXPECT_TRUE(t.m_bool);
    EXPECT_EQ(t.m_number, 1);
    EXPECT_EQ(t.m_text, "true");
    t.parse("null ");
    EXPECT_EQ(t.m_type, JsonVal::TYPE_NULL);
    EXPECT_EQ(t.m_text, "null");
}

TEST(JsonParseTest, ParsingMergesIntoTheValueHeld) {
    JsonVal v;
    v.parse("{\"a\":1}");
    v.parse("{\"b\":2}");
    EXPECT_EQ(v.toJson(0), "{\"a\":1,\"b\":2}");
    v.parse("{\"a\":3}");
    EXPECT_EQ(v.toJson(0), "{\"a\":3,\"b\":2}");
    v.parse("{\"c\":4,\"a\":5,\"0\":6,\"a\":7}");
    EXPECT_EQ(v.toJson(0), "{\"0\":6,\"a\":7,\"b\":2,\"c\":4}");
    v.removeAttrib("0");
    v.removeAttrib("c");
    v.setAttribNumber("a", 3);

    JsonVal list;
    list.parse("[1]");
    list.parse("[2]");
    EXPECT_EQ(list.toJson(0), "[1,2]");

    // A scalar replaces the kind and its view only; the members come back with the object kind.
    v.parse("5 ");
    EXPECT_EQ(v.toJson(0), "5");
    v.parse("{}");
    EXPECT_EQ(v.toJson(0), "{\"a\":3,\"b\":2}");

    // A failed parse leaves what was filled.
    JsonVal partial;
    EXPECT_THROW(partial.parse("{\"x\":1,\"y\":[2,}"), JsonParseException);
    EXPECT_EQ(partial.m_type, JsonVal::TYPE_OBJECT);
    EXPECT_EQ(partial.getNumber("x", 0), 1);
    EXPECT_EQ(partial.getValue("y"), nullptr); // a member is stored once read whole
    JsonVal nested;
    EXPECT_THROW(nested.parse("{\"z\":{\"b\":1,\"a\":[3,[4,5],{\"q\":}]}}"), JsonParseException);
    EXPECT_EQ(nested.toJson(0), "{}"); // "z" was not read whole
    JsonVal list2;
    EXPECT_THROW(list2.parse("[{\"b\":1,\"a\":2},[3,[4],5,"), JsonParseException);
    EXPECT_EQ(list2.toJson(0), "[{\"a\":2,\"b\":1}]");
}

TEST(JsonParseTest, StreamIsLeftRightAfterTheValue) {
    struct Case {
        const char* input;
        const char* rest;
    };
    const Case cases[] = {
        {"{\"a\":1}rest", "rest"}, {"[1,2] rest", " rest"},  {"\"s\"rest", "rest"},
        {"12,rest", ",rest"},      {"true\nrest", "\nrest"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        std::istringstream in(c.input);
        JsonVal v;
        v.parse(in);
        std::string rest((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(rest, c.rest);
    }
    std::istringstream two("[1] [2]");
    JsonVal a, b;
    a.parse(two);
    b.parse(two);
    EXPECT_EQ(b.toJson(0), "[2]");
    EXPECT_THROW(b.parse(two), JsonParseException);
    EXPECT_TRUE(two.eof());
}

TEST(JsonParseTest, NestingIsLimited) {
    const int limit = JsonVal::MAX_PARSE_DEPTH;
    std::string deepest = std::string(limit, '[') + std::string(limit, ']');
    JsonVal ok;
    EXPECT_NO_THROW(ok.parse(deepest));
    std::string objects;
    for (int i = 0; i < limit; ++i)
        objects += "{\"k\":";
    objects += "1 " + std::string(limit, '}');
    EXPECT_NO_THROW(JsonVal().parse(objects));

    const std::string tooDeep = "!Erreur syntaxe : imbrication trop profonde";
    EXPECT_EQ(ParseText("[" + deepest + "]"), tooDeep);
    EXPECT_EQ(ParseText("{\"k\":" + objects + "}"), tooDeep);
    // Far deeper input is refused the same way instead of exhausting the stack.
    EXPECT_EQ(ParseText(std::string(1000000, '[')), tooDeep);
    EXPECT_EQ(ParseStream(std::string(100000, '[')), tooDeep);
}

TEST(JsonParseTest, RawSetters) {
    JsonVal v;
    v.setAttribNumber("a", 1);
    v.setRaw("{\"b\":2}");
    EXPECT_EQ(v.toJson(0), "{\"a\":1,\"b\":2}");
    v.setRaw("{\"c\":3,\"d\":[}"); // invalid: untouched
    EXPECT_EQ(v.toJson(0), "{\"a\":1,\"b\":2}");

    v.setAttribRaw("b", "[7]"); // the existing member is reused
    EXPECT_EQ(v.toJson(0), "{\"a\":1,\"b\":[7]}");
    v.setAttribRaw("n", "oops ");
    EXPECT_EQ(v.toJson(0), "{\"a\":1,\"b\":[7],\"n\":null}");

    JsonVal list;
    list.addItemRaw("{\"x\":1}");
    list.addItemRaw("[");
    EXPECT_EQ(list.toJson(0), "[{\"x\":1},null]");
}

TEST(JsonParseTest, LoadFiles) {
    tolmtest::TempDir dir;
    JsonVal v;
    EXPECT_EQ(v.load(dir.file("missing.json")), -2);
    EXPECT_EQ(v.load(dir.path()), -2); // a directory cannot be read
    EXPECT_EQ(v.load(dir.write("empty.json", "")), -1);
    EXPECT_EQ(v.load(dir.write("bad.json", "{\"a\":")), -1);
    EXPECT_EQ(v.load(dir.write("good.json", "\n {\"a\":[1,2]}\ntrailing")), 0);
    EXPECT_EQ(v.toJson(0), "{\"a\":[1,2]}");
    // a settings file with an escape that names no character still loads
    JsonVal settings;
    EXPECT_EQ(settings.load(dir.write("escape.json", "{\"name\":\"Toit\\u12g4 sud\\u0000\"}")), 0);
    EXPECT_EQ(settings.getString("name"), std::string("Toit sud\0", 9));

    EXPECT_EQ(UtilsCpp::loadJsonVal(dir.file("missing.json")), nullptr);
    EXPECT_EQ(UtilsCpp::loadJsonVal(dir.file("empty.json")), nullptr);
    EXPECT_EQ(UtilsCpp::loadJsonVal(dir.file("bad.json")), nullptr);
    auto loaded = UtilsCpp::loadJsonVal(dir.file("good.json"));
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->toJson(0), "{\"a\":[1,2]}");

    std::string big = "[";
    for (int i = 0; i < 50000; ++i)
        big += std::to_string(i) + ",";
    big += "0]";
    JsonVal large;
    EXPECT_EQ(large.load(dir.write("big.json", big)), 0); // beyond one read buffer
    EXPECT_EQ(large.m_items.size(), 50001u);
}

// A value bound counts every scalar, object and array, the outer value too, and refuses the
// value past it while parsing; a huge array is refused after the bound, not read whole.
TEST(JsonParseTest, ValueBoundRefusesTheValuePastIt) {
    struct Case {
        const char* input;
        uint32_t maxValues;
        bool accepted;
    } cases[] = {
        {"1 ", 1, true}, // a scalar ends with a blank or a delimiter
        {"1 ", 0, false},
        {"[]", 1, true},
        {"{}", 1, true},
        {"[1,2]", 3, true},
        {"[1,2]", 2, false},
        {R"({"a":1,"b":[true,null]})", 5, true},
        {R"({"a":1,"b":[true,null]})", 4, false},
        {R"({"a":{"b":{"c":"d"}}})", 4, true},
        {R"({"a":{"b":{"c":"d"}}})", 3, false},
        {R"({"a":1,"a":2})", 3, true}, // a repeated key still counts each time it is read
        {R"({"a":1,"a":2})", 2, false},
    };
    for (const auto& c : cases) {
        JsonVal v;
        bool accepted = true;
        try {
            UtilsCpp::ParseWithValueBound(v, c.input, c.maxValues);
        } catch (const UtilsCpp::JsonTooManyValuesException& e) {
            accepted = false;
            EXPECT_STREQ(e.what(), "Erreur syntaxe : trop de valeurs") << c.input;
        }
        EXPECT_EQ(accepted, c.accepted) << c.input << " / " << c.maxValues;
    }
    // Unbounded, the same texts read as before; a bounded syntax error stays a syntax error.
    JsonVal plain;
    plain.parse(R"({"a":{"b":{"c":"d"}}})");
    EXPECT_EQ(plain.toJson(0), R"({"a":{"b":{"c":"d"}}})");
    JsonVal bad;
    EXPECT_THROW(UtilsCpp::ParseWithValueBound(bad, "[1,", 100), JsonParseException);

    std::string big = "[";
    for (int i = 0; i < 200000; ++i)
        big += "0,";
    big += "0]";
    JsonVal large;
    EXPECT_THROW(UtilsCpp::ParseWithValueBound(large, big, 1000), UtilsCpp::JsonTooManyValuesException);
    EXPECT_LE(large.m_items.size(), 1000u); // what was read before the refusal, freed with the value
}

} // namespace

} // namespace json_parse_test
