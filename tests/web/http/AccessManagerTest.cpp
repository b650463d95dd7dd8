/*
 * Checks session keys, login checks and the login delay of one AccessManager under a clock the
 * tests move by hand. Keys come from UpdateKey and go back through CheckKey, which answers the key
 * now current, or an empty text for a refused one. Times are whole seconds counted from 1000, so
 * each limit is tested on its exact second without sleeping. The last tests put threads on the
 * same manager and compare texts of different lengths.
 */
#include "web/http/AccessManager.h"

#include "foundation/utils/Exceptions.h"
#include "settings/AccessConfig.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <set>
#include <thread>
#include <vector>

namespace access_manager_test {

namespace {

using AccessManagerMod::AccessManager;

class AccessManagerTest : public ::testing::Test {
protected:
    AccessManagerTest() {
        manager.SetUpTimeSource([this] { return now.load(); });
    }

    // Builds a new configuration object on each call, so applying the same password twice tests
    // equal contents and not the same pointer.
    void apply(const std::string& login, const std::string& password) {
        auto config = std::make_shared<platform::AccessConfig>();
        config->m_login = login;
        config->m_password = password;
        manager.apply(config);
    }

    // Declared before the manager, so it is destroyed after it: the manager's time source reads it
    // through the captured this. It is atomic because the concurrent test moves it while other
    // threads ask for the time.
    std::atomic<long> now{1000};
    AccessManager manager;
};

TEST_F(AccessManagerTest, KeysAreSixteenLettersFromAToW) {
    std::set<std::string> keys;
    std::set<char> letters;
    for (int i = 0; i < 2000; ++i) {
        const std::string key = manager.ComputeKey();
        ASSERT_EQ(key.size(), 16u);
        for (char c : key) {
            ASSERT_GE(c, 'A');
            ASSERT_LE(c, 'W');
            letters.insert(c);
        }
        keys.insert(key);
    }
    EXPECT_EQ(keys.size(), 2000u);
    // 2000 keys of 16 letters are 32000 draws, so a letter of the 23 from A to W that never turns
    // up means it cannot be drawn, not bad luck.
    EXPECT_EQ(letters.size(), 23u);
}

TEST_F(AccessManagerTest, KeyLettersAreUnbiasedEvenForBytesAboveTheLastFullRound) {
    // A source of bytes 229 (the last accepted: 229 % 23 = 22, "W") and 230..255 (drawn again):
    // a key of "W" only, never a letter from a refused byte.
    unsigned counter = 0;
    manager.SetRandomSource([&](unsigned char* out, size_t n) {
        // The bytes run 229, 232, 229, 234 and so on. 23 * 10 = 230, so bytes from 230 up belong
        // to an unfinished round; taken modulo 23, 232 would give 2, the letter C, and the key
        // would no longer be all W.
        for (size_t i = 0; i < n; ++i)
            out[i] = static_cast<unsigned char>((counter++ % 2) == 0 ? 229 : 230 + counter % 26);
    });
    EXPECT_EQ(manager.ComputeKey(), std::string(16, 'W'));
}

TEST_F(AccessManagerTest, AuthenticateBeforeAnyRecordIsNotInitialized) {
    EXPECT_THROW(manager.Authenticate("admin", "secret"), UtilsCpp::NotInitializedException);
}

TEST_F(AccessManagerTest, AuthenticateAcceptsOnlyTheExactPair) {
    apply("admin", "secret");
    EXPECT_NO_THROW(manager.Authenticate("admin", "secret"));
    struct Case {
        const char* login;
        const char* password;
    } refused[] = {{"other", "secret"}, {"admin", "Secret"}, {"admin", "secret "}, {"admin", ""}, {"Admin", "secret"}};
    for (const auto& c : refused)
        EXPECT_THROW(manager.Authenticate(c.login, c.password), UtilsCpp::NotAuthorizedException)
            << c.login << c.password;
    // An empty login is an invalid argument, while the empty password in the table above is an
    // ordinary refusal.
    EXPECT_THROW(manager.Authenticate("", "secret"), UtilsCpp::InvalidArgumentException);
}

TEST_F(AccessManagerTest, KeyIsSharedRenewedAfterHalfItsLifeAndTheOldOneAcceptedUntilTheNextRenewal) {
    const std::string first = manager.UpdateKey(600);
    now += 10;
    EXPECT_EQ(manager.UpdateKey(600), first);
    // Half of 600 is 300, and the key is renewed only when it is older than that: at 1300 it
    // stays, at 1301 a new one is made.
    now = 1000 + 300;
    EXPECT_EQ(manager.UpdateKey(600), first) << "exactly at the renewal second nothing changes";
    now = 1000 + 301;
    const std::string second = manager.UpdateKey(600);
    EXPECT_NE(second, first);
    // The replaced key is still accepted, but the answer is the new key, which is how a client
    // holding the old one learns of the change.
    EXPECT_EQ(manager.CheckKey(first, 600), second);
    EXPECT_EQ(manager.CheckKey(second, 600), second);
    // The second key dates from 1301, so its own half life has passed at 1602. The third key
    // pushes the first out, since one replaced key is remembered.
    now = 1301 + 301;
    const std::string third = manager.UpdateKey(600);
    EXPECT_NE(third, second);
    EXPECT_EQ(manager.CheckKey(second, 600), third);
    EXPECT_EQ(manager.CheckKey(first, 600), "") << "replaced twice";
}

TEST_F(AccessManagerTest, RestLifetimeRenewsAfter1801sAndRefusesAfter3601sIdle) {
    const std::string first = manager.UpdateKey(3600);
    // Half of 3600 is 1800, so CheckKey itself renews at 1801 seconds, with no call to UpdateKey.
    now += 1801;
    const std::string renewed = manager.CheckKey(first, 3600);
    EXPECT_FALSE(renewed.empty());
    EXPECT_NE(renewed, first);
    // Counted from the renewal: 3601 seconds is one past the whole life, so the key is refused
    // instead of renewed.
    now += 3601;
    EXPECT_EQ(manager.CheckKey(renewed, 3600), "");
}

TEST_F(AccessManagerTest, ExpiredKeyIsRefusedByTheCheckThatReplacesIt) {
    const std::string key = manager.UpdateKey(600);
    now += 601;
    EXPECT_EQ(manager.CheckKey(key, 600), "");
    EXPECT_EQ(manager.CheckKey("", 600), "");
    EXPECT_EQ(manager.CheckKey("ABCDEFGHIJKLMNOP", 600), "");
}

TEST_F(AccessManagerTest, PasswordChangeRefusesEveryKeyMadeBefore) {
    apply("admin", "secret");
    const std::string first = manager.UpdateKey(600);
    now += 301;
    const std::string second = manager.UpdateKey(600);
    // Shows that both keys are good just before the change, so the refusals below can only come
    // from the new password.
    ASSERT_EQ(manager.CheckKey(first, 600), second);
    apply("admin", "new one");
    EXPECT_EQ(manager.CheckKey(first, 600), "");
    EXPECT_EQ(manager.CheckKey(second, 600), "");
    EXPECT_THROW(manager.Authenticate("admin", "secret"), UtilsCpp::NotAuthorizedException);
    EXPECT_NO_THROW(manager.Authenticate("admin", "new one"));
    const std::string fresh = manager.UpdateKey(600);
    EXPECT_EQ(manager.CheckKey(fresh, 600), fresh);
}

TEST_F(AccessManagerTest, SamePasswordAppliedAgainKeepsTheSession) {
    apply("admin", "secret");
    const std::string key = manager.UpdateKey(600);
    apply("admin", "secret");
    EXPECT_EQ(manager.CheckKey(key, 600), key);
}

TEST_F(AccessManagerTest, FailedLoginWindowDoublesToSixtySecondsAndASuccessClosesIt) {
    EXPECT_FALSE(manager.IsLoginBlocked("10.0.0.1"));
    // The windows run 1, 2, 4, 8, 16, 32, 60, 60, 60 seconds: 64 is cut to 60. Each one starts at
    // its own failure, and the doubling goes on although the window before it has already run out.
    long expected = 1;
    for (int failure = 0; failure < 9; ++failure) {
        manager.RecordLoginFailure("10.0.0.1");
        EXPECT_TRUE(manager.IsLoginBlocked("10.0.0.1"));
        EXPECT_FALSE(manager.IsLoginBlocked("10.0.0.2")) << "other addresses are not concerned";
        // Stops one second short of the end to see the address still blocked; the next second
        // opens it. In the first round this adds 0.
        now += expected - 1;
        EXPECT_TRUE(manager.IsLoginBlocked("10.0.0.1")) << "failure " << failure;
        now += 1;
        EXPECT_FALSE(manager.IsLoginBlocked("10.0.0.1")) << "failure " << failure;
        expected = std::min(expected * 2, 60L);
    }
    // Without the success that follows, this failure would block for 60 seconds.
    manager.RecordLoginFailure("10.0.0.1");
    manager.RecordLoginSuccess("10.0.0.1");
    EXPECT_FALSE(manager.IsLoginBlocked("10.0.0.1"));
    manager.RecordLoginFailure("10.0.0.1");
    now += 1;
    EXPECT_FALSE(manager.IsLoginBlocked("10.0.0.1")) << "after a success the window starts again at 1 s";
}

TEST_F(AccessManagerTest, ConcurrentChecksRenewalsAndPasswordChangesKeepOneConsistentKey) {
    apply("admin", "secret");
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            while (!stop) {
                const std::string key = manager.UpdateKey(600);
                const std::string checked = manager.CheckKey(key, 600);
                // A renewal or a password change may fall between the two calls.
                if (!checked.empty()) {
                    EXPECT_EQ(checked.size(), 16u);
                }
                // Half of the time the password is "other", so a refusal is expected here; an
                // exception leaving the thread would end the whole test program.
                try {
                    manager.Authenticate("admin", "secret");
                } catch (const UtilsCpp::NotAuthorizedException&) {
                }
            }
        });
    }
    threads.emplace_back([&] {
        // 200 steps of 7 seconds move the clock by 1400, past several half lives of 300, and every
        // step changes the password. The last one, i = 199, leaves "secret".
        for (int i = 0; i < 200; ++i) {
            now += 7;
            apply("admin", i % 2 ? "secret" : "other");
        }
    });
    // The changing thread ends by itself and is joined first; it is taken out of the list so that
    // the loop below does not join it again. The four others run until stop is set.
    threads.back().join();
    threads.pop_back();
    stop = true;
    for (auto& thread : threads)
        thread.join();
}

TEST(ConstantTimeEquals, ComparesWholeTexts) {
    EXPECT_TRUE(AccessManagerMod::ConstantTimeEquals("", ""));
    EXPECT_TRUE(AccessManagerMod::ConstantTimeEquals("abc", "abc"));
    EXPECT_FALSE(AccessManagerMod::ConstantTimeEquals("abc", "abd"));
    EXPECT_FALSE(AccessManagerMod::ConstantTimeEquals("abc", "ab"));
    EXPECT_FALSE(AccessManagerMod::ConstantTimeEquals("ab", "abc"));
    // The length 3 keeps the bytes after the NUL; a comparison that stopped at the NUL would find
    // both texts equal.
    EXPECT_FALSE(AccessManagerMod::ConstantTimeEquals(std::string("a\0b", 3), "a"));
}

} // namespace

} // namespace access_manager_test
