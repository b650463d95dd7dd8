/*
 * Pins down the behaviour of JsonVal, a node that holds a kind, a text, scalar views, named
 * members and items side by side. Most tests build a tree with setters or with Parsed, change it,
 * and compare the compact text of toJson(0), which shows just the part that the current kind
 * selects. Others read m_type, m_text or m_items directly, because changing the kind leaves the
 * rest of the node in place. Nodes are held by shared pointers, so several tests keep a second
 * holder to tell a change in place from a replacement. The last tests cover error reports and the
 * text form of row identifiers.
 */
#include "foundation/json/JsonVal.h"

#include "foundation/utils/Exceptions.h"
#include "support/AssertCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace json_val_test {

using UtilsCpp::JsonVal;

namespace {

// Ends the text with a newline before parsing. Exceptions from parse are not caught here, so a
// malformed document fails the calling test.
std::shared_ptr<JsonVal> Parsed(const std::string& text) {
    auto v = std::make_shared<JsonVal>();
    v->parse(text + "\n");
    return v;
}

TEST(JsonValTest, NewValueIsNullAndEmpty) {
    JsonVal v;
    EXPECT_EQ(v.m_type, JsonVal::TYPE_NULL);
    EXPECT_TRUE(v.isEmpty());
    // The argument is the fallback: a null node has no number, real or boolean to give, so each
    // getter hands it back. The keyed getString has no fallback and gives an empty text for an
    // absent member.
    EXPECT_EQ(v.getNumber(7), 7);
    EXPECT_EQ(v.getDouble(1.5), 1.5);
    EXPECT_TRUE(v.getBool(true));
    EXPECT_EQ(v.getString("x"), "");
    EXPECT_EQ(v.getValue("x"), nullptr);
    EXPECT_THROW(v.getItem(0), std::out_of_range);
}

TEST(JsonValTest, ScalarSettersAndTheirViews) {
    JsonVal v;
    v.setBool(false);
    EXPECT_FALSE(v.isEmpty());
    EXPECT_EQ(v.getNumber(5), 5); // no conversion between kinds
    EXPECT_FALSE(v.getBool(true));
    EXPECT_EQ(v.m_text, "0");

    v.setDouble(2.5);
    EXPECT_EQ(v.m_type, JsonVal::TYPE_DOUBLE);
    // Halves round away from zero: 2.5 gives 3 here and -2.5 gives -3 below. The real itself is
    // kept unrounded.
    EXPECT_EQ(v.getNumber(0), 3);
    EXPECT_EQ(v.getDouble(0), 2.5);
    EXPECT_EQ(v.m_text, "2.500000");
    EXPECT_TRUE(v.getBool(true));
    v.setDouble(-2.5);
    EXPECT_EQ(v.getNumber(0), -3);
    v.setDouble(1e300); // rounded view clamped, text in full
    EXPECT_EQ(v.getNumber(0), std::numeric_limits<int64_t>::max());
    // Fixed notation with six decimals: 1e300 takes 301 digits before the point, then the point
    // and six zeros, 308 characters in all.
    EXPECT_EQ(v.m_text.size(), 301u + 7u);
    v.setDouble(std::nan(""));
    // NaN is still of a numeric kind, so the fallback 9 is not used; its integer view is 0.
    EXPECT_EQ(v.getNumber(9), 0);

    v.setNumber(42);
    EXPECT_EQ(v.getDouble(0), 42.0);
    EXPECT_EQ(v.m_text, "42");
    v.setNumber(std::numeric_limits<int64_t>::min());
    EXPECT_EQ(v.m_text, "-9223372036854775808");

    v.setString("12");
    // The text is not read as a number, even though it consists of digits, so the fallback comes
    // back.
    EXPECT_EQ(v.getNumber(-1), -1);
    EXPECT_FALSE(v.isEmpty());
    v.setString("");
    EXPECT_TRUE(v.isEmpty());

    JsonVal parent;
    parent.setAttribBool("b", true);
    parent.setAttribNumber("n", -4);
    parent.setAttribDouble("d", 0.5);
    EXPECT_EQ(parent.getString("b"), "1");
    EXPECT_EQ(parent.getString("n"), "-4");
    EXPECT_EQ(parent.getString("d"), "0.500000");
    EXPECT_TRUE(parent.getBool("b", false));
    EXPECT_EQ(parent.getNumber("n", 0), -4);
    EXPECT_EQ(parent.getDouble("d", 0), 0.5);
    EXPECT_EQ(parent.getNumber("absent", 11), 11);
    // A member that exists with another kind is treated like an absent one: the boolean "b" gives
    // the fallback 11, not 1.
    EXPECT_EQ(parent.getNumber("b", 11), 11);
}

TEST(JsonValTest, IsEmptyByKind) {
    JsonVal v;
    v.m_type = JsonVal::TYPE_OBJECT;
    EXPECT_TRUE(v.isEmpty());
    v.setAttribNull("a");
    EXPECT_FALSE(v.isEmpty());
    // The member "a" is still there, but an array is judged by its items alone.
    v.m_type = JsonVal::TYPE_ARRAY;
    EXPECT_TRUE(v.isEmpty());
    v.addItemNull();
    EXPECT_FALSE(v.isEmpty());
    // A kind outside the known ones counts as empty, whatever members and items the node holds.
    v.m_type = 7;
    EXPECT_TRUE(v.isEmpty());
    v.m_type = JsonVal::TYPE_NUMBER;
    EXPECT_FALSE(v.isEmpty());
}

TEST(JsonValTest, KindChangesKeepMembersItemsAndText) {
    JsonVal v;
    v.setAttribString("a", "x");
    v.setString("s");
    EXPECT_EQ(v.m_type, JsonVal::TYPE_STRING);
    ASSERT_NE(v.getValue("a"), nullptr); // looked up whatever the kind
    EXPECT_EQ(v.toJson(0), "\"s\"");
    // Setting a member turns the node back into an object, and "a", set before the string, shows
    // again beside "b".
    v.setAttribBool("b", true);
    EXPECT_EQ(v.m_type, JsonVal::TYPE_OBJECT);
    EXPECT_EQ(v.toJson(0), "{\"a\":\"x\",\"b\":true}");
    EXPECT_EQ(v.m_text, "s");

    v.clear(); // members go, text and views stay
    EXPECT_EQ(v.m_type, JsonVal::TYPE_NULL);
    EXPECT_TRUE(v.m_attribs.empty());
    EXPECT_EQ(v.m_text, "s");

    // A parsed null keeps its token as text.
    auto doc = Parsed("{\"n\":null,\"t\":true,\"x\":1.50}");
    EXPECT_EQ(doc->getString("n"), "null");
    EXPECT_EQ(doc->getString("t"), "true");
    // The text view keeps the token as it was written, with its final zero; toJson would write 1.5
    // from the numeric view.
    EXPECT_EQ(doc->getString("x"), "1.50");
}

TEST(JsonValTest, MembersAreSharedAndChangedInPlace) {
    JsonVal parent;
    parent.setAttribNumber("k", 1);
    std::shared_ptr<JsonVal> holder = parent.getValue("k");
    // The scalar setters reuse the node already under the key, so whoever holds that node sees the
    // new value.
    parent.setAttribNumber("k", 2);
    EXPECT_EQ(holder->getNumber(0), 2);
    parent.setAttribNull("k");
    EXPECT_EQ(holder->m_type, JsonVal::TYPE_NULL);
    EXPECT_EQ(holder->m_number, 2); // only the kind was set

    // Without a value to store, setAttribObject puts a new node under the key instead of reusing
    // the old one. Code that kept the earlier pointer is then cut off from the tree.
    auto fresh = parent.setAttribObject("k");
    EXPECT_NE(fresh, holder);
    EXPECT_EQ(fresh->m_type, JsonVal::TYPE_OBJECT);
    EXPECT_EQ(holder->m_type, JsonVal::TYPE_NULL); // the other holder keeps the old value

    // An empty pointer under a key reads as absent and is replaced by the setters.
    parent.setAttribObject("e", nullptr);
    EXPECT_EQ(parent.getValue("e"), nullptr);
    EXPECT_EQ(parent.getString("e"), "");
    EXPECT_EQ(parent.toJson(0), "{\"e\":null,\"k\":{}}");
    parent.removeAttrib("e"); // an empty pointer is not an existing member
    EXPECT_EQ(parent.m_attribs.count("e"), 1u);
    parent.setAttribString("e", "v");
    EXPECT_EQ(parent.getString("e"), "v");

    auto shared = std::make_shared<JsonVal>();
    shared->setNumber(5);
    // The pointer is stored as given and returned, with no copy. The same node then sits in two
    // trees, and the change to 6 shows through both.
    EXPECT_EQ(parent.setAttribObject("s", shared), shared);
    JsonVal other;
    other.addItem(shared);
    shared->setNumber(6);
    EXPECT_EQ(parent.getNumber("s", 0), 6);
    EXPECT_EQ(other.getItem(0)->getNumber(0), 6);
}

TEST(JsonValTest, SetAttribArrayKeepsItems) {
    JsonVal v;
    auto list = v.setAttribArray("list");
    list->addItemNumber(1);
    list->addItemNumber(2);
    list->addItemNumber(3);
    list->setString("not a list now");
    // Unlike setAttribObject, this reuses the existing node and only restores its kind, so the
    // three items hidden by setString come back.
    auto again = v.setAttribArray("list");
    EXPECT_EQ(again, list);
    EXPECT_EQ(again->m_type, JsonVal::TYPE_ARRAY);
    EXPECT_EQ(v.toJson(0), "{\"list\":[1,2,3]}");
}

TEST(JsonValTest, RemoveAndRenameMembers) {
    JsonVal v;
    v.setAttribNumber("a", 1);
    v.setAttribNumber("b", 2);
    // Any kind but object will do here: it shows that removing or renaming an absent member does
    // not turn the node into an object.
    v.m_type = JsonVal::TYPE_STRING;
    v.removeAttrib("zz");
    v.renameAttrib("zz", "a");
    EXPECT_EQ(v.m_attribs.size(), 2u);
    EXPECT_EQ(v.m_type, JsonVal::TYPE_STRING); // kind untouched
    v.m_type = JsonVal::TYPE_OBJECT;
    v.renameAttrib("a", "b"); // replaces b
    EXPECT_EQ(v.toJson(0), "{\"b\":1}");
    // Renaming a member to its own name must leave it there; moving the value and then erasing the
    // old key without a check would lose it.
    v.renameAttrib("b", "b");
    EXPECT_EQ(v.toJson(0), "{\"b\":1}");
    v.renameAttrib("b", "c");
    v.removeAttrib("c");
    EXPECT_TRUE(v.m_attribs.empty());
}

TEST(JsonValTest, ItemsResizeAndFifo) {
    JsonVal v;
    v.addItemNull();
    v.addItemBool(true);
    v.addItemNumber(-1);
    v.addItemDouble(0.25);
    v.addItemString("s");
    // The adders for arrays and objects return the new child, so it can be filled in the same
    // expression.
    v.addItemArray()->addItemNumber(1);
    v.addItemObject()->setAttribNumber("k", 2);
    v.addItem(nullptr);
    EXPECT_EQ(v.toJson(0), "[null,true,-1,0.25,\"s\",[1],{\"k\":2},null]");

    v.resize(2); // cut
    EXPECT_EQ(v.toJson(0), "[null,true]");
    v.addItem(nullptr);
    v.resize(5); // grown; the empty slot appended before is filled too
    ASSERT_EQ(v.m_items.size(), 5u);
    for (const auto& item : v.m_items)
        ASSERT_NE(item, nullptr);
    EXPECT_EQ(v.toJson(0), "[null,true,null,null,null]");

    auto four = Parsed("[1,2,3,4]");
    // Cuts from the front, where resize cuts from the end: the two newest items, 3 and 4, remain.
    four->resizeFifo(2);
    EXPECT_EQ(four->toJson(0), "[3,4]");
    auto one = Parsed("[1]");
    // A limit above the current size adds nothing, again unlike resize.
    one->resizeFifo(9);
    EXPECT_EQ(one->toJson(0), "[1]");
    JsonVal scalar;
    scalar.setNumber(3);
    // The node becomes an array even though there is nothing to cut, and its number is no longer
    // written.
    scalar.resizeFifo(1);
    EXPECT_EQ(scalar.m_type, JsonVal::TYPE_ARRAY);
    EXPECT_EQ(scalar.toJson(0), "[]");
}

TEST(JsonValTest, XPathLookups) {
    auto doc = Parsed(R"({"a":{"b":7},"list":[{"name":"n0"},{"name":"n1"},{"name":"n2"}],"":[5],"s":"x"})");
    struct Case {
        const char* path;
        const char* found; // compact text, or null for not found
    };
    const Case cases[] = {
        {"a.b", "7"},
        {"a", "{\"b\":7}"},
        {"list[2].name", "\"n2\""},
        {"list[0]", "{\"name\":\"n0\"}"},
        {"list[ 1].name", "\"n1\""}, // leading blank
        {"list[+1].name", "\"n1\""},
        {"list[2x].name", "\"n2\""}, // reading stops at the first non-digit
        {"[0]", "5"},                // the member with the empty key
        {"", nullptr},
        {"a.", nullptr},
        {".a", nullptr},
        {"a..b", nullptr},
        {"list[3]", nullptr},
        {"list[-1]", nullptr},
        {"list[x]", nullptr},
        {"list[]", nullptr},
        {"list[0][0]", nullptr},
        {"list0]", nullptr},
        {"list[2147483648]", nullptr}, // beyond 32 bits: not found, no exception
        {"list[-2147483649]", nullptr},
        {"list[99999999999999999999999]", nullptr},
        {"s[0]", nullptr},
        {"missing.b", nullptr},
        {"a.b.c", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        std::shared_ptr<JsonVal> found;
        // A path that leads nowhere must come back as a null pointer, even when its index is too
        // large to convert.
        ASSERT_NO_THROW(found = doc->getXPathValue(c.path));
        if (c.found == nullptr) {
            EXPECT_EQ(found, nullptr);
        } else {
            ASSERT_NE(found, nullptr);
            EXPECT_EQ(found->toJson(0), c.found);
        }
    }
    // Items are taken whatever the member's kind.
    doc->getValue("list")->m_type = JsonVal::TYPE_STRING;
    EXPECT_NE(doc->getXPathValue("list[1]"), nullptr);
}

TEST(JsonValTest, CopyFromMergesADeepCopy) {
    auto target = Parsed(R"({"b":2,"o":{"x":1}})");
    auto source = Parsed(R"({"a":1,"o":{"y":2}})");
    // The merge goes one level deep: "o" is replaced as a whole, so its "x" is gone, while "b",
    // absent from the source, stays.
    target->copyFrom(source);
    EXPECT_EQ(target->toJson(0), R"({"a":1,"b":2,"o":{"y":2}})");
    source->getValue("a")->setNumber(9); // independent
    EXPECT_EQ(target->getNumber("a", 0), 1);

    auto list = Parsed("[0]");
    // Items are appended after the existing ones, not matched by position.
    list->copyFrom(*Parsed("[1,[2]]"));
    EXPECT_EQ(list->toJson(0), "[0,1,[2]]");

    JsonVal fresh;
    auto scalar = Parsed("\"text\"");
    fresh.copyFrom(scalar.get());
    EXPECT_EQ(fresh.m_type, JsonVal::TYPE_STRING);
    EXPECT_EQ(fresh.m_text, "text");

    // An empty member is copied as an empty pointer.
    JsonVal withEmpty;
    withEmpty.setAttribObject("e", nullptr);
    JsonVal copy;
    copy.copyFrom(withEmpty);
    ASSERT_EQ(copy.m_attribs.count("e"), 1u);
    EXPECT_EQ(copy.m_attribs.at("e"), nullptr);
}

TEST(JsonValTest, CopyFromItselfOrAnAncestorEnds) {
    auto self = Parsed("[1,2]");
    // The source grows while it is being read, so the copy has to work from the two items present
    // at the start; otherwise it would not end.
    self->copyFrom(self);
    EXPECT_EQ(self->toJson(0), "[1,2,1,2]");
    auto root = Parsed(R"({"a":{"k":1},"b":2})");
    auto child = root->getValue("a");
    // The child receives its own parent. The inner "a" shows the child as it was before the copy,
    // with only "k", so the tree stays finite.
    child->copyFrom(root);
    EXPECT_EQ(root->toJson(0), R"({"a":{"a":{"k":1},"b":2,"k":1},"b":2})");
}

TEST(JsonValTest, CopyFromAnAbsentSourceIsReported) {
    tolmtest::AssertCapture asserts;
    JsonVal v;
    v.setNumber(3);
    // Both pointer overloads report a null source through an assertion and leave the target as it
    // was, hence two reports and the number still 3.
    v.copyFrom(static_cast<const JsonVal*>(nullptr));
    v.copyFrom(std::shared_ptr<JsonVal>());
    EXPECT_EQ(v.getNumber(0), 3);
    ASSERT_EQ(asserts.count(), 2u);
    EXPECT_NE(asserts.messages()[0].find("jsonVal != nullptr failed in copyFrom"), std::string::npos);
}

TEST(JsonValTest, RowIdentifiers) {
    // Padding to 20 digits, the length of the largest 64-bit number, makes identifiers sort as
    // text in numeric order.
    EXPECT_EQ(JsonVal::getIndexFromId(5), "_00000000000000000005");
    EXPECT_EQ(JsonVal::getIndexFromId(0).size(), 21u);
    EXPECT_EQ(JsonVal::getIndexFromId(18446744073709551614ULL), "_18446744073709551614");
    // The largest value is reserved for a row not yet numbered, so the highest ordinary identifier
    // is one less.
    EXPECT_EQ(JsonVal::getIndexFromId(UINT64_MAX), "_new");
    EXPECT_EQ(JsonVal::getIdFromIndex("_new"), UINT64_MAX);
    EXPECT_EQ(JsonVal::getIdFromIndex("_00000000000000000005"), 5u);
    // The padding is not required when reading.
    EXPECT_EQ(JsonVal::getIdFromIndex("_7"), 7u);

    try {
        JsonVal::getIdFromIndex("_");
        ADD_FAILURE();
    } catch (const UtilsCpp::InvalidArgumentException& e) {
        EXPECT_STREQ(UtilsCpp::GetWebMsg(e), "au moins 2 caracteres");
        EXPECT_EQ(e.GetCode(), 30003);
    }
    try {
        JsonVal::getIdFromIndex("x5");
        ADD_FAILURE();
    } catch (const UtilsCpp::InvalidArgumentException& e) {
        EXPECT_STREQ(UtilsCpp::GetWebMsg(e), "doit commencer par '_'");
    }
    tolmtest::AssertCapture asserts;
    // Bad digits after a valid prefix raise no exception: the failure is reported by an assertion,
    // and the result is the same value that "_new" gives.
    EXPECT_EQ(JsonVal::getIdFromIndex("_12a"), UINT64_MAX);
    ASSERT_EQ(asserts.count(), 1u);
    EXPECT_NE(asserts.messages()[0].find("err == 0 failed in getIdFromIndex"), std::string::npos);
}

} // namespace

} // namespace json_val_test
