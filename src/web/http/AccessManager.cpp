#include "web/http/AccessManager.h"

#include "foundation/utils/Exceptions.h"
#include "foundation/utils/Mutex.h"
#include "gateway/SysInfo.h"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace AccessManagerMod {

namespace {

constexpr uint32_t kLockTimeoutMs = 10000;
// Addresses whose window has passed are forgotten once the table holds this many.
constexpr size_t kLockoutTableBound = 256;

using Guard = UtilsCpp::TimedLockGuard<>;

void KernelRandom(unsigned char* out, size_t n) {
    size_t got = 0;
    while (got < n) {
        ssize_t r = getrandom(out + got, n - got, 0);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            throw UtilsCpp::SystemException("getrandom failed", errno);
        }
        got += static_cast<size_t>(r);
    }
}

} // namespace

bool ConstantTimeEquals(const std::string& a, const std::string& b) {
    const size_t n = a.size() > b.size() ? a.size() : b.size();
    unsigned char diff = a.size() == b.size() ? 0 : 1;
    for (size_t i = 0; i < n; ++i) {
        const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
        const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
        diff = static_cast<unsigned char>(diff | (x ^ y));
    }
    return diff == 0;
}

AccessManager::AccessManager() : m_upTime([] { return GetUpTime(); }), m_random(KernelRandom) {}

void AccessManager::Init(int logModule) {
    m_logModule = logModule;
}

void AccessManager::SetUpTimeSource(UpTimeSource source) {
    std::lock_guard<std::mutex> lock(m_sourceMutex);
    m_upTime = std::move(source);
}

void AccessManager::SetRandomSource(RandomSource source) {
    std::lock_guard<std::mutex> lock(m_sourceMutex);
    m_random = std::move(source);
}

long AccessManager::Now() {
    UpTimeSource source;
    {
        std::lock_guard<std::mutex> lock(m_sourceMutex);
        source = m_upTime;
    }
    return source();
}

void AccessManager::apply(std::shared_ptr<platform::AccessConfig> config) {
    ACE2 entry{config->m_login, "accept", config->m_password};
    bool passwordChanged = false;
    {
        Guard lock(m_aclMutex, kLockTimeoutMs);
        if (!m_acl.empty()) {
            // A new login or a new password: whoever held the old one keeps no session.
            const auto& old = m_acl.begin()->second;
            passwordChanged = old.id != entry.id || !ConstantTimeEquals(old.password, entry.password);
        }
        m_acl.clear();
        m_acl.emplace(entry.id, std::move(entry));
    }
    // The access list's lock is released before the keys' is taken: no operation holds both.
    if (passwordChanged) {
        const long now = Now();
        Guard lock(m_keyMutex, kLockTimeoutMs);
        MakeFreshKeyLocked(now);
    }
}

void AccessManager::MakeFreshKeyLocked(long now) {
    m_currentKey = ComputeKey();
    m_previousKey.clear();
    m_renewalTime = static_cast<int32_t>(now + m_lastLifetime / 2);
    m_expiryTime = static_cast<int32_t>(now + m_lastLifetime);
}

void AccessManager::Authenticate(const std::string& login, const std::string& password) {
    Guard lock(m_aclMutex, kLockTimeoutMs);
    if (m_acl.empty())
        throw UtilsCpp::NotInitializedException(UTILS_LOCATION);
    if (login.empty())
        throw UtilsCpp::InvalidArgumentException(UTILS_LOCATION);
    auto found = m_acl.find(login);
    if (found == m_acl.end())
        throw UtilsCpp::NotAuthorizedException(UTILS_LOCATION);
    if (!ConstantTimeEquals(password, found->second.password))
        throw UtilsCpp::NotAuthorizedException(UTILS_LOCATION);
    if (found->second.right != "accept")
        throw UtilsCpp::NotAuthorizedException(UTILS_LOCATION);
}

std::string AccessManager::UpdateKey(int lifetime) {
    const long now = Now();
    Guard lock(m_keyMutex, kLockTimeoutMs);
    if (m_expiryTime < now) {
        m_lastLifetime = lifetime;
        m_currentKey = ComputeKey();
        m_expiryTime = static_cast<int32_t>(now + lifetime);
        m_previousKey.clear();
        m_renewalTime = static_cast<int32_t>(now + lifetime / 2);
    } else if (m_renewalTime < now) {
        m_lastLifetime = lifetime;
        m_previousKey = m_currentKey;
        m_currentKey = ComputeKey();
        m_renewalTime = static_cast<int32_t>(now + lifetime / 2);
        m_expiryTime = static_cast<int32_t>(now + lifetime);
    }
    return m_currentKey;
}

std::string AccessManager::CheckKey(std::string key, int lifetime) {
    (void)UpdateKey(lifetime);
    Guard lock(m_keyMutex, kLockTimeoutMs);
    if (m_currentKey.empty())
        return {};
    if (ConstantTimeEquals(key, m_currentKey))
        return m_currentKey;
    if (m_previousKey.empty())
        return {};
    if (ConstantTimeEquals(key, m_previousKey))
        return m_currentKey;
    return {};
}

std::string AccessManager::ComputeKey() {
    RandomSource source;
    {
        std::lock_guard<std::mutex> lock(m_sourceMutex);
        source = m_random;
    }
    // 230 = 10 * 23: bytes at or above it are drawn again, so every letter is equally likely.
    std::string key;
    unsigned char bytes[32];
    while (key.size() < KEY_LENGTH) {
        source(bytes, sizeof bytes);
        for (unsigned char b : bytes) {
            if (b >= 230 || key.size() == KEY_LENGTH)
                continue;
            key.push_back(KEY_ALPHABET[b % 23]);
        }
    }
    return key;
}

bool AccessManager::IsLoginBlocked(const std::string& address) {
    return LoginWaitSeconds(address) > 0;
}

long AccessManager::LoginWaitSeconds(const std::string& address) {
    const long now = Now();
    std::lock_guard<std::mutex> lock(m_lockoutMutex);
    auto found = m_lockouts.find(address);
    return found != m_lockouts.end() && now < found->second.until ? found->second.until - now : 0;
}

std::string AccessManager::LoginWaitText(long seconds) {
    return "Too many failed attempts: wait " + std::to_string(seconds) + (seconds == 1 ? " second" : " seconds") +
           " before trying again";
}

void AccessManager::RecordLoginFailure(const std::string& address) {
    const long now = Now();
    std::lock_guard<std::mutex> lock(m_lockoutMutex);
    if (m_lockouts.size() >= kLockoutTableBound) {
        // Forget the addresses whose window has passed twice its length.
        for (auto it = m_lockouts.begin(); it != m_lockouts.end();) {
            if (now >= it->second.until + it->second.window)
                it = m_lockouts.erase(it);
            else
                ++it;
        }
    }
    Lockout& lockout = m_lockouts[address];
    lockout.window = lockout.window == 0 ? FIRST_LOCKOUT : std::min(lockout.window * 2, MAX_LOCKOUT);
    lockout.until = now + lockout.window;
}

void AccessManager::RecordLoginSuccess(const std::string& address) {
    std::lock_guard<std::mutex> lock(m_lockoutMutex);
    m_lockouts.erase(address);
}

} // namespace AccessManagerMod
