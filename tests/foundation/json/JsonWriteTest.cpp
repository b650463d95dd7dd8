#include "foundation/json/JsonFileWriter.h"
#include "foundation/json/JsonVal.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <functional>
#include <iomanip>
#include <limits>
#include <random>
#include <sstream>

namespace json_write_test {

using UtilsCpp::JsonVal;

namespace {

std::shared_ptr<JsonVal> Parsed(const std::string& text) {
    auto v = std::make_shared<JsonVal>();
    v->parse(text + "\n");
    return v;
}

std::vector<std::string> DirEntries(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

TEST(JsonWriteTest, CompactDocuments) {
    struct Case {
        const char* input;
        const char* compact;
    };
    const Case cases[] = {
        {"{}", "{}"},
        {"[]", "[]"},
        {"{\"b\":1,\"a\":[true,null,\"x\"]}", "{\"a\":[true,null,\"x\"],\"b\":1}"},
        {"{\"a\":1,\"aa\":2,\"B\":3,\"\xC3\xA9\":4,\"\":5}", "{\"\":5,\"B\":3,\"a\":1,\"aa\":2,\"\xC3\xA9\":4}"},
        {" { \"o\" : { \"p\" : [ [ ] , { } ] } } ", "{\"o\":{\"p\":[[],{}]}}"},
        // numbers come from their views, never from the token; reals with six significant
        // digits, more when six would not read back the same
        {"[1.50,5.0,-7,0.1,48.8566123,3.14159265,1e6,0.00001,1e3,123456789,1234567.0,0.0001]",
         "[1.5,5,-7,0.1,48.8566123,3.14159265,1e+06,1e-05,1000,123456789,1234567,0.0001]"},
        {"[230.0,5.25,4294967295.5,123456789.25,1e-300,0.30000000000000004,1.5e300]",
         "[230,5.25,4294967295.5,123456789.25,1e-300,0.30000000000000004,1.5e+300]"},
        {"[12abc,-0,0x10,9223372036854775807,-9223372036854775808,12345678901234567890]",
         "[12,0,16,9223372036854775807,-9223372036854775808,1.2345678901234567e+19]"},
        // JSON has no infinity or NaN: such reals are written null
        {"[1e999,-inf,-nan]", "[null,null,null]"},
        // an unsigned 64-bit integer the double rounds to 2^63 keeps its digits, where the clamped
        // integer view would write another number
        {"[9223372036854775808,9223372036854775809,9223372036854775808abc]",
         "[9223372036854775808,9223372036854775809,9223372036854775807]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(Parsed(c.input)->toJson(0), c.compact);
    }

    // The unsigned setter: its exact digits, and the views the parser gives the same text.
    for (const uint64_t n :
         {uint64_t{9223372036854775808ULL}, uint64_t{17293822569102704633ULL}, std::numeric_limits<uint64_t>::max()}) {
        JsonVal u;
        u.setUnsigned(n);
        EXPECT_EQ(u.toJson(0), std::to_string(n));
        EXPECT_EQ(u.m_number, Parsed(std::to_string(n))->m_number);
        EXPECT_EQ(u.m_double, Parsed(std::to_string(n))->m_double);
    }

    JsonVal v;
    EXPECT_EQ(v.toJson(0), "null");
    EXPECT_EQ(v.toJson(-3), "null"); // a negative indentation writes compact text
    v.setDouble(5.0);
    EXPECT_EQ(v.toJson(0), "5");
    v.setDouble(-2.5e-7);
    EXPECT_EQ(v.toJson(0), "-2.5e-07");
    // A saved real reads back as the very same double.
    for (double x : {4294967295.5, 123456789.25, 1e-300, 0.1, 2.0 / 3.0, -1.0 / 7.0, 5e-324, 1.7976931348623157e308}) {
        SCOPED_TRACE(x);
        JsonVal real;
        real.setDouble(x);
        JsonVal back;
        back.parse(real.toJson(0) + "\n");
        EXPECT_EQ(back.getDouble(0), x);
        std::ostringstream stream;
        real.toJson(stream, 0);
        EXPECT_EQ(stream.str(), real.toJson(0));
    }
    v.setNumber(-7);
    EXPECT_EQ(v.toJson(), "-7");
    v.m_type = 9; // not a kind
    EXPECT_EQ(v.toJson(0), "");
}

// The text of a real is "%.6g" when that reads back as the same double, else the first of
// "%.7g" to "%.17g" that does: checked against the C library on doubles of every magnitude.
TEST(JsonWriteTest, RealsTakeTheFewestDigitsThatReadBack) {
    std::mt19937_64 rng(7);
    const double edges[] = {0.0,
                            -0.0,
                            5e-324,
                            -5e-324,
                            2.2250738585072009e-308,
                            2.2250738585072014e-308,
                            1.7976931348623157e308,
                            0.5,
                            1024.0,
                            9007199254740992.0,
                            1.8446744073709552e19,
                            std::ldexp(1.0, -30),
                            std::ldexp(1.0, 100),
                            std::ldexp(1.0, -1060),
                            1e23,
                            8.41e21,
                            9.5,
                            0.000123456789,
                            123456.5,
                            1234567.5,
                            1e-5,
                            99999.95,
                            999999.5};
    for (int i = 0; i < 16000; ++i) {
        double x;
        const uint64_t bits = rng();
        memcpy(&x, &bits, sizeof x);
        if (i % 4 == 1)
            x = static_cast<double>(bits % 100000000) / static_cast<double>(1 + rng() % 10000);
        else if (i % 4 == 2) // a power of two, or next to one
            x = std::nextafter(std::ldexp(1.0, static_cast<int>(bits % 2100) - 1074), rng() % 2 ? 0.0 : 1e308) *
                (rng() % 2 ? 1 : -1);
        else if (i % 4 == 3)
            x = std::ldexp(1.0, static_cast<int>(bits % 2100) - 1074);
        if (static_cast<size_t>(i) < std::size(edges))
            x = edges[i];
        if (!std::isfinite(x))
            continue;
        char expected[40];
        for (int precision = 6; precision <= 17; ++precision) {
            snprintf(expected, sizeof expected, "%.*g", precision, x);
            if (strtod(expected, nullptr) == x)
                break;
        }
        JsonVal v;
        v.setDouble(x);
        ASSERT_EQ(v.toJson(0), expected);
    }
}

TEST(JsonWriteTest, StringLiterals) {
    struct Case {
        std::string text;
        std::string literal;
    };
    const Case cases[] = {
        {"", "\"\""},
        {"plain / slash \x7F", "\"plain / slash \x7F\""},
        {"\t\n\"/\x01\xC3\xA9", "\"\\t\\n\\\"/\\u0001\xC3\xA9\""},
        {"\b\f\r\\", "\"\\b\\f\\r\\\\\""},
        {std::string("\0\x1f\x0b", 3), "\"\\u0000\\u001f\\u000b\""},
        {"\xFF after", "\"\xFF after\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.literal);
        EXPECT_EQ(JsonVal::toJsonString(c.text), c.literal);
        EXPECT_EQ(JsonVal::escapeJsonString(c.text), c.literal);
        // and every literal reads back to the same bytes, the zero byte included
        JsonVal back;
        back.parse(c.literal);
        EXPECT_EQ(std::string(back.m_text), c.text);
    }
    // Every byte value survives a round trip through a string and a key.
    std::string all;
    for (int b = 0; b < 256; ++b)
        all.push_back(static_cast<char>(b));
    JsonVal v;
    v.setAttribString(all, all);
    JsonVal back;
    back.parse(v.toJson(0));
    EXPECT_EQ(back.getString(all), all);
}

TEST(JsonWriteTest, IndentedLayout) {
    auto doc = Parsed("{\"a\":1,\"b\":[1,2],\"c\":{}}");
    EXPECT_EQ(doc->toJson(1), "\n"
                              " {\n"
                              "  \"a\":1,\n"
                              "  \"b\":[\n"
                              "   1,2\n"
                              "  ],\n"
                              "  \"c\":\n"
                              "  {\n"
                              "  }\n"
                              " }");

    struct Case {
        const char* input;
        int indentation;
        const char* text;
    };
    const Case cases[] = {
        {"{}", 1, "\n {\n }"},
        {"[]", 1, "[\n  \n ]"},
        {"[]", 3, "[\n    \n   ]"},
        {"\"s\"", 2, "\"s\""},
        {"[{\"k\":null},[3]]", 1, "[\n  \n  {\n   \"k\":null\n  },[\n   3\n  ]\n ]"},
        {"{\"x\":{\"y\":[]}}", 2, "\n  {\n   \"x\":\n   {\n    \"y\":[\n     \n    ]\n   }\n  }"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(Parsed(c.input)->toJson(c.indentation), c.text);
        // indented text reads back to the same compact text
        EXPECT_EQ(Parsed(Parsed(c.input)->toJson(c.indentation))->toJson(0), Parsed(c.input)->toJson(0));
    }
}

TEST(JsonWriteTest, EmptyMembersAndKindChanges) {
    JsonVal v;
    v.setAttribObject("e", nullptr);
    v.addItem(nullptr); // now an array, the members kept aside
    EXPECT_EQ(v.toJson(0), "[null]");
    v.m_type = JsonVal::TYPE_OBJECT;
    EXPECT_EQ(v.toJson(0), "{\"e\":null}");
    EXPECT_EQ(v.toJson(1), "\n {\n  \"e\":null\n }");
    v.setString("only the string");
    EXPECT_EQ(v.toJson(0), "\"only the string\"");
}

TEST(JsonWriteTest, StreamOutputUsesTheStreamFormat) {
    auto doc = Parsed("{\"a\":[3.14159265,10],\"b\":{}}");
    std::ostringstream plain;
    doc->toJson(plain, 1);
    EXPECT_EQ(plain.str(), doc->toJson(1));

    std::ostringstream precise;
    precise << std::setprecision(9);
    doc->toJson(precise, 0);
    EXPECT_EQ(precise.str(), "{\"a\":[3.14159265,10],\"b\":{}}");
}

TEST(JsonWriteTest, RoundTripsAreStable) {
    const char* documents[] = {
        "{\"cfg\":{\"name\":\"Plant \\\"Nord\\\"\",\"lat\":48.8566123,\"on\":true,\"ids\":[1,2,3],\"none\":null}}",
        "[[[[\"deep\"]]],{},[],0.1,-0.5,1e-9,123456789012]",
        "{'single':'quotes','ctl':\"\\u0001\\u001f\",\"utf\":\"\\u00e9\\ud83d\\ude00\"}",
    };
    for (const char* text : documents) {
        SCOPED_TRACE(text);
        const std::string first = Parsed(text)->toJson(0);
        EXPECT_EQ(Parsed(first)->toJson(0), first);
        EXPECT_EQ(Parsed(Parsed(text)->toJson(1))->toJson(0), first);
        EXPECT_EQ(Parsed(first)->toJson(1), Parsed(text)->toJson(1));
    }
}

// What the writer writes, read back as it stands (no blank after it), is the value again: lone
// scalars included, and every byte of a text, the NUL and the other control bytes among them.
TEST(JsonWriteTest, EveryValueWrittenReadsBackEqual) {
    std::string allBytes;
    for (int c = 0; c < 256; ++c)
        allBytes.push_back(static_cast<char>(c));
    struct Case {
        const char* name;
        std::function<void(JsonVal&)> make;
    };
    const Case cases[] = {
        {"null", [](JsonVal&) {}},
        {"true", [](JsonVal& v) { v.setBool(true); }},
        {"false", [](JsonVal& v) { v.setBool(false); }},
        {"42", [](JsonVal& v) { v.setNumber(42); }},
        {"-9223372036854775808", [](JsonVal& v) { v.setNumber(std::numeric_limits<int64_t>::min()); }},
        {"unsigned 42", [](JsonVal& v) { v.setUnsigned(42); }},
        {"unsigned 2^63", [](JsonVal& v) { v.setUnsigned(uint64_t{1} << 63); }},
        {"real", [](JsonVal& v) { v.setDouble(-0.125); }},
        {"string", [](JsonVal& v) { v.setString("x"); }},
        {"NUL alone", [](JsonVal& v) { v.setString(std::string(1, '\0')); }},
        {"every byte", [&](JsonVal& v) { v.setString(allBytes); }},
        {"key with NUL", [](JsonVal& v) { v.setAttribNumber(std::string("a\0b", 3), 1); }},
        {"empty array", [](JsonVal& v) { v.m_type = JsonVal::TYPE_ARRAY; }},
        {"empty object", [](JsonVal& v) { v.m_type = JsonVal::TYPE_OBJECT; }},
        {"nested scalars",
         [&](JsonVal& v) {
             v.setAttribNumber("n", 7);
             v.setAttribString("s", allBytes);
             v.setAttribNull("z");
         }},
    };
    for (const auto& c : cases) {
        for (int indentation : {0, 1}) {
            SCOPED_TRACE(std::string(c.name) + ", indentation " + std::to_string(indentation));
            JsonVal written;
            c.make(written);
            const std::string text = written.toJson(indentation);
            JsonVal read;
            try {
                read.parse(text);
            } catch (const UtilsCpp::JsonParseException& e) {
                ADD_FAILURE() << text << ": " << e.what();
                continue;
            }
            EXPECT_EQ(read.m_type, written.m_type) << text;
            EXPECT_EQ(read.toJson(0), written.toJson(0));
            if (written.m_type == JsonVal::TYPE_STRING) {
                EXPECT_EQ(std::string(read.m_text), std::string(written.m_text));
            }
        }
    }
}

// Text written into memory lays short pieces straight into its blocks; a stream takes every byte
// one way. Over a document many blocks long, with pieces of every length meeting the block ends,
// both must give the same bytes.
TEST(JsonWriteTest, TextAndStreamAgreeOverManyBlocks) {
    JsonVal doc;
    auto items = doc.setAttribArray("items");
    for (int i = 0; i < 3000; ++i) {
        auto item = items->addItemObject();
        const size_t length = static_cast<size_t>(i * 7 % 300);
        item->setAttribString(std::string(length % 40, 'k') + std::to_string(i), std::string(length, 'a' + i % 26));
        item->setAttribString("escaped", std::string(length % 50, 'e') + (i % 3 == 0 ? "\"\n\x01" : ""));
        item->setAttribNumber("n", -int64_t{i} * 1234567);
        item->setAttribDouble("x", i / 7.0);
    }
    for (const int indentation : {0, 1}) {
        SCOPED_TRACE(indentation);
        std::ostringstream stream;
        doc.toJson(stream, indentation);
        const std::string text = doc.toJson(indentation);
        EXPECT_GT(text.size(), 200000u);
        EXPECT_EQ(text, stream.str());
        EXPECT_EQ(Parsed(text)->toJson(indentation), text);
    }
}

// A document written to a file piece by piece, a part of it made item by item in the place of the
// node standing for it, has the bytes of the whole tree's compact text, across many buffers.
TEST(JsonWriteTest, FileWriterGivesTheBytesOfTheWholeText) {
    JsonVal doc;
    doc.setAttribString("a", "before");
    auto items = doc.setAttribObject("m")->setAttribArray("items");
    for (int i = 0; i < 3000; ++i) {
        auto item = items->addItemObject();
        item->setAttribString("s", std::string(static_cast<size_t>(i % 90), 'a' + i % 26) + (i % 5 ? "" : "\"\n\x02"));
        item->setAttribNumber("n", -int64_t{i} * 7654321);
        item->setAttribDouble("x", i / 3.0);
    }
    items->addItem(nullptr);
    doc.setAttribDouble("z", 0.1);
    const std::string whole = doc.toJson(0);
    ASSERT_GT(whole.size(), 3 * 65536u);

    // The items written one by one from a copy, as a caller that never holds them all would.
    const JsonVal source = *items;
    auto oneByOne = [&](UtilsCpp::JsonFileWriter& out) {
        out.raw("[");
        for (size_t i = 0; i < source.m_items.size(); ++i) {
            if (i > 0)
                out.raw(",");
            if (source.m_items[i])
                out.write(*source.m_items[i]);
            else
                out.raw("null");
        }
        out.raw("]");
    };
    struct Case {
        const char* what;
        const JsonVal* stand;
    };
    const Case cases[] = {{"no part apart", nullptr}, {"the items apart", items.get()}};
    tolmtest::TempDir dir("json-file-writer");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.file("out.json");
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        bool filled = false;
        {
            UtilsCpp::JsonFileWriter out(fd);
            out.write(doc, c.stand, [&](UtilsCpp::JsonFileWriter& part) {
                filled = true;
                oneByOne(part);
            });
            EXPECT_EQ(0, out.flush());
            EXPECT_EQ(0, out.error());
        }
        ASSERT_EQ(0, close(fd));
        EXPECT_EQ(c.stand != nullptr, filled);
        EXPECT_TRUE(tolmtest::TempDir::read(path) == whole) << "the bytes differ";
    }
}

TEST(JsonWriteTest, FileWriterKeepsItsFirstFailure) {
    tolmtest::TempDir dir("json-file-writer-fail");
    const std::string path = dir.write("ro.json", "old");
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC); // every write fails: EBADF
    ASSERT_GE(fd, 0);
    JsonVal doc;
    doc.setAttribString("text", std::string(100000, 'x'));
    UtilsCpp::JsonFileWriter out(fd);
    out.write(doc); // past a buffer: a write is tried at once
    EXPECT_EQ(EBADF, out.error());
    out.raw("more");
    out.write(doc);
    EXPECT_EQ(EBADF, out.flush());
    close(fd);
    EXPECT_EQ("old", tolmtest::TempDir::read(path));
}

TEST(JsonWriteTest, SaveReplacesTheWholeFile) {
    tolmtest::TempDir dir;
    auto doc = Parsed("{\"a\":1,\"b\":[1,2]}");
    EXPECT_EQ(doc->save(dir.file("missing/dir/x.json"), 0), -1);

    const std::string path = dir.write("config.json", std::string(10000, 'x'));
    chmod(path.c_str(), 0640);
    EXPECT_EQ(doc->save(path, 1), 0);
    EXPECT_EQ(tolmtest::TempDir::read(path), doc->toJson(1)); // begins with a newline, ends without
    EXPECT_EQ(tolmtest::TempDir::read(path).front(), '\n');
    EXPECT_NE(tolmtest::TempDir::read(path).back(), '\n');
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u); // the old file's permissions are kept

    EXPECT_EQ(doc->save(path, 0), 0);
    EXPECT_EQ(tolmtest::TempDir::read(path), "{\"a\":1,\"b\":[1,2]}");
    EXPECT_EQ(DirEntries(dir.path()), std::vector<std::string>{"config.json"}); // no file left beside it

    // A new file gets the usual permissions of a created file.
    const mode_t mask = umask(022);
    umask(mask);
    const std::string fresh = dir.file("fresh.json");
    EXPECT_EQ(doc->save(fresh), 0);
    ASSERT_EQ(stat(fresh.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0666u & ~mask);

    // A link is followed: the file it names gets the content, the link stays.
    const std::string link = dir.file("link.json");
    ASSERT_EQ(symlink(path.c_str(), link.c_str()), 0);
    JsonVal other;
    other.setNumber(3);
    EXPECT_EQ(other.save(link), 0);
    struct stat lst {};
    ASSERT_EQ(lstat(link.c_str(), &lst), 0);
    EXPECT_TRUE(S_ISLNK(lst.st_mode));
    EXPECT_EQ(tolmtest::TempDir::read(path), "3");

    // A directory in the way is not replaced.
    const std::string sub = dir.file("sub");
    ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
    EXPECT_EQ(doc->save(sub), -1);
    EXPECT_EQ(DirEntries(dir.path()).size(), 4u);
}

TEST(JsonWriteTest, AFailedWriteIsReportedAndKeepsTheOldContent) {
    tolmtest::TempDir dir;
    const std::string path = dir.write("settings.json", "{\"old\":1}");
    JsonVal big;
    big.setAttribString("blob", std::string(100000, 'b'));

    // A file size limit makes the write fail part way, as full storage would.
    struct rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct sigaction ignore {
    }, previous{};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &previous), 0);
    struct rlimit small = saved;
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const int result = big.save(path, 0);
    setrlimit(RLIMIT_FSIZE, &saved);
    sigaction(SIGXFSZ, &previous, nullptr);

    EXPECT_EQ(result, -1);
    EXPECT_EQ(tolmtest::TempDir::read(path), "{\"old\":1}");
    EXPECT_EQ(DirEntries(dir.path()), std::vector<std::string>{"settings.json"});
}

} // namespace

} // namespace json_write_test
