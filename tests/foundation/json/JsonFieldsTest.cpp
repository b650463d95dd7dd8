/*
 * Checks how records whose members are bound to JSON keys are read, written, merged, copied,
 * loaded and saved. A record's constructor fills m_fields with one Field per key, holding a kind
 * and the member's address; reads and writes then go through those bindings in key order. A read
 * hands back the first problem of the record's own members, while problems inside nested records
 * go to an assertion or, when one is alive, to a collector. Hook counters in the small records
 * show which calls ran to the end, and many tests reuse one record, so the order of their steps
 * matters.
 */
#include "foundation/json/JsonFields.h"

#include "foundation/json/CopiedMembers.h"

#include "foundation/json/JsonIndex.h"
#include "foundation/json/JsonVal.h"
#include "support/AssertCapture.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <dirent.h>

#include <cfloat>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>

namespace json_fields_test {

namespace {

using namespace UtilsCpp;
using Field = JsonFields::JsonField;

// The document is shared because an object or array member takes over the document's own node
// instead of a copy, so both sides may hold it.
std::shared_ptr<JsonVal> Parse(const std::string& text) {
    auto value = std::make_shared<JsonVal>();
    value->parse(text + "\n");
    return value;
}

// A nested record.
struct Port : JsonFields {
    // The tests rely on these defaults: 80 and "h" still standing after a read show that the
    // member was not touched.
    int port = 80;
    std::string host = "h";
    Port() {
        m_fields["host"] = std::make_shared<Field>(FIELD_STRING, &host);
        m_fields["port"] = std::make_shared<Field>(FIELD_INT, &port);
    }
};

// Holds a member of every kind; only the one of the kind asked for is bound, under "k".
struct One : JsonFields {
    bool b = true;
    std::shared_ptr<JsonVal> node = std::make_shared<JsonVal>();
    int64_t i64 = 7;
    double d = 1.5;
    int i = 3;
    std::string s = "old";
    JsonIndex idx;
    Port nested;
    int hooks = 0;

    // Binds a single member, so each case in the table sees only the behaviour of the kind it
    // names. The defaults (7, 1.5, 3, "old") differ from what the accepted cases load, which is
    // how a refused value is told from one that was read.
    explicit One(FieldTypes kind) {
        // An identifier no case loads, so finding 9 afterwards means that the index was left
        // alone.
        idx.setId(9);
        void* address = nullptr;
        switch (kind) {
        case FIELD_BOOL:
            address = &b;
            break;
        case FIELD_OBJECT:
        case FIELD_ARRAY:
            address = &node;
            break;
        case FIELD_INT64:
            address = &i64;
            break;
        case FIELD_DOUBLE:
            address = &d;
            break;
        case FIELD_INT:
            address = &i;
            break;
        case FIELD_STRING:
            address = &s;
            break;
        case FIELD_INDEX:
            address = &idx;
            break;
        case FIELD_MAP:
            break;
        }
        // The nested record is passed with its own type. Going through the void pointer used for
        // the other kinds would lose the conversion from the derived record to its base.
        if (kind == FIELD_MAP)
            m_fields["k"] = std::make_shared<Field>(kind, &nested);
        else
            m_fields["k"] = std::make_shared<Field>(kind, address);
    }
    void postLoadFromJson() override { ++hooks; }
};

// One row of the table below: a kind, the text to read into it, and the two things expected of the
// read, its returned text and the state of the record.
struct ReadCase {
    FieldTypes kind;
    const char* value; // JSON text of the value under "k"
    // The exact text the read returns. It is empty when the value is accepted, and that also
    // decides whether the hook is expected to run.
    const char* problem;
    // The document is passed along with the record so that object and array rows can compare nodes
    // by address, not only by content.
    std::function<bool(const One&, const JsonVal& doc)> check;
};

TEST(JsonFieldsTest, EachKindReadsItsValuesAndReportsTheOthers) {
    auto member = [](const JsonVal& doc) { return doc.getValue("k"); };
    // The key comes first, then the text of the exception raised for the index. The string must
    // outlive the table, whose rows keep only a pointer to its characters.
    const std::string indexRefused =
        std::string("k Invalid argument: [InvalidArgumentException] <30003> doit commencer par '_'");
    // The kinds differ in what they tolerate. A boolean takes anything but true as false and
    // reports nothing. Null leaves a 64-bit integer at 7 in silence, is a problem for an int,
    // empties a string, and gives an object member a node that is not the document's, while an
    // array member shares the document's null node. Fractions are cut toward zero, 2.5 to 2 and
    // -7.5 to -7, but a number outside the range is refused, not clipped: 2147483648 leaves the
    // int at 3. The bytes f4 90 80 80 would encode U+110000, one past the last code point.
    const ReadCase cases[] = {
        {FIELD_BOOL, "true", "", [](const One& r, const JsonVal&) { return r.b; }},
        {FIELD_BOOL, "false", "", [](const One& r, const JsonVal&) { return !r.b; }},
        {FIELD_BOOL, "1", "", [](const One& r, const JsonVal&) { return !r.b; }},
        {FIELD_BOOL, "\"true\"", "", [](const One& r, const JsonVal&) { return !r.b; }},
        {FIELD_BOOL, "null", "", [](const One& r, const JsonVal&) { return !r.b; }},

        {FIELD_OBJECT, "null", "", [&](const One& r, const JsonVal& doc) { return r.node && r.node != member(doc); }},
        {FIELD_OBJECT, "{\"a\":1}", "", [&](const One& r, const JsonVal& doc) { return r.node == member(doc); }},
        {FIELD_OBJECT, "5", "", [&](const One& r, const JsonVal& doc) { return r.node == member(doc); }},
        {FIELD_ARRAY, "[1,2]", "", [&](const One& r, const JsonVal& doc) { return r.node == member(doc); }},
        {FIELD_ARRAY, "null", "", [&](const One& r, const JsonVal& doc) { return r.node == member(doc); }},

        {FIELD_INT64, "2147483647", "", [](const One& r, const JsonVal&) { return r.i64 == 2147483647; }},
        {FIELD_INT64, "9223372036854775807", "", [](const One& r, const JsonVal&) { return r.i64 == INT64_MAX; }},
        {FIELD_INT64, "-4294967296", "", [](const One& r, const JsonVal&) { return r.i64 == -4294967296LL; }},
        {FIELD_INT64, "2.5", "", [](const One& r, const JsonVal&) { return r.i64 == 2; }},
        {FIELD_INT64, "99999999999999999999", "k non numérique",
         [](const One& r, const JsonVal&) { return r.i64 == 7; }},
        {FIELD_INT64, "-9223372036854775808", "", [](const One& r, const JsonVal&) { return r.i64 == INT64_MIN; }},
        {FIELD_INT64, "null", "", [](const One& r, const JsonVal&) { return r.i64 == 7; }},
        {FIELD_INT64, "\"12\"", "k non numérique", [](const One& r, const JsonVal&) { return r.i64 == 7; }},
        {FIELD_INT64, "true", "k non numérique", [](const One& r, const JsonVal&) { return r.i64 == 7; }},
        {FIELD_INT64, "[]", "k non numérique", [](const One& r, const JsonVal&) { return r.i64 == 7; }},

        {FIELD_DOUBLE, "2.25", "", [](const One& r, const JsonVal&) { return r.d == 2.25; }},
        {FIELD_DOUBLE, "-3", "", [](const One& r, const JsonVal&) { return r.d == -3.0; }},
        {FIELD_DOUBLE, "1.7976931348623157e308", "", [](const One& r, const JsonVal&) { return r.d == DBL_MAX; }},
        // The writer's null for a real JSON cannot hold reads back as not-a-number.
        {FIELD_DOUBLE, "null", "", [](const One& r, const JsonVal&) { return std::isnan(r.d); }},
        {FIELD_DOUBLE, "\"2\"", "k non numérique flotant", [](const One& r, const JsonVal&) { return r.d == 1.5; }},

        {FIELD_INT, "2147483647", "", [](const One& r, const JsonVal&) { return r.i == 2147483647; }},
        {FIELD_INT, "-2147483648", "", [](const One& r, const JsonVal&) { return r.i == INT32_MIN; }},
        {FIELD_INT, "2147483648", "k non numérique", [](const One& r, const JsonVal&) { return r.i == 3; }},
        {FIELD_INT, "4294967296", "k non numérique", [](const One& r, const JsonVal&) { return r.i == 3; }},
        {FIELD_INT, "-2147483649", "k non numérique", [](const One& r, const JsonVal&) { return r.i == 3; }},
        {FIELD_INT, "1e10", "k non numérique", [](const One& r, const JsonVal&) { return r.i == 3; }},
        {FIELD_INT, "-7.5", "", [](const One& r, const JsonVal&) { return r.i == -7; }},
        {FIELD_INT, "null", "k non numérique", [](const One& r, const JsonVal&) { return r.i == 3; }},
        {FIELD_INT, "\"1\"", "k non numérique", [](const One& r, const JsonVal&) { return r.i == 3; }},

        {FIELD_STRING, "\"caf\xc3\xa9\"", "", [](const One& r, const JsonVal&) { return r.s == "caf\xc3\xa9"; }},
        {FIELD_STRING, "null", "", [](const One& r, const JsonVal&) { return r.s.empty(); }},
        {FIELD_STRING, "1", "k non 'string'", [](const One& r, const JsonVal&) { return r.s == "old"; }},
        {FIELD_STRING, "{}", "k non 'string'", [](const One& r, const JsonVal&) { return r.s == "old"; }},
        {FIELD_STRING, "\"127.0.0.1\\u0000x\"", "k holds a NUL character",
         [](const One& r, const JsonVal&) { return r.s == "old"; }},
        {FIELD_STRING, "\"\\u0000\"", "k holds a NUL character",
         [](const One& r, const JsonVal&) { return r.s == "old"; }},
        // Bytes of another character set, an overlong "/", a surrogate, a cut character.
        {FIELD_STRING, "\"donn\xe9s\"", "k is not valid UTF-8",
         [](const One& r, const JsonVal&) { return r.s == "old"; }},
        {FIELD_STRING, "\"\xc0\xaf\"", "k is not valid UTF-8",
         [](const One& r, const JsonVal&) { return r.s == "old"; }},
        {FIELD_STRING, "\"\xed\xa0\x80\"", "k is not valid UTF-8",
         [](const One& r, const JsonVal&) { return r.s == "old"; }},
        {FIELD_STRING, "\"\xe2\x82\"", "k is not valid UTF-8",
         [](const One& r, const JsonVal&) { return r.s == "old"; }},
        {FIELD_STRING, "\"\xf0\x9f\x98\x80\"", "",
         [](const One& r, const JsonVal&) { return r.s == "\xf0\x9f\x98\x80"; }},
        {FIELD_STRING, "\"\xf4\x90\x80\x80\"", "k is not valid UTF-8",
         [](const One& r, const JsonVal&) { return r.s == "old"; }},

        {FIELD_INDEX, "\"_new\"", "", [](const One& r, const JsonVal&) { return r.idx.getId() == UINT64_MAX; }},
        {FIELD_INDEX, "\"_5\"", "",
         [](const One& r, const JsonVal&) { return r.idx.getId() == 5 && r.idx.getIndex() == "_5"; }},
        {FIELD_INDEX, "\"x1\"", indexRefused.c_str(), [](const One& r, const JsonVal&) { return r.idx.getId() == 9; }},
        {FIELD_INDEX, "null", "k null", [](const One& r, const JsonVal&) { return r.idx.getId() == 9; }},
        {FIELD_INDEX, "5", "k non 'string'", [](const One& r, const JsonVal&) { return r.idx.getId() == 9; }},

        {FIELD_MAP, "{\"port\":8080,\"other\":1}", "",
         [](const One& r, const JsonVal&) { return r.nested.port == 8080 && r.nested.host == "h"; }},
        {FIELD_MAP, "null", "", [](const One& r, const JsonVal&) { return r.nested.port == 80; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("kind ") + std::to_string(c.kind) + " value " + c.value);
        // A new record for each row, so neither a loaded value nor a hook count carries over to
        // the next one.
        One record(c.kind);
        auto doc = Parse(std::string("{\"k\":") + c.value + "}");
        EXPECT_EQ(record.fromJsonVal(doc), c.problem);
        EXPECT_TRUE(c.check(record, *doc));
        // The post-load hook runs only after a read without a problem. An empty expected text
        // starts with its terminator, so the dereference gives zero and one call is expected.
        EXPECT_EQ(record.hooks, *c.problem ? 0 : 1);
    }
}

// What a record writes it reads back: a real that JSON cannot hold is written null and read as
// not-a-number, an infinity included; a real bound finite-only refuses null and the infinities,
// and so does its copy.
TEST(JsonFieldsTest, RealsReadBackWhatTheyWroteAndFiniteOnlyRealsRefuseWhatIsNoNumber) {
    // Two reals that differ only in the finite-only rule, so the same text can be accepted under
    // one key and refused under the other.
    struct Reals : CopiedRecord<Reals> {
        double any = 1.0;
        double finite = 2.0;
        Reals() {
            m_fields["any"] = std::make_shared<Field>(FIELD_DOUBLE, &any);
            m_fields["finite"] = std::make_shared<Field>(FIELD_DOUBLE, &finite);
            // The rule belongs to the binding and not to the double, so a copy that binds its own
            // members has to carry it over as well.
            m_fields["finite"]->setFiniteOnly();
        }
    };
    for (double x : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                     -std::numeric_limits<double>::infinity()}) {
        Reals written;
        // Only the unrestricted member gets the odd value; the finite one is written as 2 and read
        // back without a problem.
        written.any = x;
        const std::string text = written.toJson();
        EXPECT_EQ(text, R"({"any":null,"finite":2})");
        Reals read;
        EXPECT_EQ(read.fromJson(text), "");
        // Null has no room for a sign or for the difference between the three inputs, so both
        // infinities come back as not-a-number too.
        EXPECT_TRUE(std::isnan(read.any));
    }
    // The three texts fail for different reasons: null stands for no number, 1e999 is beyond the
    // largest double (about 1.8e308), and the last is a string.
    for (const char* text : {R"({"finite":null})", R"({"finite":1e999})", R"({"finite":"1"})"}) {
        SCOPED_TRACE(text);
        Reals record;
        EXPECT_EQ(record.fromJson(text), "finite non numérique flotant");
        EXPECT_EQ(record.finite, 2.0);
        // Copied after the refused read; the same refusal from the copy shows that it kept the
        // finite-only rule.
        Reals copy(record);
        EXPECT_EQ(copy.fromJson(text), "finite non numérique flotant");
    }
    Reals record;
    EXPECT_EQ(record.fromJson(R"({"finite":-0.5})"), "");
    EXPECT_EQ(record.finite, -0.5);
}

// Three members bound in an order other than their key order.
struct Three : JsonFields {
    int a = 1;
    int m = 2;
    std::string z = "z";
    // hooks counts the reads that finished without a problem, saves the conversions that were
    // started, so a test can tell whether a call got that far.
    int hooks = 0;
    int saves = 0;
    Three() {
        m_fields["z"] = std::make_shared<Field>(FIELD_STRING, &z);
        m_fields["a"] = std::make_shared<Field>(FIELD_INT, &a);
        m_fields["m"] = std::make_shared<Field>(FIELD_INT, &m);
    }
    void postLoadFromJson() override { ++hooks; }
    void preSaveToJson() override { ++saves; }
};

TEST(JsonFieldsTest, AFaultyMemberKeepsItsValueAndTheOthersAreRead) {
    Three record;
    // The key "unbound" has no binding and causes no problem; only m is reported. One refused
    // member is enough to keep the hook from running, although a and z are stored.
    EXPECT_EQ(record.fromJson("{\"z\":\"new\",\"m\":\"x\",\"a\":10,\"unbound\":[1]}"), "m non numérique");
    EXPECT_EQ(record.a, 10);    // sorts before m: read
    EXPECT_EQ(record.m, 2);     // faulty: unchanged
    EXPECT_EQ(record.z, "new"); // sorts after m: read too
    EXPECT_EQ(record.hooks, 0);
    // The first problem in key order comes back.
    EXPECT_EQ(record.fromJson("{\"z\":1,\"m\":\"x\",\"a\":\"y\"}"), "a non numérique");
    // All three members were refused this time, so the values checked are those left by the read
    // before: 10 and "new".
    EXPECT_EQ(record.a, 10);
    EXPECT_EQ(record.z, "new");

    // Absent keys keep their values; unbound keys are ignored.
    EXPECT_EQ(record.fromJson("{\"m\":5,\"q\":\"x\"}"), "");
    EXPECT_EQ(record.a, 10);
    EXPECT_EQ(record.m, 5);
    EXPECT_EQ(record.hooks, 1);
    EXPECT_EQ(record.fromJson("{}"), "");
    // An empty object is a read without a problem: nothing changes, yet the hook runs and the
    // count goes from 1 to 2.
    EXPECT_EQ(record.hooks, 2);
    // A document that is not an object has no members to read.
    EXPECT_EQ(record.fromJson("[1,2]"), "");
    EXPECT_EQ(record.hooks, 3);
    // An empty pointer reads nothing and runs no hook.
    EXPECT_EQ(record.fromJsonVal(nullptr), "");
    EXPECT_EQ(record.hooks, 3);
    // A syntax error gives the parser's message and reads nothing.
    EXPECT_EQ(record.fromJson("{\"a\":5,}"), "Erreur syntaxe : '\"' ou ''' attendus / } found");
    // The message ends with the character at which the parser gave up, here the unquoted a, where
    // the text before had a closing brace after the comma.
    EXPECT_EQ(record.fromJson("{a:5}"), "Erreur syntaxe : '\"' ou ''' attendus / a found");
    // The first of the two faulty texts holds a well-formed "a":5 ahead of the error. The member
    // stays at 10, so parsing has to succeed as a whole before any binding is touched.
    EXPECT_EQ(record.a, 10);

    // A member holding an empty pointer (a tree built in memory) counts as absent.
    auto doc = std::make_shared<JsonVal>();
    doc->setAttribObject("a", nullptr);
    doc->setAttribNumber("m", 6);
    EXPECT_EQ(record.fromJsonVal(doc), "");
    EXPECT_EQ(record.a, 10);
    EXPECT_EQ(record.m, 6);
}

struct Outer : JsonFields {
    Port server;
    int after = 0;
    Outer() {
        m_fields["after"] = std::make_shared<Field>(FIELD_INT, &after);
        m_fields["server"] = std::make_shared<Field>(FIELD_MAP, &server);
        // A second key for the same int. "zz" sorts after "server", so a value arriving through it
        // shows that the read went on past the nested record that had a problem.
        m_fields["zz"] = std::make_shared<Field>(FIELD_INT, &after);
    }
};

TEST(JsonFieldsTest, ANestedProblemIsReportedAndTheOuterReadGoesOn) {
    // Has to exist before the read, since it gathers the assertions raised while it is alive.
    tolmtest::AssertCapture asserts;
    Outer record;
    // The result is empty although the port was refused: a nested record's problem is not returned
    // by the outer read but asserted, with the nested document quoted in the message.
    EXPECT_EQ(record.fromJson("{\"server\":{\"host\":\"a\",\"port\":\"x\"},\"zz\":4}"), "");
    EXPECT_EQ(record.server.host, "a");
    EXPECT_EQ(record.server.port, 80);
    EXPECT_EQ(record.after, 4);
    ASSERT_EQ(asserts.count(), 1u);
    const std::string message = asserts.messages()[0];
    // Searching backwards from position 0 can match only at the very start, so this compares a
    // prefix and leaves the end of the message, after the parenthesis, unchecked.
    EXPECT_EQ(message.rfind("***** [ASSERT] Parsing error 'port non numérique' from \n {\n  \"host\":\"a\",\n  "
                            "\"port\":\"x\"\n } in setValueFromJsonVal (",
                            0),
              0u)
        << message;
}

// A nested record with a secret of its own, beside members that sort after the faulty one.
struct Login : JsonFields {
    // dir_log sorts before the other three keys. A problem there comes first, and the members
    // after it show whether the read carried on.
    std::string dirLog = "/LOG";
    std::string password = "factory";
    int64_t port = 21;
    std::string user = "anonymous";
    Login() {
        m_fields["dir_log"] = std::make_shared<Field>(FIELD_STRING, &dirLog);
        m_fields["password"] = std::make_shared<Field>(FIELD_STRING, &password);
        m_fields["port"] = std::make_shared<Field>(FIELD_INT64, &port);
        m_fields["user"] = std::make_shared<Field>(FIELD_STRING, &user);
    }
    // Puts the rule on a member that is already bound, so one test can run the same record type
    // with and without it. It must be called before the read it is meant to affect.
    void keepDirLogAsStored() { m_fields["dir_log"]->setKeptAsStored(); }
};

struct Server : JsonFields {
    Login ftp;
    std::string type = "ftp";
    Server() {
        m_fields["ftp"] = std::make_shared<Field>(FIELD_MAP, &ftp);
        m_fields["type"] = std::make_shared<Field>(FIELD_STRING, &type);
    }
};

TEST(JsonFieldsTest, ANestedRecordsProblemCostsItsMemberAloneAndNoSecretIsShown) {
    const std::string text = R"({"ftp":{"dir_log":5,"password":"S3cr3tMarker","port":2121,"user":"u1"},"type":"sftp"})";
    {
        // Lives in a block of its own, so the count below covers the first read alone and the
        // second read starts with a new capture.
        tolmtest::AssertCapture asserts;
        Server record;
        EXPECT_EQ(record.fromJson(text), "");
        EXPECT_EQ(record.ftp.dirLog, "/LOG");
        EXPECT_EQ(record.ftp.password, "S3cr3tMarker");
        EXPECT_EQ(record.ftp.port, 2121);
        EXPECT_EQ(record.ftp.user, "u1");
        EXPECT_EQ(record.type, "sftp");
        ASSERT_EQ(asserts.count(), 1u);
        EXPECT_NE(asserts.messages()[0].find("dir_log non 'string'"), std::string::npos) << asserts.messages()[0];
        // The password itself was read without a problem. It is at risk of showing only because
        // the message quotes the whole nested document, in which its value must be masked.
        EXPECT_EQ(asserts.messages()[0].find("S3cr3tMarker"), std::string::npos) << asserts.messages()[0];
        EXPECT_NE(asserts.messages()[0].find("\"password\":\"********\""), std::string::npos) << asserts.messages()[0];
    }
    // A collector takes every problem under the member's path, and nothing is asserted.
    tolmtest::AssertCapture asserts;
    // The collector is not handed to the record. Being alive during the read is enough to divert
    // the problems to it, so it must be declared before the read starts.
    ReadProblems problems;
    Server record;
    // Only the outer record's own problem is returned, even though two nested ones came before it
    // in key order. Those two can be seen in the collector alone.
    EXPECT_EQ(record.fromJson(R"({"ftp":{"dir_log":5,"port":"x","user":"u2"},"type":7})"), "type non 'string'");
    EXPECT_EQ(record.ftp.user, "u2");
    EXPECT_EQ(asserts.count(), 0u);
    // The order follows the keys, with nested ones at their parent's place: ftp.dir_log, ftp.port,
    // then type. The path is put in front of both the key and the text.
    ASSERT_EQ(problems.list().size(), 3u);
    EXPECT_EQ(problems.list()[0].key, "ftp.dir_log");
    EXPECT_EQ(problems.list()[0].text, "ftp.dir_log non 'string'");
    EXPECT_EQ(problems.list()[1].text, "ftp.port non numérique");
    EXPECT_EQ(problems.list()[2].text, "type non 'string'");
}

// A nested map that is no field set (a list) reports a problem of its own: collected under the
// member's path.
struct NotAList : JsonMap {
    // The text names no key, unlike the problems of a field set, so the binding that holds this
    // map has to supply one.
    std::string fromJsonVal(const std::shared_ptr<JsonVal>&) override { return "Not an array"; }
    std::shared_ptr<JsonVal> toJsonVal() override { return std::make_shared<JsonVal>(); }
};
struct WithAList : JsonFields {
    NotAList list;
    WithAList() { m_fields["values"] = std::make_shared<Field>(FIELD_MAP, &list); }
};

TEST(JsonFieldsTest, ANestedMapsOwnProblemIsCollectedUnderItsPath) {
    tolmtest::AssertCapture asserts;
    ReadProblems problems;
    WithAList record;
    // As with a nested field set, the outer read returns an empty text; the problem reaches the
    // collector only.
    EXPECT_EQ(record.fromJson(R"({"values":{"a":1}})"), "");
    EXPECT_EQ(asserts.count(), 0u);
    ASSERT_EQ(problems.list().size(), 1u);
    EXPECT_EQ(problems.list()[0].key, "values");
    // The path and a colon are put before the map's own words, giving "values: Not an array".
    EXPECT_EQ(problems.list()[0].text, "values: Not an array");
}

// The board's own files: a text an earlier release stored before this one refused it loads as it
// was used (up to a NUL) or, not UTF-8, leaves its member at its default, unless the member is a
// secret bound kept-as-stored; each said once under its path.
TEST(JsonFieldsTest, StoredTextsLoadCostingTheRefusedValueAlone) {
    // The kept-as-stored flag matters for the character set alone. With it "pw" followed by e9
    // loads whole and in silence, whereas a text that is not UTF-8 is dropped without it. A NUL
    // cuts the text in both cases, since "pw", NUL, "x" still loads as "pw" and is reported.
    const struct {
        const char* value;
        bool keptAsStored;
        const char* loaded;
        const char* said; // "" when nothing is said
    } cases[] = {
        {"\"/LOG\\u0000x\"", false, "/LOG", "ftp.dir_log holds a NUL character: the text before it is used"},
        {"\"donn\xe9s\"", false, "/LOG", "ftp.dir_log is not valid UTF-8: the setting keeps its default"},
        {"\"pw\xe9\"", true, "pw\xe9", ""},
        {"\"pw\\u0000x\"", true, "pw", "ftp.dir_log holds a NUL character: the text before it is used"},
        {"\"/DATA\"", false, "/DATA", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        tolmtest::AssertCapture asserts;
        ReadProblems problems;
        // Like the collector, this works by being alive during the read. It turns the refusals of
        // an ordinary read into the lenient loading checked here, and ends with each pass of the
        // loop.
        StoredTextsAsUsed asUsed;
        Server record;
        // Set before the read, because the rule is looked up when the value is taken.
        if (c.keptAsStored)
            record.ftp.keepDirLogAsStored();
        // Empty in every row: what is wrong lies in the nested record, and the outer members
        // around it are still read.
        EXPECT_EQ(record.fromJson(std::string(R"({"ftp":{"dir_log":)") + c.value + R"(,"port":2121},"type":"sftp"})"),
                  "");
        EXPECT_EQ(record.ftp.dirLog, c.loaded);
        EXPECT_EQ(record.ftp.port, 2121);
        EXPECT_EQ(record.type, "sftp");
        EXPECT_EQ(asserts.count(), 0u);
        // Rows with nothing to say must leave the collector empty; there is no entry to look at,
        // so the pass ends here.
        if (*c.said == 0) {
            EXPECT_TRUE(problems.empty());
            continue;
        }
        ASSERT_EQ(problems.list().size(), 1u);
        EXPECT_EQ(problems.list()[0].key, "ftp.dir_log");
        EXPECT_EQ(problems.list()[0].text, c.said);
    }
}

// A record of a device's own texts takes them in whatever character set they come; a NUL is still
// refused, and the record's copy keeps the rule.
struct DeviceTexts : CopiedRecord<DeviceTexts> {
    std::string model;
    DeviceTexts() {
        m_fields["model"] = std::make_shared<Field>(FIELD_STRING, &model);
        // Lifts the UTF-8 check for the record's texts. The check for NUL stays, as a std::string
        // member could otherwise hold more than a C string shows.
        takeTextsOfAnyBytes();
    }
};

TEST(JsonFieldsTest, ARecordOfTextsOfAnyBytesKeepsThemAndStillRefusesANul) {
    DeviceTexts record;
    // A lone b8 is a continuation byte without a lead byte, which an ordinary string member would
    // refuse as invalid UTF-8.
    EXPECT_EQ(record.fromJson("{\"model\":\"v\xb8z\"}"), "");
    EXPECT_EQ(record.model, "v\xb8z");
    DeviceTexts copy(record);
    EXPECT_EQ(copy.fromJson("{\"model\":\"\xff\"}"), "");
    EXPECT_EQ(copy.model, "\xff");
    EXPECT_EQ(copy.fromJson("{\"model\":\"a\\u0000b\"}"), "model holds a NUL character");
    // The value is still the one from the read before, since a refused text replaces nothing.
    EXPECT_EQ(copy.model, "\xff");
}

TEST(JsonFieldsTest, Utf8CheckAndSecretKeys) {
    EXPECT_TRUE(IsValidUtf8(""));
    EXPECT_TRUE(IsValidUtf8("plant/donn\xc3\xa9s"));
    // The upper ends of the three-byte and four-byte forms, U+FFFF and U+10FFFF, the last code
    // point there is.
    EXPECT_TRUE(IsValidUtf8("\xef\xbf\xbf\xf4\x8f\xbf\xbf"));
    // In order: a continuation byte on its own, two overlong forms (of U+007F and of "/"), the
    // surrogate U+DFFF, a lead byte above f4, and a two-byte character cut after its first byte.
    for (const char* bad : {"\x80", "\xc1\xbf", "\xe0\x80\xaf", "\xed\xbf\xbf", "\xf5\x80\x80\x80", "a\xc3"})
        EXPECT_FALSE(IsValidUtf8(bad)) << bad;
    // The match ignores case and accepts a word inside a longer key, as in SIM_PIN and pinCode. A
    // path to a key file counts as a secret, one to a certificate does not.
    for (const char* secret :
         {"password", "WEB_Password", "FTP_Passwd", "keyFile", "KeyFile", "pin", "SIM_PIN", "pinCode", "token"})
        EXPECT_TRUE(IsSecretKey(secret)) << secret;
    for (const char* shown : {"keepAlive", "KeepAlive", "login", "certFile", "port"})
        EXPECT_FALSE(IsSecretKey(shown)) << shown;
}

TEST(JsonFieldsTest, WritesMembersInKeyOrder) {
    Three record;
    EXPECT_EQ(record.toJson(), "{\"a\":1,\"m\":2,\"z\":\"z\"}");
    EXPECT_EQ(record.toJson(true), "\n {\n  \"a\":1,\n  \"m\":2,\n  \"z\":\"z\"\n }");
    // The pre-save hook runs once for each conversion, compact or indented.
    EXPECT_EQ(record.saves, 2);

    // A record without bindings writes null, and so does a copy made by the copy constructor.
    struct Empty : JsonFields {};
    Empty empty;
    EXPECT_EQ(empty.toJson(), "null");
    // Bindings hold addresses inside the record that made them. This plain copy has its values but
    // no bindings, so it writes null where it could otherwise write the original's members.
    Three copy(record);
    EXPECT_EQ(copy.a, 1);
    EXPECT_EQ(copy.toJson(), "null");
    // Assignment copies the values and keeps the record's own bindings.
    Three target;
    record.a = 42;
    target = record;
    // Changing the target after the assignment shows whose member its bindings point at: the
    // target writes 3 while the record still writes 2.
    target.m = 3;
    EXPECT_EQ(target.toJson(), "{\"a\":42,\"m\":3,\"z\":\"z\"}");
    EXPECT_EQ(record.toJson(), "{\"a\":42,\"m\":2,\"z\":\"z\"}");
}

// One member of each kind, with values chosen to strain the writer: an integer beyond 32 bits, a
// text holding a quote, and two node pointers that start out empty.
struct All : JsonFields {
    bool b = true;
    std::shared_ptr<JsonVal> obj;
    std::shared_ptr<JsonVal> arr;
    long long i64 = -9000000000LL;
    double d = 0.1;
    int i = -7;
    std::string s = "t\"x";
    JsonIndex id;
    Port nested;
    All() {
        id.setId(5);
        m_fields["b"] = std::make_shared<Field>(FIELD_BOOL, &b);
        m_fields["obj"] = std::make_shared<Field>(FIELD_OBJECT, &obj);
        m_fields["arr"] = std::make_shared<Field>(FIELD_ARRAY, &arr);
        m_fields["i64"] = std::make_shared<Field>(FIELD_INT64, &i64);
        m_fields["d"] = std::make_shared<Field>(FIELD_DOUBLE, &d);
        m_fields["i"] = std::make_shared<Field>(FIELD_INT, &i);
        m_fields["s"] = std::make_shared<Field>(FIELD_STRING, &s);
        m_fields["id"] = std::make_shared<Field>(FIELD_INDEX, &id);
        m_fields["nested"] = std::make_shared<Field>(FIELD_MAP, &nested);
        // A map binding without an address is allowed and is written as null.
        m_fields["none"] = std::make_shared<Field>(FIELD_MAP, nullptr);
    }
};

TEST(JsonFieldsTest, WritesEveryKindAndSharesNodesWithTheRecord) {
    All record;
    EXPECT_EQ(record.toJson(), "{\"arr\":null,\"b\":true,\"d\":0.1,\"i\":-7,\"i64\":-9000000000,"
                               "\"id\":\"_00000000000000000005\",\"nested\":{\"host\":\"h\",\"port\":80},"
                               "\"none\":null,\"obj\":null,\"s\":\"t\\\"x\"}");

    // Read back, every member comes back; object and array nodes are those of the document.
    auto doc = record.toJsonVal();
    // Every plain member is moved away from its default before the read. Otherwise a member the
    // read skipped would already hold the expected value.
    All back;
    back.b = false;
    back.i64 = 0;
    back.d = 0;
    back.i = 0;
    back.s.clear();
    back.id.setNew();
    back.nested.port = 1;
    // Both keys held null after the conversion, as the record's pointers were empty. Real nodes
    // take their place so that sharing can be checked.
    doc->setAttribObject("obj", Parse("{\"k\":1}"));
    doc->setAttribObject("arr", Parse("[1]"));
    EXPECT_EQ(back.fromJsonVal(doc), "");
    EXPECT_EQ(back.toJson(), doc->toJson());
    EXPECT_EQ(back.obj, doc->getValue("obj"));
    // A change through the record shows up in the document, because reading took over the node
    // itself. A caller that needs them apart has to copy.
    back.obj->setAttribNumber("k", 2);
    EXPECT_EQ(doc->getValue("obj")->getNumber("k", 0), 2);
    // Writing shares as well: the new document holds the record's own array node, so it must not
    // be altered by a caller that wants the record unchanged.
    EXPECT_EQ(back.toJsonVal()->getValue("arr"), back.arr);
}

TEST(JsonFieldsTest, UpdateJsonMergesIntoADocument) {
    All record;
    record.arr = Parse("[1,2]");
    // Three situations at once: a key the record does not bind, which has to survive, and two
    // bound keys whose present values are of another kind and get replaced.
    auto doc = Parse("{\"extra\":\"keep\",\"i\":\"replace me\",\"arr\":5}");
    record.updateJson(doc);
    EXPECT_EQ(doc->getString("extra"), "keep");
    EXPECT_EQ(doc->getNumber("i", 0), -7);
    EXPECT_EQ(doc->getValue("arr"), record.arr); // arrays are carried too
    EXPECT_EQ(doc->getString("id"), "_00000000000000000005");
    EXPECT_EQ(doc->getValue("nested")->getNumber("port", 0), 80);

    Three three;
    three.updateJson(nullptr); // nothing to write into; the hook still runs
    EXPECT_EQ(three.saves, 1);
}

TEST(JsonFieldsTest, CopyFromCopiesSameNamedMembersOfTheSameKind) {
    All from;
    from.b = false;
    from.obj = Parse("{\"x\":1}");
    from.arr = Parse("[3]");
    from.i64 = 123;
    from.d = 2.5;
    from.i = 9;
    from.s = "copied";
    // Set in the short form, to show below that the copy gives its identifier in the zero-padded
    // form.
    from.id.setIndex("_8");
    from.nested.port = 443;

    All to;
    // The second argument names a key to leave out; the target's i therefore keeps its own default
    // of -7 and not the source's 9.
    to.copyFrom(from, "i");
    EXPECT_FALSE(to.b);
    EXPECT_EQ(to.i64, 123);
    EXPECT_EQ(to.d, 2.5);
    EXPECT_EQ(to.i, -7); // skipped
    EXPECT_EQ(to.s, "copied");
    EXPECT_EQ(to.id.getId(), 8u);
    EXPECT_EQ(to.id.getIndex(), "_00000000000000000008"); // canonical
    EXPECT_EQ(to.nested.port, 443);
    // Object and array members are deep copies: changing one record leaves the other alone.
    ASSERT_TRUE(to.obj && to.arr);
    // Unlike a read from a document, which shares nodes, copying between records makes new ones
    // with equal content.
    EXPECT_NE(to.obj, from.obj);
    EXPECT_EQ(to.obj->toJson(), "{\"x\":1}");
    EXPECT_EQ(to.arr->toJson(), "[3]");
    from.obj->setAttribNumber("x", 2);
    EXPECT_EQ(to.obj->toJson(), "{\"x\":1}");

    // A member of another kind in the source keeps its value.
    struct Other : JsonFields {
        // The names i and s exist in All too, but with the kinds the other way round, so neither
        // may be copied by name alone.
        std::string i = "text";
        int s = 5;
        Other() {
            m_fields["i"] = std::make_shared<Field>(FIELD_STRING, &i);
            m_fields["s"] = std::make_shared<Field>(FIELD_INT, &s);
        }
    } other;
    to.copyFrom(other);
    EXPECT_EQ(to.i, -7);
    EXPECT_EQ(to.s, "copied");

    // The newer form copies every member and runs no hook.
    struct ThreeNG : JsonFieldsNG {
        int a = 1;
        int hooks = 0;
        ThreeNG() { m_fields["a"] = std::make_shared<Field>(FIELD_INT, &a); }
        void postLoadFromJson() override { ++hooks; }
    } ng, ngFrom;
    ngFrom.a = 4;
    // Called through the base type, so the copy must work for code that knows the record only as
    // JsonFields.
    JsonFields& base = ng;
    base.copyFrom(ngFrom);
    EXPECT_EQ(ng.a, 4);
    EXPECT_EQ(ng.hooks, 0);
}

// Lists a directory without its two dot entries. A set is used because readdir gives no fixed
// order, and a directory that cannot be opened gives an empty set, which then fails the caller's
// comparison.
std::set<std::string> Entries(const std::string& dir) {
    std::set<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string name = e->d_name;
            if (name != "." && name != "..")
                names.insert(name);
        }
        closedir(d);
    }
    return names;
}

// The code tells the failures apart: -3 for a file that is not there, -1 for one that cannot be
// parsed, an empty file included, -2 for a value of the wrong kind, and 0 for success.
TEST(JsonFieldsTest, LoadResults) {
    tolmtest::TempDir dir;
    Three record;
    EXPECT_EQ(record.load(dir.file("missing.json")), -3);
    EXPECT_EQ(record.load(dir.write("bad.json", "{\"a\":1,")), -1);
    EXPECT_EQ(record.load(dir.write("empty.json", "")), -1);
    EXPECT_EQ(record.a, 1);

    // A wrong member type: -2, with every other member set.
    EXPECT_EQ(record.load(dir.write("wrong.json", "{\"a\":5,\"m\":true,\"z\":\"new\"}")), -2);
    // With -2 the record is not rolled back: a and z come from the file and only m, given as true,
    // keeps its old value. The hook does not run.
    EXPECT_EQ(record.a, 5);
    EXPECT_EQ(record.m, 2);
    EXPECT_EQ(record.z, "new");
    EXPECT_EQ(record.hooks, 0);

    // Leading line breaks and indentation are accepted, which a saved file in the indented form
    // also starts with.
    EXPECT_EQ(record.load(dir.write("good.json", "\n{\n \"m\":8,\n \"z\":\"newer\"\n}")), 0);
    EXPECT_EQ(record.m, 8);
    EXPECT_EQ(record.z, "newer");
    EXPECT_EQ(record.hooks, 1);
}

TEST(JsonFieldsTest, SaveReplacesTheFileWhole) {
    tolmtest::TempDir dir;
    // Far longer than the record's text, so if the old file were merely written over, the tail of
    // x characters would remain and the comparison would fail.
    const std::string path = dir.write("rec.json", std::string(4096, 'x'));
    Three record;
    EXPECT_EQ(record.save(path, false), 0);
    EXPECT_EQ(tolmtest::TempDir::read(path), "{\"a\":1,\"m\":2,\"z\":\"z\"}");
    EXPECT_EQ(record.save(path, true), 0);
    EXPECT_EQ(tolmtest::TempDir::read(path), "\n {\n  \"a\":1,\n  \"m\":2,\n  \"z\":\"z\"\n }");
    EXPECT_EQ(record.saves, 2);
    // The listing would also show any helper file that a save had created beside the target and
    // not removed.
    EXPECT_EQ(Entries(dir.path()), std::set<std::string>{"rec.json"}); // no temporary file left

    Three back;
    // Zeroed first, because 1 and 2 are also the defaults and would otherwise prove nothing about
    // the load.
    back.a = back.m = 0;
    EXPECT_EQ(back.load(path), 0);
    EXPECT_EQ(back.a, 1);
    EXPECT_EQ(back.m, 2);

    EXPECT_EQ(record.save(dir.file("no/such/dir/rec.json"), false), -1);
    // A path that names a directory cannot be replaced: -1, the directory stays, nothing left over.
    dir.write("sub/keep", "k");
    EXPECT_EQ(record.save(dir.file("sub"), false), -1);
    EXPECT_EQ(tolmtest::TempDir::read(dir.file("sub/keep")), "k");
    // Neither failed save added an entry: rec.json and the directory are all there is.
    EXPECT_EQ(Entries(dir.path()), (std::set<std::string>{"rec.json", "sub"}));
}

// Five bindings, added one by one: the list has room to spare until something gives it back.
struct Settings : JsonFields {
    std::string a = "a", b = "b", c = "c", d = "d", e = "e";
    Settings() {
        // The first pair is spelled out to fix the element type; the braces after it are converted
        // to that type.
        for (auto [key, member] : {std::pair{"a", &a}, {"b", &b}, {"c", &c}, {"d", &d}, {"e", &e}})
            m_fields[key] = std::make_shared<Field>(FIELD_STRING, member);
    }
};

// Converting a record to JSON only reads its bindings, so a reader beside it (a page copying the
// stored settings while a save converts them) meets no write: the sanitizers saw the list being
// moved under the reader.
TEST(JsonFieldsTest, AConversionToJsonLeavesTheBindingsToTheReadersBesideIt) {
    // Repeated because a single pass might not bring the two threads to overlap.
    for (int round = 0; round < 20; ++round) {
        Settings stored;
        stored.c = "stored" + std::to_string(round);
        Settings page;
        // The thread converts the record while the main thread copies from it, so both walk the
        // bindings of one record with no lock between them. That holds only as long as the
        // conversion changes nothing in the list.
        std::thread save([&] { (void)stored.toJsonVal(); });
        page.copyFrom(stored);
        // Joined before the check and before the round ends, as the thread uses a record that
        // lives on this round's stack.
        save.join();
        EXPECT_EQ(page.c, stored.c);
    }
}

// Records the compiler copies: a nested one, one holding a node and a list of them, and one
// derived from that which binds one member more.
struct Address : CopiedRecord<Address, JsonFields> {
    int port = 80;
    std::string host = "h";
    Address() {
        m_fields["host"] = std::make_shared<Field>(FIELD_STRING, &host);
        m_fields["port"] = std::make_shared<Field>(FIELD_INT, &port);
    }
};

// Unlike the records above, this one owns things behind pointers, a node and a list of records. A
// memberwise copy of plain pointers would leave two records sharing them.
struct Plain : CopiedRecord<Plain> {
    std::string name;
    // This holder gives a copied record a node of its own, where a plain shared pointer would
    // leave both records on the same one.
    JsonValCopied options = std::make_shared<JsonVal>();
    JsonVectorOfCopies<Address> ports;
    Plain() {
        m_fields["name"] = std::make_shared<Field>(FIELD_STRING, &name);
        // The binding needs the address of the pointer inside the holder, so that a read can
        // replace the node.
        m_fields["options"] = std::make_shared<Field>(FIELD_OBJECT, options.node());
        // The cast selects the base that a map binding works on, as the list's own type is not the
        // one the binding stores.
        m_fields["ports"] = std::make_shared<Field>(FIELD_MAP, static_cast<JsonMap*>(&ports));
    }
};

// The second parameter names the record to extend. The base constructor runs first and binds name,
// options and ports, so only the added member is bound here.
struct Wider : CopiedRecord<Wider, Plain> {
    int extra = 0;
    Wider() { m_fields["extra"] = std::make_shared<Field>(FIELD_INT, &extra); }
};

TEST(JsonFieldsTest, ACopiedRecordsCopyBindsItsOwnMembersAndOwnsItsNodeAndRecords) {
    Plain original;
    // Fills all three members first, for an empty node or list could not show whether the copies
    // share it.
    ASSERT_EQ(original.fromJson(R"({"name":"a","options":{"x":1},"ports":[{"port":81}]})"), "");
    Plain copy(original);
    Plain assigned;
    assigned = original;
    // Construction and assignment are separate paths in the copying code and have to give the same
    // result.
    for (Plain* other : {&copy, &assigned}) {
        EXPECT_EQ(other->toJson(), original.toJson());
        // Its own node and its own records: a change through the original stays there.
        EXPECT_NE(other->options.get(), original.options.get());
        ASSERT_EQ(other->ports.size(), 1u);
        EXPECT_NE(other->ports[0].get(), original.ports[0].get());
    }
    // The original is now changed in three ways: inside its node, inside a listed record, and
    // through its own bindings. Each would reach a copy that still pointed into the original.
    original.options->setAttribNumber("x", 2);
    original.ports[0]->port = 82;
    ASSERT_EQ(original.fromJson(R"({"name":"b"})"), "");
    // The port is 81 as first read and the host is the default "h", which the input did not give.
    EXPECT_EQ(copy.toJson(), R"({"name":"a","options":{"x":1},"ports":[{"host":"h","port":81}]})");
    EXPECT_EQ(assigned.toJson(), copy.toJson());
}

TEST(JsonFieldsTest, ACopyOfTheBaseOfADerivedRecordTakesTheBaseMembersOnly) {
    tolmtest::AssertCapture asserts;
    Wider wider;
    ASSERT_EQ(wider.fromJson(R"({"name":"w","extra":5})"), "");
    // The source also binds "extra", a member this type does not have. The copy must end up with
    // the base's three bindings and none that reaches into the derived record.
    Plain base(wider);
    // The node with nothing in it and the empty list are both written as null.
    EXPECT_EQ(base.toJson(), R"({"name":"w","options":null,"ports":null})");
    Wider widerCopy(wider);
    EXPECT_EQ(widerCopy.toJson(), wider.toJson());
    // Read through the copy's bindings: 6 has to land in the copy, while the source, checked next,
    // stays at 5.
    ASSERT_EQ(widerCopy.fromJson(R"({"extra":6})"), "");
    EXPECT_EQ(wider.extra, 5);
    EXPECT_EQ(widerCopy.extra, 6);
    EXPECT_EQ(asserts.count(), 0u);
}

} // namespace

} // namespace json_fields_test
