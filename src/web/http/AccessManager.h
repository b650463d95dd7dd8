// The web access control: the access list built from the access settings record, the check of a
// login and password against it, and the one session key that every web and REST client shares
// (the cookie "zxSessionKey"). A key is made on the first key operation, renewed after half of
// its lifetime (the key it replaced stays accepted until the next renewal) and replaced whole
// once its lifetime has passed without a key operation. Times are seconds since boot, so a step
// of the wall clock moves no session; keys live in memory only.
//
// A failed login makes the client's address receive the bad-login reply for a window that
// doubles at each further failure (1 s, 2 s, ... at most 60 s) without any check of its
// password: guessing costs time, and no pool thread sleeps for it. A password change makes a
// fresh key and forgets the previous one, so that sessions opened with the old password end.
//
// Threads: every operation may run on any of the web server's pool threads at once, `apply` on
// the settings' thread. The access list and the keys have a timed lock each (10 s, then
// UtilsCpp::LockException); no operation holds both at once.
#pragma once

#include "gateway/Singleton.h"
#include "settings/AccessConfig.h"
#include "settings/ConfigListener.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace AccessManagerMod {

class AccessManager : public Singleton<AccessManager>, public platform::ConfigListener<platform::AccessConfig> {
public:
    struct ACE2 {
        std::string id;
        std::string right;
        std::string password;
    };

    // The 23 letters a key is drawn from.
    static constexpr const char* KEY_ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVW";
    static constexpr size_t KEY_LENGTH = 16;
    // Lifetimes of the legacy and the REST session checks, in seconds.
    static constexpr int LEGACY_LIFETIME = 600;
    static constexpr int REST_LIFETIME = 3600;
    // The bad-login window after the first failure, and its ceiling, in seconds.
    static constexpr long FIRST_LOCKOUT = 1;
    static constexpr long MAX_LOCKOUT = 60;

    // Seconds since boot; fills a buffer with secure random bytes (throws on failure).
    using UpTimeSource = std::function<long()>;
    using RandomSource = std::function<void(unsigned char*, size_t)>;

    AccessManager();
    ~AccessManager() override = default;

    void Init(int logModule);
    int GetLogModule() const { return m_logModule; }

    void apply(std::shared_ptr<platform::AccessConfig> config) override;

    // Returns when the pair is accepted; NotInitializedException before any record, an empty
    // login InvalidArgumentException, anything else refused NotAuthorizedException.
    void Authenticate(const std::string& login, const std::string& password);

    // Makes, renews or keeps the key for the lifetime in seconds; the current key.
    std::string UpdateKey(int lifetime);
    // UpdateKey, then the current key when `key` is the current or the previous one, else "".
    std::string CheckKey(std::string key, int lifetime);
    // A new random key.
    std::string ComputeKey();

    // The failed-login window of a client address: true while it lasts.
    bool IsLoginBlocked(const std::string& address);
    // The seconds left of that window (at least 1 while it lasts), 0 when there is none.
    long LoginWaitSeconds(const std::string& address);
    // What an attempt refused unread inside the window is told: to wait, and how long; never
    // that the password is wrong, since it was not checked.
    static std::string LoginWaitText(long seconds);
    // A failed login from that address opens (or doubles) its window; a success closes it.
    void RecordLoginFailure(const std::string& address);
    void RecordLoginSuccess(const std::string& address);

    // Seams of the tests: the clock since boot and the random source.
    void SetUpTimeSource(UpTimeSource source);
    void SetRandomSource(RandomSource source);

private:
    struct Lockout {
        long until = 0;
        long window = 0;
    };

    long Now();
    // Under the key lock: a fresh key whose renewal and expiry count from now.
    void MakeFreshKeyLocked(long now);

    int m_logModule = 0;
    std::recursive_timed_mutex m_aclMutex;
    std::map<std::string, ACE2> m_acl;
    std::recursive_timed_mutex m_keyMutex;
    std::string m_previousKey;
    std::string m_currentKey;
    int32_t m_renewalTime = 0;
    int32_t m_expiryTime = 0;
    // The lifetime of the last making or renewal, for the fresh key of a password change.
    int m_lastLifetime = LEGACY_LIFETIME;

    std::mutex m_sourceMutex;
    UpTimeSource m_upTime;
    RandomSource m_random;

    std::mutex m_lockoutMutex;
    std::map<std::string, Lockout> m_lockouts;
};

// True when both texts are equal; its time depends on their lengths, never on where they differ.
bool ConstantTimeEquals(const std::string& a, const std::string& b);

} // namespace AccessManagerMod
