/*
 * Checks how items are spread over JSON documents that must stay below a broker's message limit,
 * and how those limits and the metadata member are set. Item makes numbered items, the splitter
 * packs them, and Collected keeps the text of each document it hands to the sink. The tests parse
 * or search those texts rather than look inside the splitter. The last document only reaches the
 * sink through finish(), so the texts are examined after that call.
 */
#include "data/MqttDocument.h"
#include "foundation/json/JsonVal.h"
#include "settings/ServerConfig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace mqtt_document_test {

namespace {

using sidata::MqttDocumentSplitter;
using UtilsCpp::JsonVal;

// The number lets a test recognise the item and its place in the order. The quote and the line
// break at the end must be escaped in JSON, so the item takes more bytes than its raw text; a
// splitter that counted raw lengths would overrun the limit.
std::shared_ptr<JsonVal> Item(int n, size_t padding) {
    auto item = std::make_shared<JsonVal>();
    item->setAttribNumber("n", n);
    item->setAttribString("text", std::string(padding, 'x') + "\"\n");
    return item;
}

struct Collected {
    std::vector<std::string> texts;
    // The sink keeps a pointer to this object, which therefore has to outlive the splitter and
    // stay where it is. It serialises at once, so later changes to the document cannot alter the
    // collected text.
    MqttDocumentSplitter::Sink sink() {
        return [this](const std::shared_ptr<JsonVal>& document) { texts.push_back(document->toJson(0)); };
    }
};

TEST(MqttMetaData, ReplacesAnEarlierMemberAndHoldsOnlyTheIdentifier) {
    JsonVal document;
    // The foreign member must vanish and the second call must change nothing, while "dev" stays as
    // it was.
    document.setAttribObject("__MetaData__")->setAttribString("other", "x");
    document.setAttribArray("dev")->addItemNumber(1);
    sidata::setMqttMetaData(document, "ABC123");
    sidata::setMqttMetaData(document, "ABC123");
    EXPECT_EQ(document.toJson(0), R"({"__MetaData__":{"id":"ABC123"},"dev":[1]})");
}

TEST(MqttMetaData, MessageLimitFollowsTheServerFlavour) {
    const std::map<std::string, size_t> cases = {
        {"mqtt", 268435456},     {"mqtts", 268435456},     {"mqtts_aws", 131072},
        {"mqtts_azure", 262144}, {"mqtts_gcloud", 262144}, {"ftp", 268435456},
    };
    for (const auto& [type, limit] : cases) {
        rsi::ServerConfig config(0);
        config.m_serverType = type;
        EXPECT_EQ(sidata::MqttMessageLimit(config), limit) << type;
        // An out file never grows past what the publisher reads (50 MiB), whatever the broker.
        EXPECT_EQ(sidata::MqttOutFileLimit(config), std::min<size_t>(limit, 52428800)) << type;
    }
}

// Every document stays below the limit, carries "__MetaData__", and the documents together hold
// every item once, in order, under its key; a document is only closed when the next item would
// not have fitted.
TEST(MqttDocumentSplit, DocumentsStayBelowTheLimitAndTogetherCarryEveryItemInOrder) {
    struct Case {
        size_t limit;
        int items;
        size_t padding;
    };
    // The first three cases need several documents, from tiny ones to the 128 KiB limit; in the
    // last one, three small items fit into a single document.
    const std::vector<Case> cases = {{200, 40, 10}, {1000, 300, 37}, {131072, 5000, 180}, {131072, 3, 5}};
    const std::vector<std::string> keys = {"alpha", "Beta", "gam\"ma", "alarms"};
    for (const Case& c : cases) {
        Collected out;
        MqttDocumentSplitter splitter("ID-1", c.limit, out.sink());
        std::map<std::string, std::vector<int>> expected;
        for (int n = 0; n < c.items; ++n) {
            // The key changes every seven items and comes round again: 0 to 6 go to "alpha", 7 to
            // 13 to "Beta", 28 to 34 to "alpha" once more. A key thus has to be reopened in later
            // documents, and the quote in the third key makes its escaped length differ from its
            // raw one.
            const std::string& key = keys[static_cast<size_t>(n / 7) % keys.size()];
            splitter.addItem(key, Item(n, c.padding + static_cast<size_t>(n % 5)));
            expected[key].push_back(n);
        }
        splitter.ensureArray("empty");
        splitter.finish();
        EXPECT_EQ(splitter.oversized(), 0u);
        ASSERT_EQ(splitter.documents(), out.texts.size());
        std::map<std::string, std::vector<int>> found;
        bool emptySeen = false;
        for (size_t d = 0; d < out.texts.size(); ++d) {
            const std::string& text = out.texts[d];
            // The limit itself is excluded: with 200, a document may have 199 bytes but not 200.
            EXPECT_LT(text.size(), c.limit) << "limit " << c.limit << " document " << d;
            JsonVal parsed;
            ASSERT_NO_THROW(parsed.parse(text));
            EXPECT_EQ(parsed.getValue("__MetaData__")->getString("id"), "ID-1");
            for (const auto& [key, member] : parsed.m_attribs) {
                if (key == "__MetaData__")
                    continue;
                if (key == "empty") {
                    emptySeen = true;
                    EXPECT_TRUE(member->m_items.empty());
                    continue;
                }
                EXPECT_FALSE(member->m_items.empty()) << key << ": a key only moves with an item";
                for (const auto& item : member->m_items)
                    found[key].push_back(static_cast<int>(item->getNumber("n", -1)));
            }
            if (d + 1 < out.texts.size()) {
                // Greedy: the first item of the next document would not have fitted into this one.
                JsonVal next;
                next.parse(out.texts[d + 1]);
                std::string firstKey;
                // The members are not necessarily stored in the order of adding, so the item added
                // first is found by its number, the smallest in the document. The metadata member
                // is given an empty list to keep it out of the search.
                std::shared_ptr<JsonVal> first;
                for (const auto& [key, member] : next.m_attribs)
                    for (const auto& item : key == "__MetaData__" ? JsonVal::ItemList() : member->m_items)
                        if (!first || item->getNumber("n", -1) < first->getNumber("n", -1)) {
                            first = item;
                            firstKey = key;
                        }
                ASSERT_TRUE(first);
                const auto here = parsed.getValue(firstKey);
                // Under a key already present, the item costs itself and a comma. A new key costs
                // a comma, the escaped key and the three characters of ":[" and "]"; for "alpha"
                // that is 1 + 7 + 3 = 11 bytes besides the item.
                const size_t grows =
                    first->toJson(0).size() + (here ? 1 : 1 + JsonVal::toJsonString(firstKey).size() + 3);
                EXPECT_GE(text.size() + grows, c.limit) << "document " << d << " closed early";
            }
        }
        EXPECT_TRUE(emptySeen);
        // Numbers are gathered document by document, so a lost, repeated, misplaced or reordered
        // item makes the two maps differ.
        EXPECT_EQ(found, expected) << "limit " << c.limit;
    }
}

TEST(MqttDocumentSplit, WithoutItemsOneDocumentHoldsTheIdentifierAlone) {
    Collected out;
    MqttDocumentSplitter splitter("ABC", 131072, out.sink());
    // Items under the metadata member itself never replace the identifier.
    splitter.ensureArray("__MetaData__");
    splitter.addItem("__MetaData__", Item(1, 1));
    splitter.finish();
    // A second finish() must not send another document.
    splitter.finish();
    ASSERT_EQ(out.texts.size(), 1u);
    EXPECT_EQ(out.texts[0], R"({"__MetaData__":{"id":"ABC"}})");
}

TEST(MqttDocumentSplit, AnItemTooBigForAnyDocumentGoesAloneAndIsCounted) {
    Collected out;
    MqttDocumentSplitter splitter("ABC", 300, out.sink());
    splitter.addItem("dev", Item(1, 10));
    // This item alone exceeds 300 bytes. It is still delivered, not dropped, and items 1 and 3 are
    // kept apart although both would fit into one document, because the order has to hold.
    splitter.addItem("dev", Item(2, 400));
    splitter.addItem("dev", Item(3, 10));
    splitter.finish();
    EXPECT_EQ(splitter.oversized(), 1u);
    ASSERT_EQ(out.texts.size(), 3u);
    EXPECT_LT(out.texts[0].size(), 300u);
    EXPECT_GT(out.texts[1].size(), 300u);
    EXPECT_NE(out.texts[1].find("\"n\":2"), std::string::npos);
    EXPECT_NE(out.texts[2].find("\"n\":3"), std::string::npos);
}

} // namespace

} // namespace mqtt_document_test
