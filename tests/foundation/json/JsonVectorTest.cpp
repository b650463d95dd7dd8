/*
 * Checks that lists and string-keyed maps of records can be read from JSON, written back, and
 * saved to or loaded from a file. Reading returns a problem text, empty on success, and starts by
 * dropping the old content. A fault stops the read but keeps the records read before it. Status is
 * the record type used throughout, and its non-zero default code shows which keys were absent from
 * the input.
 */
#include "foundation/json/JsonVector.h"

#include "foundation/json/JsonFields.h"
#include "foundation/json/JsonVal.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace json_vector_test {

namespace {

using namespace UtilsCpp;

// Each field entry ties a JSON key to the address of a member of this same object. A key missing
// from the input leaves the member's initial value, "?" or 0.
struct Status : JsonFields {
    std::string code = "?";
    int value = 0;
    Status() {
        m_fields["code"] = std::make_shared<JsonField>(FIELD_STRING, &code);
        m_fields["value"] = std::make_shared<JsonField>(FIELD_INT, &value);
    }
};

TEST(JsonVectorTest, ReadsAndWritesAnArrayOfRecords) {
    JsonVector<Status> list;
    EXPECT_EQ(list.fromJson("[{\"code\":\"a\",\"value\":1},{\"value\":2},{}]"), "");
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0]->code, "a");
    EXPECT_EQ(list[1]->code, "?");
    EXPECT_EQ(list[1]->value, 2);
    EXPECT_EQ(list.toJson(),
              "[{\"code\":\"a\",\"value\":1},{\"code\":\"?\",\"value\":2},{\"code\":\"?\",\"value\":0}]");

    // A read always starts from an empty list.
    for (const char* empty : {"[]", "null\n"}) {
        EXPECT_EQ(list.fromJson(empty), "") << empty;
        EXPECT_TRUE(list.empty()) << empty;
    }
    EXPECT_EQ(list.fromJsonVal(nullptr), "");
    EXPECT_EQ(list.toJson(), "null"); // an empty list writes null
    // ... and reads back from that text as it stands, inside a record too.
    list.push_back(std::make_shared<Status>());
    EXPECT_EQ(list.fromJson(JsonVector<Status>().toJson()), "");
    EXPECT_TRUE(list.empty());

    // Puts a record back so that the next check shows that a refused document empties the list
    // too.
    list.push_back(std::make_shared<Status>());
    EXPECT_EQ(list.fromJson("{\"code\":\"a\"}"), "Not an array");
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(list.fromJson("\"x\""), "Not an array");
}

TEST(JsonVectorTest, AFaultyRecordStopsTheReadWithItsOwnProblem) {
    JsonVector<Status> list;
    // The second record fails on "two", so it is not added and the third is never reached.
    EXPECT_EQ(list.fromJson("[{\"value\":1},{\"value\":\"two\"},{\"value\":3}]"), "value non numérique");
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]->value, 1);
}

TEST(JsonVectorTest, ReadsAndWritesAMapOfRecordsInKeyOrder) {
    JsonStringMap<Status> map;
    EXPECT_EQ(map.fromJson("{\"b\":{\"value\":2},\"B\":{\"value\":3},\"a\":{\"code\":\"x\"}}"), "");
    ASSERT_EQ(map.size(), 3u);
    std::string keys;
    for (const auto& [key, record] : map)
        keys += key;
    // Keys come in byte order, capitals before small letters, whatever their order in the input.
    EXPECT_EQ(keys, "Bab");
    EXPECT_EQ(map["a"]->code, "x");
    EXPECT_EQ(
        map.toJson(),
        "{\"B\":{\"code\":\"?\",\"value\":3},\"a\":{\"code\":\"x\",\"value\":0},\"b\":{\"code\":\"?\",\"value\":2}}");

    // A null is not accepted for an integer field. "a" was read before the fault and stays; "b"
    // and "c" are not added.
    EXPECT_EQ(map.fromJson("{\"a\":{\"value\":1},\"b\":{\"value\":null},\"c\":{}}"), "value non numérique");
    ASSERT_EQ(map.size(), 1u);
    EXPECT_EQ(map.count("a"), 1u);

    EXPECT_EQ(map.fromJson("[{}]"), "Not an object");
    EXPECT_TRUE(map.empty());
    for (const char* empty : {"{}", "null\n"}) {
        EXPECT_EQ(map.fromJson(empty), "") << empty;
        EXPECT_TRUE(map.empty()) << empty;
    }
    EXPECT_EQ(map.toJson(), "null");
}

TEST(JsonVectorTest, CollectionsLoadAndSaveAsRecords) {
    tolmtest::TempDir dir;
    JsonVector<Status> list;
    list.push_back(std::make_shared<Status>());
    list.back()->code = "ok";
    const std::string path = dir.file("list.json");
    EXPECT_EQ(list.save(path, false), 0);
    EXPECT_EQ(tolmtest::TempDir::read(path), "[{\"code\":\"ok\",\"value\":0}]");

    JsonVector<Status> back;
    EXPECT_EQ(back.load(path), 0);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0]->code, "ok");
    // The file holds well-formed JSON, but true does not fit the integer field; load reports that
    // as a code, not as a text.
    EXPECT_EQ(back.load(dir.write("bad.json", "[{\"value\":true}]")), -2);
}

} // namespace

} // namespace json_vector_test
