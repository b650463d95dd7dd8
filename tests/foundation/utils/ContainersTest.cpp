#include "foundation/utils/Containers.h"

#include "foundation/base/Status.h"
#include "foundation/utils/Cancel.h"
#include "foundation/utils/Cleaner.h"
#include "foundation/utils/EnumStringConverter.h"
#include "foundation/utils/Exceptions.h"
#include "foundation/utils/IdProvider.h"
#include "foundation/utils/Invoke.h"
#include "foundation/utils/MsgQueue.h"
#include "foundation/utils/SharedArray.h"
#include "foundation/utils/StringToNum.h"
#include "support/AssertCapture.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kModule = 21;

using namespace UtilsCpp;

TEST(NormalizeTest, SortsAndRemovesDuplicates) {
    std::vector<int> empty;
    EXPECT_EQ(Normalize(empty), 0u);

    std::vector<std::string> same{"x", "x", "x"};
    EXPECT_EQ(Normalize(same), 2u);
    EXPECT_EQ(same, std::vector<std::string>{"x"});

    std::vector<int> v{5, 1, 3, 1, 5, 2};
    EXPECT_EQ(Normalize(v), 2u);
    EXPECT_EQ(v, (std::vector<int>{1, 2, 3, 5}));

    // With order and equality objects of the caller: case does not count.
    std::vector<std::string> words{"b", "A", "a", "B"};
    auto lessNoCase = [](const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) < 0; };
    auto equalNoCase = [](const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) == 0; };
    EXPECT_EQ(Normalize(words, lessNoCase, equalNoCase), 2u);
    ASSERT_EQ(words.size(), 2u);
    EXPECT_EQ(strcasecmp(words[0].c_str(), "a"), 0);
    EXPECT_EQ(strcasecmp(words[1].c_str(), "b"), 0);
}

TEST(ToStringTest, SeparatorOnlyBetweenElements) {
    struct Case {
        std::vector<std::string> items;
        const char* separator;
        std::string expected;
    } cases[] = {
        {{}, ",", ""},
        {{"a"}, ",", "a"},
        {{"a", "b", "c"}, ", ", "a, b, c"},
        {{"", ""}, "|", "|"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ToString(c.items, c.separator), c.expected);

    std::set<int> numbers{3, 1, 2};
    EXPECT_EQ(ToString(numbers, "-"), "1-2-3");
    EXPECT_EQ(ToString(
                  numbers, [](std::ostream& out, int n) { out << '<' << n * 10 << '>'; }, " "),
              "<10> <20> <30>");

    std::vector<int> one{1};
    EXPECT_THROW(ToString(one, ""), InvalidArgumentException);
    EXPECT_THROW(ToString(one, nullptr), InvalidArgumentException);
    try {
        ToString(std::vector<int>{}, "");
        FAIL() << "no exception";
    } catch (const InvalidArgumentException& e) {
        EXPECT_EQ(e.GetCode(), EWINVAL);
        EXPECT_NE(std::string(e.what()).find("<ToString()|"), std::string::npos) << e.what();
    }
}

TEST(TransformTest, AppendsResultsInOrder) {
    std::map<int, std::string> m{{2, "two"}, {1, "one"}, {3, "three"}};
    std::vector<std::string> values{"zero"};
    Transform(m, values, GetMapElements());
    EXPECT_EQ(values, (std::vector<std::string>{"zero", "one", "two", "three"}));

    std::vector<int> lengths;
    Transform(values, lengths, [](const std::string& s) { return static_cast<int>(s.size()); });
    EXPECT_EQ(lengths, (std::vector<int>{4, 3, 3, 5}));
}

TEST(EqualForSharedPtrsTest, ComparesThePointedObjects) {
    auto p = [](int v) { return std::make_shared<int>(v); };
    std::vector<std::shared_ptr<int>> a{p(1), p(2)}, b{p(1), p(2)}, c{p(1), p(3)}, d{p(1)};
    EXPECT_TRUE(EqualForSharedPtrs(a, b));
    EXPECT_FALSE(EqualForSharedPtrs(a, c));
    EXPECT_FALSE(EqualForSharedPtrs(a, d));
    EXPECT_TRUE(EqualForSharedPtrs(std::vector<std::shared_ptr<int>>{}, std::vector<std::shared_ptr<int>>{}));

    tolmtest::AssertCapture asserts;
    std::vector<std::shared_ptr<int>> withNull{p(1), nullptr};
    EXPECT_FALSE(EqualForSharedPtrs(a, withNull));
    ASSERT_EQ(asserts.count(), 1u);
    EXPECT_NE(asserts.messages()[0].find("item1 && item2"), std::string::npos);
}

TEST(AppendToSequenceContentNGTest, MovesTheElementsToTheEnd) {
    std::vector<std::unique_ptr<int>> dst, src;
    src.push_back(std::make_unique<int>(1));
    src.push_back(std::make_unique<int>(2));
    AppendToSequenceContentNG(dst, std::move(src));
    ASSERT_EQ(dst.size(), 2u);

    std::vector<std::unique_ptr<int>> more;
    more.push_back(std::make_unique<int>(3));
    more.push_back(std::make_unique<int>(4));
    AppendToSequenceContentNG(dst, std::move(more));
    ASSERT_EQ(dst.size(), 4u);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(*dst[i], i + 1);
}

TEST(InsertInMapTest, SequenceKeepsThePresentEntry) {
    struct Entry {
        int key;
        std::string value;
    };
    std::map<int, Entry> m{{1, {1, "old"}}};
    std::vector<Entry> seq{{1, "new"}, {2, "two"}, {2, "again"}, {3, "three"}};
    EXPECT_EQ(InsertSequenceContentInMap(m, std::move(seq), [](const Entry& e) { return e.key; }), 2u);
    ASSERT_EQ(m.size(), 3u);
    EXPECT_EQ(m[1].value, "old");
    EXPECT_EQ(m[2].value, "two");
    EXPECT_EQ(m[3].value, "three");

    // An lvalue sequence is copied, not moved from.
    std::vector<Entry> kept{{4, "four"}};
    EXPECT_EQ(InsertSequenceContentInMap(m, kept, [](const Entry& e) { return e.key; }), 0u);
    EXPECT_EQ(kept[0].value, "four");
    EXPECT_EQ(m[4].value, "four");
}

TEST(InsertInMapTest, MapContentLeavesRefusedEntriesInTheSource) {
    using Map = std::map<int, std::unique_ptr<std::string>>;
    auto s = [](const char* t) { return std::make_unique<std::string>(t); };

    Map empty, src;
    src.emplace(1, s("a"));
    src.emplace(2, s("b"));
    EXPECT_EQ(InsertMapContentInMapNG(empty, std::move(src)), 0u);
    EXPECT_EQ(empty.size(), 2u);
    EXPECT_TRUE(src.empty());

    Map dst, other;
    dst.emplace(1, s("kept"));
    other.emplace(1, s("refused"));
    other.emplace(5, s("moved"));
    EXPECT_EQ(InsertMapContentInMapNG(dst, std::move(other)), 1u);
    ASSERT_EQ(dst.size(), 2u);
    EXPECT_EQ(*dst[1], "kept");
    EXPECT_EQ(*dst[5], "moved");
    ASSERT_NE(other[1], nullptr) << "a refused entry must stay whole in the source";
    EXPECT_EQ(*other[1], "refused");
}

TEST(InsertInSetNGTest, CountsTheEqualElements) {
    std::set<std::string> set;
    std::vector<std::string> src{"same", "same"};
    EXPECT_EQ(InsertInSetNG(set, std::make_move_iterator(src.begin()), std::make_move_iterator(src.end())), 1u);
    EXPECT_EQ(set, std::set<std::string>{"same"});
    EXPECT_EQ(src[1], "same") << "the refused element is left as it was";

    std::vector<std::string> more{"other", "same"};
    EXPECT_EQ(InsertInSetNG(set, more.begin(), more.end()), 1u);
    EXPECT_EQ(set.size(), 2u);
}

TEST(InvokeQuietlyTest, TurnsExceptionsIntoCodes) {
    tolmtest::LogCapture log(kModule);
    int seen = 0;
    EXPECT_EQ(InvokeQuietly(
                  kModule, [&](int a, int b) { seen = a + b; }, 2, 3),
              0);
    EXPECT_EQ(seen, 5);
    EXPECT_TRUE(log.lines().empty());

    EXPECT_EQ(InvokeQuietly(kModule, [] { throw TimeoutException("too slow"); }), EWTIMEDOUT);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].level, U_LOG_ERR);
    EXPECT_NE(log.lines()[0].text.find("Exception invoking quietly : [TimeoutException] <30027> too slow"),
              std::string::npos)
        << log.lines()[0].text;

    EXPECT_EQ(InvokeQuietly(kModule, [] { throw std::runtime_error("plain"); }), -1);
    EXPECT_TRUE(log.contains("Exception invoking quietly : plain"));

    log.clear();
    EXPECT_EQ(InvokeQuietly(-1, [] { throw std::runtime_error("silent"); }), -1);
    EXPECT_TRUE(log.lines().empty());
}

TEST(ForEachFunctorTest, AListenerThatThrowsDoesNotStopTheOthers) {
    tolmtest::LogCapture log(kModule);
    std::vector<int> calls;
    std::vector<std::function<void(int)>> listeners{
        [&](int v) { calls.push_back(v); },
        [&](int) { throw IOException("broken listener", EWIO); },
        nullptr, // an empty function throws too
        [&](int v) { calls.push_back(v * 10); },
    };
    ForEachFunctor(kModule, listeners, 4);
    EXPECT_EQ(calls, (std::vector<int>{4, 40}));
    auto lines = log.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].level, U_LOG_WARNING);
    EXPECT_NE(lines[0].text.find("Exception from listener : [IOException] <30100> broken listener"), std::string::npos);
    EXPECT_NE(lines[1].text.find("Exception from listener : "), std::string::npos);
}

TEST(PopAndInvokeEachFunctorTest, CallsEveryQueuedFunctionIncludingThoseItPushes) {
    tolmtest::LogCapture log(kModule);
    MsgQueue<std::function<void(int)>> queue(8);
    std::vector<std::string> calls;
    queue.Push([&](int v) { calls.push_back("first " + std::to_string(v)); });
    queue.Push([&](int) { throw std::runtime_error("bad message"); });
    queue.Push([&](int v) {
        calls.push_back("third " + std::to_string(v));
        queue.Push([&](int w) { calls.push_back("pushed " + std::to_string(w)); });
    });
    PopAndInvokeEachFunctor(kModule, queue, 7);
    EXPECT_EQ(calls, (std::vector<std::string>{"first 7", "third 7", "pushed 7"}));
    EXPECT_TRUE(queue.IsEmpty());
    EXPECT_FALSE(queue.GetEvent().WaitQuietly(0));
    EXPECT_TRUE(log.contains("Exception from callable message : bad message"));

    PopAndInvokeEachFunctor(kModule, queue, 8); // empty queue: nothing
    EXPECT_EQ(calls.size(), 3u);
}

TEST(ScopeGuardTest, ActionRunsOnceWhenTheLastCopyGoes) {
    tolmtest::LogCapture log(kModule);
    int runs = 0;
    {
        std::shared_ptr<void> guard = MakeCleaner(kModule, [&] { ++runs; });
        std::shared_ptr<void> copy = guard;
        guard.reset();
        EXPECT_EQ(runs, 0);
    }
    EXPECT_EQ(runs, 1);

    {
        auto guard = MakeCleaner(kModule, [] { throw std::runtime_error("cleanup failed"); });
    }
    EXPECT_TRUE(log.contains("Exception invoking quietly : cleanup failed"));

    int quietRuns = 0;
    try {
        auto guard = MakeCleanerFromQuietFunction([&]() noexcept { ++quietRuns; });
        throw std::runtime_error("leaving the scope by an exception");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(quietRuns, 1);
}

TEST(ScopeGuardTest, FileRemoverRemovesItsFileOnce) {
    tolmtest::TempDir dir;
    std::string path = dir.write("work.tmp", "data");
    {
        auto guard = MakeFileRemover(path, false);
        auto copy = guard;
        guard.reset();
        EXPECT_EQ(access(path.c_str(), F_OK), 0);
        dir.write("unrelated", "x");
    }
    EXPECT_NE(access(path.c_str(), F_OK), 0);

    // A missing file is not an error.
    tolmtest::AssertCapture asserts;
    { auto guard = MakeFileRemover(dir.file("never-existed"), false); }
    EXPECT_EQ(asserts.count(), 0u);

    // With the flag, the file a link points to goes; without, the link itself.
    std::string target = dir.write("target", "t");
    std::string link = dir.file("link");
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    { auto guard = MakeFileRemover(link, true); }
    EXPECT_NE(access(target.c_str(), F_OK), 0);
    std::string target2 = dir.write("target2", "t");
    std::string link2 = dir.file("link2");
    ASSERT_EQ(symlink(target2.c_str(), link2.c_str()), 0);
    { auto guard = MakeFileRemover(link2, false); }
    EXPECT_EQ(access(target2.c_str(), F_OK), 0);
    struct stat st;
    EXPECT_NE(lstat(link2.c_str(), &st), 0) << "the link itself is removed";
}

TEST(BasicIdProviderTest, WrapsAroundAndRefusesBackwardMoves) {
    BasicIdProvider<int> ids(0, 2);
    IdProvider<int>& provider = ids;
    std::vector<int> got;
    for (int i = 0; i < 5; ++i)
        got.push_back(provider.ReserveNewId());
    EXPECT_EQ(got, (std::vector<int>{0, 1, 2, 0, 1}));

    EXPECT_FALSE(provider.SetNextAvailableId(1, false)); // next is 2
    EXPECT_FALSE(provider.SetNextAvailableId(2, false)); // not greater
    EXPECT_TRUE(provider.SetNextAvailableId(1, true));
    EXPECT_EQ(provider.ReserveNewId(), 1);
    EXPECT_FALSE(provider.SetNextAvailableId(3, true));
    EXPECT_FALSE(provider.SetNextAvailableId(-1, true));

    // The full int range wraps without overflowing.
    BasicIdProvider<int> tickets(0, INT_MAX);
    EXPECT_TRUE(tickets.SetNextAvailableId(INT_MAX, false));
    EXPECT_EQ(tickets.ReserveNewId(), INT_MAX);
    EXPECT_EQ(tickets.ReserveNewId(), 0);
}

TEST(StringToNumTest, ParsesOrThrowsTheParserStatus) {
    EXPECT_EQ(StringToNum<uint8_t>("255"), 255);
    EXPECT_EQ(StringToNum<int16_t>("-300"), -300);
    EXPECT_EQ(StringToNum<uint32_t>("4000000000"), 4000000000u);
    EXPECT_EQ(StringToNum<int64_t>("-9000000000"), -9000000000LL);
    EXPECT_DOUBLE_EQ(StringToNum<double>("2.5"), 2.5);

    struct Case {
        const char* text;
        int code;
    } cases[] = {{"300", EWRANGE}, {"-1", EWRANGE}, {"12x", EWINVAL}, {"", EWINVAL}, {"0x10", EWINVAL}};
    for (const Case& c : cases) {
        try {
            StringToNum<uint8_t>(c.text);
            ADD_FAILURE() << c.text << ": no exception";
        } catch (const ConvertException& e) {
            EXPECT_EQ(e.GetCode(), c.code) << c.text;
            EXPECT_NE(std::string(e.what()).find("Thrown in StringToNum()"), std::string::npos) << e.what();
        }
    }

    // A view that is not followed by a NUL is asserted and never read past its end.
    tolmtest::AssertCapture asserts;
    std::string_view head = std::string_view("123").substr(0, 2);
    EXPECT_EQ(StringToNum<int32_t>(head), 12);
    ASSERT_EQ(asserts.count(), 1u);
    EXPECT_NE(asserts.messages()[0].find("IsNullTerminated(str)"), std::string::npos);
}

enum class AuthType { NONE, PAP, CHAP, BOTH, EOL };
const std::vector<std::string> kAuthCodes{"none", "pap", "chap", "both"};
using AuthConverter = PureListEnumStringConverter<AuthType, &kAuthCodes>;

TEST(PureListEnumStringConverterTest, MapsValuesAndTexts) {
    AuthConverter conv;
    EXPECT_EQ(conv.To(AuthType::PAP), "pap");
    EXPECT_EQ(conv.To(AuthType::BOTH), "both");
    EXPECT_EQ(&conv.To(AuthType::EOL), &EmptyString);
    EXPECT_EQ(&conv.To(static_cast<AuthType>(-1)), &EmptyString);

    int err = -1;
    EXPECT_EQ(conv.From("chap", &err), AuthType::CHAP);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(conv.From("CHAP", &err), AuthType::EOL) << "the comparison is exact";
    EXPECT_NE(err, 0);
    EXPECT_EQ(conv.From("", &err), AuthType::EOL);
}

TEST(MakeSharedForArrayTest, AllocatesOrThrowsNoMem) {
    auto a = MakeSharedForArray<int>(100);
    a[99] = 7;
    EXPECT_EQ(a[99], 7);
    try {
        MakeSharedForArray<uint64_t>(SIZE_MAX / 2); // the byte count cannot even be computed
        FAIL() << "no exception";
    } catch (const NoMemException& e) {
        EXPECT_EQ(e.GetCode(), EWNOMEM);
        EXPECT_NE(std::string(e.what()).find("[NoMemException]"), std::string::npos);
        EXPECT_NE(std::string(e.what()).find("MakeSharedForArray()"), std::string::npos) << e.what();
    }
}

TEST(CancelTest, ThrowRaisesCanceledWithTheMessage) {
    Cancel cancel("Connection closed by the remote link");
    EXPECT_FALSE(cancel.GetEvent().WaitQuietly(0));
    cancel.GetEvent().SignalAll();
    ASSERT_TRUE(cancel.GetEvent().WaitQuietly(0));
    try {
        cancel.Throw();
        FAIL() << "no exception";
    } catch (const CanceledException& e) {
        EXPECT_EQ(e.GetCode(), EWCANCELED);
        EXPECT_STREQ(e.GetMessage(), "Connection closed by the remote link");
    }
}

TEST(NoopTest, DeletersLeaveTheObjectAlone) {
    int owned = 5;
    { std::shared_ptr<int> p(&owned, Noop); }
    { std::unique_ptr<int, CNoop> p(&owned); }
    EXPECT_EQ(owned, 5);
}

} // namespace
