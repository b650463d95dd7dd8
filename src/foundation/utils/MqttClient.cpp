#include "foundation/utils/MqttClient.h"

#include "foundation/base/Assert.h"
#include "foundation/base/Event.h"
#include "foundation/base/Log.h"
#include "foundation/base/Socket.h"
#include "foundation/base/Status.h"
#include "foundation/base/Time.h"
#include "foundation/json/JsonNodeSlab.h"
#include "foundation/transfer/Crypt.h"
#include "foundation/utils/Cleaner.h"
#include "foundation/utils/Convert.h"
#include "foundation/utils/Exceptions.h"
#include "foundation/utils/Invoke.h"
#include "foundation/utils/Mutex.h"

#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mosquitto.h>
#include <mutex>
#include <pthread.h>
#include <sched.h>
#include <strings.h>
#include <thread>

namespace UtilsCpp {

namespace stdxx = std;

namespace {

constexpr int kMosquittoBand = 117000;
constexpr int kSubscriptionRefused = 117128;
constexpr int kConnectionBand = 117200;
constexpr int kGrantedQosRefused = 128;
constexpr size_t kPayloadLogLimit = 1024;
// Yields of WaitQuietly before it blocks on a future not ready (see there).
constexpr int kYieldsBeforeBlocking = 4;

// Attempts of Guard on a held mutex before it blocks (see there).
constexpr int kSpinsBeforeBlocking = 100;

// A pause of the core between two attempts on a held mutex, where the processor has one.
inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__) || defined(__arm__)
    __asm__ __volatile__("yield");
#endif
}

// Holds a state or store mutex for a scope, as TimedLockGuard<> does. Both are held for a few
// instructions and taken several times per message: an attempt without a limit comes first and
// spares the clock reading of a timed one. The store's mutex is taken for every message by the
// publishing thread and by the network thread: on two cores they meet on it for a fraction of a
// microsecond, and blocking at once would cost each meeting two system calls and a sleep. With
// more than one core the holder is usually running, so a few attempts come first.
class Guard {
public:
    Guard(std::recursive_timed_mutex& mutex, uint32_t timeoutMs) : m_mutex(mutex) {
        if (m_mutex.try_lock() || Spin(m_mutex))
            return;
        if (!TryLockFor(m_mutex, timeoutMs))
            throw LockException(Internal::kTimedLockFailed);
    }
    ~Guard() { m_mutex.unlock(); }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

private:
    static bool Spin(std::recursive_timed_mutex& mutex) {
        static const bool several = std::thread::hardware_concurrency() > 1;
        for (int i = 0; several && i < kSpinsBeforeBlocking; ++i) {
            CpuRelax();
            if (mutex.try_lock())
                return true;
        }
        return false;
    }

    std::recursive_timed_mutex& m_mutex;
};

// The text of the IOException of a library refusal.
std::string GetExceptionMsg(const char* function, int merr) {
    U_ASSERT(merr != MOSQ_ERR_SUCCESS);
    std::string out;
    if (merr != MOSQ_ERR_ERRNO) {
        out += "Mosquitto error : ";
        out += mosqpp::strerror(merr);
        out += ' ';
    }
    out += "Thrown in ";
    out += function;
    out += "()";
    return out;
}

// Throws what a non-zero library result of `function` means. The code is taken before anything
// else runs, as it may be the current errno.
[[noreturn]] void ThrowLibraryRefusal(const char* function, int rc, const char* file, int line) {
    int code = MosquittoCodeToFResult(rc);
    if (rc == MOSQ_ERR_INVAL)
        throw InvalidArgumentException(GetStdExceptionMsg(function, file, line));
    throw IOException(GetExceptionMsg(function, rc), code);
}

// The stop the calling thread's waits are tied to (MqttClient::StopScope); negative: none.
thread_local int t_stopHandle = -1;

// The threads of the network loops, kept for the process: a connection made each minute starts
// none. Never destroyed, as a loop may still be ending while the process exits; the idle ones are
// ended and joined then.
KeptThreads& NetworkThreads() {
    static auto* s_threads = new KeptThreads("MqttNetwork");
    static const struct IdleEnder {
        ~IdleEnder() { s_threads->EndIdle(); }
    } s_ender;
    return *s_threads;
}

// Whether the stop behind the handle is asked, looked at without waiting.
bool StopAsked(int stopHandle) {
    return stopHandle >= 0 && U_WaitNG(stopHandle, 0, nullptr);
}

void SetQuietly(std::promise<int>& promise, int value) {
    try {
        promise.set_value(value);
    } catch (const std::future_error&) {
        // Already satisfied by an earlier outcome of the same attempt: the first one stands.
    }
}

// ---- payload text for the log ----------------------------------------------------------------

bool IsSecretName(std::string_view name) {
    // A remote command's parameters are positional (an APN's password, a PIN, a key): its
    // "parameters" value is masked whole.
    static constexpr std::string_view kSecrets[] = {"password", "key", "pin", "passwd", "parameters"};
    for (std::string_view secret : kSecrets)
        if (name.size() == secret.size() && strncasecmp(name.data(), secret.data(), name.size()) == 0)
            return true;
    return false;
}

bool IsWordChar(char c) {
    return isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-';
}
bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// i is on an opening quote; the index after the closing one (or the end).
size_t SkipString(std::string_view s, size_t i) {
    for (++i; i < s.size(); ++i) {
        if (s[i] == '\\')
            ++i;
        else if (s[i] == '"')
            return i + 1;
    }
    return s.size();
}

// i is on the first byte of a value; the index after it.
size_t SkipValue(std::string_view s, size_t i) {
    if (s[i] == '"')
        return SkipString(s, i);
    if (s[i] == '{' || s[i] == '[') {
        int depth = 0;
        while (i < s.size()) {
            char c = s[i];
            if (c == '"') {
                i = SkipString(s, i);
                continue;
            }
            if (c == '{' || c == '[')
                ++depth;
            else if ((c == '}' || c == ']') && --depth == 0)
                return i + 1;
            ++i;
        }
        return s.size();
    }
    while (i < s.size() && !IsSpace(s[i]) && strchr(",}]&;", s[i]) == nullptr)
        ++i;
    return i;
}

std::string MaskSecrets(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        std::string_view name;
        size_t end;
        if (s[i] == '"') {
            end = SkipString(s, i);
            size_t close = (end > i + 1 && s[end - 1] == '"') ? end - 1 : end;
            name = s.substr(i + 1, close - i - 1);
        } else if (IsWordChar(s[i])) {
            end = i;
            while (end < s.size() && IsWordChar(s[end]))
                ++end;
            name = s.substr(i, end - i);
        } else {
            out.push_back(s[i++]);
            continue;
        }
        out.append(s.substr(i, end - i));
        i = end;
        if (!IsSecretName(name))
            continue;
        size_t k = i;
        while (k < s.size() && IsSpace(s[k]))
            ++k;
        if (k >= s.size() || (s[k] != ':' && s[k] != '='))
            continue;
        ++k;
        while (k < s.size() && IsSpace(s[k]))
            ++k;
        out.append(s.substr(i, k - i));
        i = k;
        if (i >= s.size())
            break;
        out += s[i] == '"' ? "\"***\"" : "***";
        i = SkipValue(s, i);
    }
    return out;
}

} // namespace

namespace Internal {

std::string MqttPayloadForLog(const void* payload, int payloadLen) {
    if (payload == nullptr || payloadLen <= 0)
        return std::string();
    std::string text =
        MaskSecrets(std::string_view(static_cast<const char*>(payload), static_cast<size_t>(payloadLen)));
    bool cut = text.size() > kPayloadLogLimit;
    if (cut)
        text.resize(kPayloadLogLimit);
    for (char& c : text)
        if (!isprint(static_cast<unsigned char>(c)))
            c = '.';
    if (cut)
        text += "...";
    return text;
}

} // namespace Internal

// ---- codes ------------------------------------------------------------------------------------

int MosquittoCodeToFResult(int libraryResult) {
    if (libraryResult == MOSQ_ERR_SUCCESS)
        return 0;
    if (libraryResult == MOSQ_ERR_ERRNO)
        return errno;
    return kMosquittoBand + libraryResult;
}

int MosquittoConnectionCodeToFResult(int connectionCode) {
    return connectionCode == 0 ? 0 : kConnectionBand + connectionCode;
}

const char* MosquittoStrError(int code) {
    U_ASSERT(code != 0);
    if (code >= kMosquittoBand && code < kMosquittoBand + 100)
        return mosqpp::strerror(code - kMosquittoBand);
    if (code == kSubscriptionRefused)
        return "Subscribtion failed";
    if (code >= kConnectionBand && code < kMosquittoBand + 1000)
        return mosqpp::connack_string(code - kConnectionBand);
    return "";
}

namespace Internal {
namespace {

// Both futures alike; named as the public calls, which the assertion lines show.
template <class Future> bool WaitQuietly(const Future& future, unsigned timeoutMs) {
    try {
        if (!future.valid())
            throw std::future_error(std::future_errc::no_state);
        // A future not ready yet usually waits for the network thread, which makes the outcomes of
        // a whole batch ready in a row. Blocking at once would have that thread wake the caller for
        // each of them (a context switch and two system calls per message when they share a core);
        // giving the core away a few times first lets it finish the batch. The yields take
        // microseconds, nothing against the limit; a limit of 0 asks for no wait at all.
        // A future found ready needs no clock reading for the limit.
        for (int i = 0;; ++i) {
            if (future.wait_for(std::chrono::seconds(0)) == stdxx::future_status::ready)
                return true;
            if (i == kYieldsBeforeBlocking || timeoutMs == 0)
                break;
            sched_yield();
        }
        if (timeoutMs == 0xFFFFFFFFu) {
            future.wait();
            return true;
        }
        stdxx::future_status err = future.wait_for(std::chrono::milliseconds(timeoutMs));
        U_ASSERT(err == stdxx::future_status::ready || err == stdxx::future_status::timeout);
        return err == stdxx::future_status::ready;
    } catch (const std::exception& e) {
        g_assertImpl("***** [ASSERT] %s\n in %s (%s, %d)\n", e.what(), __func__, __FILE__, __LINE__);
        U_debugbreak();
        return false;
    }
}

} // namespace
} // namespace Internal

bool WaitQuietly(const std::future<int>& future, unsigned timeoutMs) {
    return Internal::WaitQuietly(future, timeoutMs);
}

bool WaitQuietly(const MsgFuture& future, unsigned timeoutMs) {
    return Internal::WaitQuietly(future, timeoutMs);
}

// ---- the client -------------------------------------------------------------------------------

// Its fields are guarded by its own mutex, taken inside the store's lock or alone, so that the
// waiting thread never queues on the store's lock to wake up. Each thread that sends and waits
// has one, its own, taken again for each of its messages under a new ticket: the network thread
// only hands an outcome to the ticket its entry was registered with, and an outcome that comes
// late for a message whose wait is over (timed out) finds another ticket and is dropped.
struct MqttClient::SyncWaiter {
    std::mutex mutex;
    std::condition_variable ready;
    uint64_t ticket = 0;  // the message waited for now
    bool done = false;    // the outcome is in `outcome`
    bool dropped = false; // the entry was erased first: a broken promise
    int outcome = 0;

    void Complete(uint64_t forTicket, int value) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (forTicket != ticket)
                return;
            outcome = value;
            done = true;
        }
        ready.notify_one();
    }
    void Drop(uint64_t forTicket) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (forTicket != ticket)
                return;
            dropped = true;
        }
        ready.notify_one();
    }

    // The calling thread's waiter, made at its first message, cleared under the ticket of the
    // message to come.
    static WaiterTicket Take() {
        thread_local const std::shared_ptr<SyncWaiter> t_own = std::make_shared<SyncWaiter>();
        std::lock_guard<std::mutex> lock(t_own->mutex);
        ++t_own->ticket;
        t_own->done = false;
        t_own->dropped = false;
        t_own->outcome = 0;
        return {t_own, t_own->ticket};
    }
};

void MqttClient::WaiterTicket::Complete(int value) const {
    waiter->Complete(ticket, value);
}

void MqttClient::WaiterTicket::Drop() const {
    waiter->Drop(ticket);
}

MqttClient::StopScope::StopScope(int stopHandle) : m_previous(t_stopHandle) {
    t_stopHandle = stopHandle;
}

MqttClient::StopScope::~StopScope() {
    t_stopHandle = m_previous;
}

MqttClient::MqttClient(int logModule)
    : mosqpp::mosquittopp(nullptr, true), m_logModule(logModule), m_timeoutMs(15000), m_state(State::STOPPED),
      m_promiseArena(std::make_unique<JsonNodeSlab::NodeArena>()) {}

MqttClient::~MqttClient() {
    State state = State::STOPPED;
    if (TryLockFor(m_stateMutex, kLockTimeoutMs)) {
        state = m_state;
        m_stateMutex.unlock();
    }
    if (state == State::STOPPED)
        return;
    g_assertImpl("***** [ASSERT] %s failed in %s (%s, %d)\n", "m_state == State::STOPPED", __func__, __FILE__,
                 __LINE__);
    U_debugbreak();
    // The network thread would otherwise call into a half-destroyed object.
    try {
        DisconnectIfNecessary();
    } catch (const std::exception& e) {
        U_LogErr(static_cast<unsigned>(m_logModule), "Exception in %s : %s\n", "~MqttClient", e.what());
    }
    StopLoop();
}

const std::string& MqttClient::ToString(State state) {
    static const std::string texts[] = {"Stopped", "Connecting", "Nominal", "Disconnecting", "Connection lost"};
    auto i = static_cast<unsigned>(state);
    return i < std::size(texts) ? texts[i] : EmptyString;
}

const std::string& MqttClient::ToString(MsgType type) {
    static const std::string texts[] = {"Publish", "Subscribe", "Unsubscribe"};
    auto i = static_cast<unsigned>(type);
    return i < std::size(texts) ? texts[i] : EmptyString;
}

std::future<int> MqttClient::ConnectAsync(const char* host, int port, int keepAlive) {
    const auto module = static_cast<unsigned>(m_logModule);
    {
        Guard lock(m_stateMutex, kLockTimeoutMs);
        if (m_state != State::STOPPED)
            throw InvalidStateException(GetStdExceptionMsg("ConnectAsync", __FILE__, __LINE__));
        m_state = State::CONNECTING;
    }
    try {
        reconnect_delay_set(5, 5, false);
        // The loop runs on the client's own thread (StartLoop), not on one the library starts.
        (void)threaded_set(true);
        U_LogDebug(module, "mosquittopp::connect_async()...\n");
        int rc = connect_async(host, port, keepAlive);
        if (rc != MOSQ_ERR_SUCCESS)
            ThrowLibraryRefusal("ConnectAsync", rc, __FILE__, __LINE__);
        U_LogDebug(module, "mosquittopp::connect_async() -> done\n");
        // The socket is made by connect_async, its connection still under way, and the loop not
        // started yet. Publications one by one wait for each acknowledgement, and a QoS 2 exchange
        // sends its PUBREL right behind a PUBLISH: with Nagle's algorithm either may wait for the
        // broker's delayed ACK (some 40 ms on Linux).
        if (const int sock = socket(); sock >= 0) {
            if (int err = U_SocketSetOptionTcpNodelay(sock, 1); err != 0)
                U_ASSERT_MSG("TCP_NODELAY %d", err);
        }

        std::future<int> future;
        {
            Guard lock(m_stateMutex, kLockTimeoutMs);
            m_connectPromise = std::promise<int>();
            m_connectSettled.Reset();
            future = m_connectPromise.get_future();
        }
        DropResultsOfTheLastSession();
        U_LogDebug(module, "mosquittopp::loop_start()...\n");
        StartLoop(keepAlive);
        U_LogDebug(module, "mosquittopp::loop_start() -> done\n");
        return future;
    } catch (...) {
        Guard lock(m_stateMutex, kLockTimeoutMs);
        U_ASSERT(m_state == State::CONNECTING);
        m_state = State::STOPPED;
        throw;
    }
}

void MqttClient::Connect(const char* host, int port, int keepAlive) {
    const int stopHandle = t_stopHandle;
    std::future<int> future = ConnectAsync(host, port, keepAlive);
    bool settled = false;
    if (stopHandle < 0) {
        settled = WaitQuietly(future, m_timeoutMs);
    } else {
        // The outcome's event first: an attempt settled when the stop comes keeps its outcome.
        const int handles[2] = {m_connectSettled.GetWaitHandle(), stopHandle};
        const int which = U_WaitOneNG(handles, 2, m_timeoutMs, nullptr);
        if (which == 1 || which == ~1) {
            U_LogNotice(static_cast<unsigned>(m_logModule), "MqttClient: connection attempt stopped\n");
            Disconnect();
            throw IOException("Connect stopped", EWCANCELED);
        }
        settled = which == 0 && WaitQuietly(future, 0);
    }
    if (!settled) {
        Disconnect();
        throw TimeoutException("Connect timeout");
    }
    int outcome = future.get(); // a stored exception is thrown again
    if (outcome != 0) {
        Disconnect();
        throw IOException("Connect failure", outcome);
    }
}

int MqttClient::Disconnect() {
    return DisconnectIfNecessary().first;
}

std::pair<int, MqttClient::State> MqttClient::DisconnectIfNecessary() {
    const auto module = static_cast<unsigned>(m_logModule);
    State onEntry;
    {
        Guard lock(m_stateMutex, kLockTimeoutMs);
        if (m_state == State::DISCONNECTING || m_state == State::STOPPED)
            return {EWSTATE, m_state};
        onEntry = m_state;
        m_state = State::DISCONNECTING;
    }
    // Asked before the library is: the DISCONNECT it queues wakes the loop, which must then see it.
    m_loopStop.store(true);
    U_LogDebug(module, "mosquittopp::disconnect()...\n");
    int rc = disconnect();
    if (rc != MOSQ_ERR_SUCCESS && rc != MOSQ_ERR_NO_CONN) {
        g_assertImpl("***** [ASSERT] disconnect %d in %s (%s, %d)\n", rc, __func__, __FILE__, __LINE__);
        U_debugbreak();
    }
    U_LogDebug(module, "mosquittopp::disconnect() -> done\n");

    U_LogDebug(module, "mosquittopp::loop_stop()...\n");
    StopLoop();
    U_LogDebug(module, "mosquittopp::loop_stop() -> done\n");
    {
        Guard lock(m_stateMutex, kLockTimeoutMs);
        m_state = State::STOPPED;
    }
    SetAllMsgResults(EWCANCELED);
    return {0, onEntry};
}

void MqttClient::SendMsgAsync(MsgType type, int* mid, const char* topic, int payloadLen, const void* payload, int qos,
                              bool retain, MsgFuture* result) {
    SendMsgAsync(type, mid, topic, payloadLen, payload, qos, retain, result, -1, {});
}

void MqttClient::SendMsgAsync(MsgType type, int* mid, const char* topic, int payloadLen, const void* payload, int qos,
                              bool retain, MsgFuture* result, int64_t cleanMaxAgeMs, const WaiterTicket& waiter) {
    if (waiter)
        result = nullptr;
    const bool registers = waiter || result != nullptr;
    const auto module = static_cast<unsigned>(m_logModule);
    U_ASSERT(mid != nullptr);
    int localMid = -1;
    if (mid == nullptr)
        mid = &localMid;
    if (m_state.load() != State::NOMINAL)
        throw InvalidStateException(GetStdExceptionMsg("SendMsgAsync", __FILE__, __LINE__));
    // Read once: three debug lines per message would otherwise cost three calls each time.
    const bool debug = U_LogGetMaxLevel(module) >= U_LOG_DEBUG;
    // Counted before the library call: its outcome may be reported before the registration.
    struct PendingRegistration {
        std::atomic<int>* counter;
        explicit PendingRegistration(std::atomic<int>* c) : counter(c) {
            if (counter != nullptr)
                counter->fetch_add(1);
        }
        ~PendingRegistration() {
            if (counter != nullptr)
                counter->fetch_sub(1);
        }
        PendingRegistration(const PendingRegistration&) = delete;
        PendingRegistration& operator=(const PendingRegistration&) = delete;
    } pending(registers ? &m_pendingRegistrations : nullptr);
    // Entries made up to now cannot hold this message's outcome, which comes after the hand-over.
    const uint64_t serialBefore = m_resultSerial.load(std::memory_order_acquire);
    const char* call = "";
    int rc = -1;
    switch (type) {
    case MsgType::SUBSCRIBE:
        call = "mosquittopp::subscribe()";
        if (debug)
            U_LogDebug(module, "%s...\n", call);
        rc = subscribe(mid, topic, qos);
        break;
    case MsgType::PUBLISH:
        call = "mosquittopp::publish()";
        if (debug)
            U_LogDebug(module, "%s...\n", call);
        rc = publish(mid, topic, payloadLen, payload, qos, retain);
        break;
    case MsgType::UNSUBSCRIBE:
        call = "mosquittopp::unsubscribe()";
        if (debug)
            U_LogDebug(module, "%s...\n", call);
        rc = unsubscribe(mid, topic);
        break;
    default:
        U_ASSERT(false);
        break;
    }
    if (rc != MOSQ_ERR_SUCCESS)
        ThrowLibraryRefusal("SendMsgAsync", rc, __FILE__, __LINE__);
    if (debug)
        U_LogDebug(module, "%s -> done, mid = %d\n", call, *mid);

    if (!registers) {
        if (cleanMaxAgeMs >= 0)
            CleanMsgResults(-1, static_cast<unsigned>(cleanMaxAgeMs));
        return;
    }
    // An outcome that came first, set once the lock is released (made only then: making a promise
    // allocates).
    std::optional<MsgPromise> ready;
    int outcome = 0;
    {
        Guard lock(m_msgResultsMutex, kLockTimeoutMs);
        U_ASSERT(*mid >= 0);
        const uint32_t now = U_GetTickCount(); // one reading serves the entry and the sweep
        MsgResult& entry = *FindOrCreateResult(*mid, now);
        if (entry.retrieved || (entry.satisfied && entry.serial <= serialBefore)) {
            // An entry left from an earlier message of the same (reused) identifier: the library
            // has just accepted a new one, whose outcome is what the caller waits for.
            Abandon(entry);
            entry = NewResult(now);
        }
        entry.retrieved = true;
        if (waiter) {
            if (entry.satisfied)
                waiter.Complete(entry.outcome);
            else
                entry.waiter = waiter;
        } else {
            *result = entry.promise.emplace(std::allocator_arg, JsonNodeSlab::ArenaAllocator<int>(*m_promiseArena))
                          .get_future();
            if (entry.satisfied) {
                ready = std::move(*entry.promise);
                outcome = entry.outcome;
                Erase(*mid); // done: the future holds all there is to know
            }
        }
        if (cleanMaxAgeMs >= 0)
            DropOldResults(now, static_cast<unsigned>(cleanMaxAgeMs));
    }
    if (ready)
        ready->set_value(outcome);
}

void MqttClient::SendMsg(MsgType type, const char* topic, int payloadLen, const void* payload, int qos, bool retain,
                         unsigned timeoutMs) {
    // The wait of a future, without one: a future costs a shared state made and freed on the path
    // of every message sent one by one, which always waits.
    int mid = -1;
    const WaiterTicket ticket = SyncWaiter::Take();
    SendMsgAsync(type, &mid, topic, payloadLen, payload, qos, retain, nullptr, -1, ticket);
    auto cleaner = MakeCleaner(m_logModule, [this, mid] { CleanMsgResults(mid, m_timeoutMs); });
    SyncWaiter& waiter = *ticket.waiter;
    std::unique_lock<std::mutex> lock(waiter.mutex);
    auto finished = [&waiter] { return waiter.done || waiter.dropped; };
    const int stopHandle = t_stopHandle;
    if (stopHandle >= 0) {
        // The acknowledgement wakes the waiter, the stop does not: the stop is looked at between
        // slices of kStopReactionMs.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            const bool limited = timeoutMs != 0xFFFFFFFFu;
            const auto left = deadline - std::chrono::steady_clock::now();
            if (limited && left <= std::chrono::steady_clock::duration::zero() && !finished())
                throw TimeoutException(ToString(type) + " timeout");
            auto slice = std::chrono::steady_clock::duration(std::chrono::milliseconds(kStopReactionMs));
            if (limited)
                slice = std::min(slice, left);
            if (waiter.ready.wait_for(lock, slice, finished))
                break;
            if (StopAsked(stopHandle))
                throw IOException(ToString(type) + " stopped", EWCANCELED);
        }
    } else if (timeoutMs == 0xFFFFFFFFu) {
        waiter.ready.wait(lock, finished);
    } else if (!waiter.ready.wait_for(lock, std::chrono::milliseconds(timeoutMs), finished)) {
        throw TimeoutException(ToString(type) + " timeout");
    }
    if (!waiter.done)
        throw std::future_error(std::future_errc::broken_promise);
    if (waiter.outcome != 0)
        throw IOException(ToString(type) + " failure", waiter.outcome);
}

void MqttClient::Publish(const char* topic, int payloadLen, const void* payload, int qos, bool retain) {
    SendMsg(MsgType::PUBLISH, topic, payloadLen, payload, qos, retain, m_timeoutMs);
}

void MqttClient::Subscribre(const char* topic, int qos) {
    SendMsg(MsgType::SUBSCRIBE, topic, 0, nullptr, qos, false, m_timeoutMs);
}

void MqttClient::Unsubscribe(const char* topic) {
    SendMsg(MsgType::UNSUBSCRIBE, topic, 0, nullptr, 0, false, m_timeoutMs);
}

// ---- the network loop ---------------------------------------------------------------------------

void MqttClient::StartLoop(int keepAlive) {
    // The library's own thread waits as long between two turns when nothing happens: a message
    // handed over, an acknowledgement or a disconnection wakes the loop at once.
    constexpr int kNoKeepAliveWaitMs = 86400 * 1000;
    const int idleMs = keepAlive <= 0 || keepAlive > kNoKeepAliveWaitMs / 1000 ? kNoKeepAliveWaitMs : keepAlive * 1000;
    m_loopStop.store(false);
    m_loop = NetworkThreads().Start([this, idleMs] {
        RunLoop(idleMs);
        // The thread is kept for the next loop: what the TLS library held for this one goes now.
        U_CryptReleaseThreadState();
    });
}

void MqttClient::RunLoop(int idleTimeoutMs) {
    uint32_t stopAsked = 0;
    bool stopping = false;
    int rc = MOSQ_ERR_SUCCESS;
    for (;;) {
        int timeoutMs = idleTimeoutMs;
        if (m_loopStop.load()) {
            // What can still go out (the DISCONNECT) goes within the grace; a connection still
            // being made, or a peer that takes nothing, is not waited for beyond it.
            const uint32_t now = U_GetTickCount();
            if (!stopping) {
                stopping = true;
                stopAsked = now;
            }
            const uint32_t spent = U_TickElapsed(stopAsked, now);
            if (spent >= kLoopStopGraceMs)
                break;
            timeoutMs = static_cast<int>(kLoopStopGraceMs - spent);
        }
        rc = loop(timeoutMs, 1);
        // The library closed the connection (lost, refused, closed by the DISCONNECT) or has none:
        // the owner reconnects, never the loop, whose reconnection would block in connect() for as
        // long as the kernel tries a broker that does not answer.
        if (rc != MOSQ_ERR_SUCCESS)
            break;
    }
    if (rc != MOSQ_ERR_SUCCESS)
        NoteConnectionEnd(rc, MosquittoCodeToFResult(rc));
}

void MqttClient::StopLoop() {
    m_loopStop.store(true);
    const std::shared_ptr<KeptThreads::Run> loop = std::move(m_loop);
    if (!loop)
        return;
    if (loop->OnItsThread()) {
        // A listener that disconnects its own client: the loop ends after the callback, within the
        // grace; it cannot wait for itself.
        U_ASSERT_MSG("%s", "Disconnect called from the network thread");
        return;
    }
    loop->Join();
}

void MqttClient::PublishAsync(const char* topic, int payloadLen, const void* payload, int qos, bool retain,
                              MsgFuture* result) {
    int mid = -1;
    // The registration and the sweep share one hold of the store's lock.
    SendMsgAsync(MsgType::PUBLISH, &mid, topic, payloadLen, payload, qos, retain, result, m_timeoutMs, {});
}

void MqttClient::FromFutureToException(MsgFuture&& future, MsgType type, unsigned timeoutMs) {
    if (!WaitQuietly(future, timeoutMs))
        throw TimeoutException(ToString(type) + " timeout");
    int outcome = future.get(); // a stored exception is thrown again
    if (outcome != 0)
        throw IOException(ToString(type) + " failure", outcome);
}

void MqttClient::FromPublishFutureToException(MsgFuture&& future, unsigned timeoutMs) {
    FromFutureToException(std::move(future), MsgType::PUBLISH, timeoutMs);
}

void MqttClient::SetMsgResultOnAck(int mid, int result) {
    SetMsgResultOnAck(mid, result, true);
}

void MqttClient::SetMsgResultOnAck(int mid, int result, bool createIfMissing) {
    // An outcome nobody asked for, with an empty store: no lock needed. The pending count is read
    // first: a registration that is done stored its entry before it stopped counting.
    if (!createIfMissing && m_pendingRegistrations.load() == 0 && m_resultCount.load() == 0)
        return;
    // The promise of a future already handed out, set once unlocked.
    std::optional<MsgPromise> ready;
    WaiterTicket wake; // the waiter, woken once unlocked
    {
        Guard lock(m_msgResultsMutex, kLockTimeoutMs);
        U_ASSERT(mid >= 0);
        // Read under the lock, after the library's own locks ordered the message's hand-over
        // before its outcome: a registration still to come was counted by then.
        MsgResult* found = m_msgResults.Find(mid);
        // An entry whose outcome was given and taken belongs to an earlier message: the library
        // numbers its messages on 16 bits, and the outcome of a new one of the same number may come
        // before its registration, which must find it rather than wait for it forever.
        // The library reports a publication once: an outcome already there for it is an earlier one's,
        // taken or not (kept while a registration was pending, for a message without a future).
        const bool earlierMessage = found != nullptr && found->satisfied && (found->retrieved || !createIfMissing);
        if (found == nullptr || earlierMessage) {
            if (!createIfMissing && m_pendingRegistrations.load() == 0)
                return;
            if (earlierMessage) {
                Abandon(*found);
                *found = NewResult(U_GetTickCount());
            } else {
                found = FindOrCreateResult(mid, U_GetTickCount());
            }
        }
        MsgResult& entry = *found;
        if (entry.satisfied) {
            // The first outcome stands; report what the promise itself would have refused.
            std::future_error e(std::future_errc::promise_already_satisfied);
            g_assertImpl("***** [ASSERT] %s in %s (%s, %d)\n", e.what(), __func__, __FILE__, __LINE__);
            U_debugbreak();
            return;
        }
        Satisfy(entry, result, &ready, &wake);
        if (ready)
            Erase(mid); // done: the future holds all there is to know
    }
    if (wake) {
        wake.Complete(result);
        wake.reset();
    } else if (ready) {
        ready->set_value(result);
    }
}

MqttClient::MsgResult MqttClient::NewResult(uint32_t now) {
    MsgResult entry{{}, now};
    // Written under the store's lock only, and read before a hand-over, where the entries that
    // matter were made before that read (through the store's lock or the library's): a store
    // that happens before a read is seen by it whatever the order, so no full fence, which would
    // cost every message that asks for its outcome a locked instruction.
    entry.serial = m_resultSerial.load(std::memory_order_relaxed) + 1;
    m_resultSerial.store(entry.serial, std::memory_order_release);
    return entry;
}

void MqttClient::StoreResultCount() {
    // Release: read without the lock after the pending count (see SetMsgResultOnAck), whose
    // decrement follows this store; no fence needed beyond that order, so no locked instruction
    // on either thread for each entry made or erased.
    m_resultCount.store(m_msgResults.Size(), std::memory_order_release);
}

void MqttClient::Erase(int mid) {
    // A finished entry left in the store would keep every later outcome, and the sweep after every
    // publication, on the locked path until its age ran out.
    m_msgResults.Erase(mid);
    StoreResultCount();
}

MqttClient::MsgResult* MqttClient::FindOrCreateResult(int mid, uint32_t now) {
    // One look-up, and the entry made in its slot: this runs for every message that asks for its
    // outcome.
    auto [entry, made] = m_msgResults.FindOrMake(mid, [this, now] { return NewResult(now); });
    if (made) {
        if (m_msgResults.Size() == 1)
            m_oldestResultTick = now; // otherwise an older entry is there already
        StoreResultCount();
    }
    return entry;
}

void MqttClient::DropResultsOfTheLastSession() {
    Guard lock(m_msgResultsMutex, kLockTimeoutMs);
    if (m_msgResults.Empty())
        return;
    // Entries of asynchronous publications outlive a disconnection, which gave each its outcome
    // already. A new session (reinitialised by its owner) numbers its messages from 1 again, and
    // a stale entry would swallow the early acknowledgement of a new message of the same number.
    U_LogDebug(static_cast<unsigned>(m_logModule), "Entries deleted %zu\n", m_msgResults.Size());
    m_msgResults.ForEach([](int, MsgResult& entry) { Abandon(entry); });
    m_msgResults.Clear();
    StoreResultCount();
}

void MqttClient::Satisfy(MsgResult& entry, int result, std::optional<MsgPromise>* ready, WaiterTicket* wake) {
    entry.satisfied = true;
    if (entry.waiter) {
        if (wake != nullptr)
            *wake = std::move(entry.waiter);
        else
            entry.waiter.Complete(result);
        entry.waiter.reset();
    } else if (!entry.retrieved) {
        entry.outcome = result; // given to the future or waiter when it registers
    } else if (!entry.promise) {
        // A waiter completed at its registration: nothing waits any more.
    } else if (ready != nullptr) {
        *ready = std::move(entry.promise);
    } else {
        entry.promise->set_value(result);
    }
}

void MqttClient::Abandon(MsgResult& entry) {
    if (!entry.waiter)
        return;
    entry.waiter.Drop();
    entry.waiter.reset();
}

void MqttClient::SetAllMsgResults(int result) {
    Guard lock(m_msgResultsMutex, kLockTimeoutMs);
    m_msgResults.ForEach([result](int, MsgResult& entry) {
        if (!entry.satisfied) // the first outcome stands
            Satisfy(entry, result, nullptr, nullptr);
    });
}

void MqttClient::CleanMsgResults(int mid, unsigned maxAgeMs) {
    if (mid < 0 && m_resultCount.load() == 0)
        return; // nothing to sweep; an entry being added now is not old
    Guard lock(m_msgResultsMutex, kLockTimeoutMs);
    if (mid >= 0) {
        MsgResult* found = m_msgResults.Find(mid);
        size_t nb = found == nullptr ? 0 : 1;
        U_ASSERT(nb == 1);
        if (found != nullptr) {
            Abandon(*found);
            Erase(mid);
        }
    }
    DropOldResults(U_GetTickCount(), maxAgeMs);
}

void MqttClient::DropOldResults(uint32_t now, unsigned maxAgeMs) {
    // No entry is older than the oldest one noted: most calls need no walk over the store, which
    // holds the publications of the last time limit that asked for a future.
    if (m_msgResults.Empty() || U_TickElapsed(m_oldestResultTick, now) <= maxAgeMs)
        return;
    uint32_t oldestAge = 0;
    size_t deleted = m_msgResults.EraseIf([&](int, MsgResult& entry) {
        uint32_t age = U_TickElapsed(entry.creationTick, now);
        if (age > maxAgeMs) {
            Abandon(entry);
            return true;
        }
        if (age >= oldestAge) {
            oldestAge = age;
            m_oldestResultTick = entry.creationTick;
        }
        return false;
    });
    StoreResultCount();
    if (deleted != 0)
        U_LogDebug(static_cast<unsigned>(m_logModule), "Entries deleted %zu\n", deleted);
}

void MqttClient::AddMessageListener(std::function<void(const mosquitto_message*)>&& listener) {
    auto shared = std::make_shared<const MessageListener>(std::move(listener));
    std::lock_guard<std::mutex> lock(m_listenersMutex);
    U_ASSERT(!m_messageListener);
    m_messageListener = std::move(shared);
}

void MqttClient::AddDisconnectionListener(std::function<void(int)>&& listener) {
    std::lock_guard<std::mutex> lock(m_listenersMutex);
    m_disconnectionListeners.push_back(std::move(listener));
}

// ---- callbacks (network thread) -----------------------------------------------------------------

void MqttClient::on_connect(int rc) {
    try {
        U_LogNotice(static_cast<unsigned>(m_logModule), "MqttClient::on_connect() rc = %d, %s\n", rc,
                    mosqpp::connack_string(rc));
        if (rc != 0)
            return; // the refusal completes the attempt through on_disconnect
        Guard lock(m_stateMutex, kLockTimeoutMs);
        if (m_state == State::CONNECTING) {
            m_state = State::NOMINAL;
            m_connectPromise.set_value(0);
            m_connectSettled.SignalAll();
        } else {
            // A reconnection made by the library after a loss leaves the state as it is.
            U_ASSERT(false);
        }
    } catch (const std::exception& e) {
        U_LogErr(static_cast<unsigned>(m_logModule), "Exception in %s : %s\n", "on_connect", e.what());
    }
}

void MqttClient::on_disconnect(int rc) {
    try {
        U_LogNotice(static_cast<unsigned>(m_logModule), "MqttClient::on_disconnect() rc = %d, %s\n", rc,
                    rc == 0 ? "" : mosqpp::connack_string(rc));
        if (rc == 0) {
            Guard lock(m_stateMutex, kLockTimeoutMs);
            if (m_state != State::DISCONNECTING) {
                g_assertImpl("***** [ASSERT] MqttClient::on_disconnect() state = '%s' in %s (%s, %d)\n",
                             ToString(m_state).c_str(), __func__, __FILE__, __LINE__);
                U_debugbreak();
            }
            return;
        }
        NoteConnectionEnd(rc, MosquittoConnectionCodeToFResult(rc));
    } catch (const std::exception& e) {
        U_LogErr(static_cast<unsigned>(m_logModule), "Exception in %s : %s\n", "on_disconnect", e.what());
    }
}

void MqttClient::NoteConnectionEnd(int libraryCode, int attemptCode) {
    bool lost = false;
    bool failed = false;
    {
        Guard lock(m_stateMutex, kLockTimeoutMs);
        if (m_state == State::CONNECTING) {
            SetQuietly(m_connectPromise, attemptCode); // once: the first cause stands
            m_connectSettled.SignalAll();
            failed = true;
        } else if (m_state == State::NOMINAL) {
            m_state = State::CONNECTION_LOST;
            lost = true;
        } else if (m_state == State::STOPPED) {
            g_assertImpl("***** [ASSERT] MqttClient::on_disconnect() state = '%s' in %s (%s, %d)\n",
                         ToString(m_state).c_str(), __func__, __FILE__, __LINE__);
            U_debugbreak();
        }
        // DISCONNECTING: a loss that met the disconnection; CONNECTION_LOST: told already.
    }
    if (failed || lost) {
        // The library is told the connection is over (on its own network thread: the loop ends
        // instead of reconnecting by itself); the owner reconnects. Nothing to disconnect is no
        // failure here.
        (void)disconnect();
    }
    if (!lost)
        return;
    SetAllMsgResults(MosquittoConnectionCodeToFResult(libraryCode));
    std::vector<std::function<void(int)>> listeners;
    {
        std::lock_guard<std::mutex> lock(m_listenersMutex);
        listeners = m_disconnectionListeners;
    }
    ForEachFunctor(m_logModule, listeners, libraryCode);
}

void MqttClient::on_publish(int mid) {
    try {
        U_LogDebug(static_cast<unsigned>(m_logModule), "MqttClient::on_publish() mid = %d\n", mid);
        SetMsgResultOnAck(mid, 0, false);
    } catch (const std::exception& e) {
        U_LogErr(static_cast<unsigned>(m_logModule), "Exception in %s : %s\n", "on_publish", e.what());
    }
}

void MqttClient::on_subscribe(int mid, int qos_count, const int* granted_qos) {
    try {
        U_ASSERT(qos_count == 1);
        int qos = (qos_count >= 1 && granted_qos != nullptr) ? granted_qos[0] : kGrantedQosRefused;
        U_ASSERT(qos == 0 || qos == 1 || qos == 2 || qos == 128);
        U_LogDebug(static_cast<unsigned>(m_logModule), "MqttClient::on_subscribe() mid = %d qos = %d\n", mid, qos);
        SetMsgResultOnAck(mid, (qos >= 0 && qos <= 2) ? 0 : kSubscriptionRefused);
    } catch (const std::exception& e) {
        U_LogErr(static_cast<unsigned>(m_logModule), "Exception in %s : %s\n", "on_subscribe", e.what());
    }
}

void MqttClient::on_message(const mosquitto_message* message) {
    try {
        const auto module = static_cast<unsigned>(m_logModule);
        const char* topic = message->topic != nullptr ? message->topic : "";
        U_LogNotice(module, "MqttClient::on_message() from %s : %d bytes\n", topic, message->payloadlen);
        if (U_LogGetMaxLevel(module) >= U_LOG_DEBUG) {
            std::string text = Internal::MqttPayloadForLog(message->payload, message->payloadlen);
            U_LogDebug(module, "MqttClient::on_message() from %s : '%s'\n", topic, text.c_str());
        }
        std::shared_ptr<const MessageListener> listener;
        {
            std::lock_guard<std::mutex> lock(m_listenersMutex);
            listener = m_messageListener;
        }
        if (listener)
            InvokeQuietly(m_logModule, *listener, message);
    } catch (const std::exception& e) {
        U_LogErr(static_cast<unsigned>(m_logModule), "Exception in %s : %s\n", "on_message", e.what());
    }
}

void MqttClient::on_unsubscribe(int mid) {
    try {
        U_LogNotice(static_cast<unsigned>(m_logModule), "MqttClient::on_unsubscribe() mid = %d\n", mid);
        SetMsgResultOnAck(mid, 0);
    } catch (const std::exception& e) {
        U_LogErr(static_cast<unsigned>(m_logModule), "Exception in %s : %s\n", "on_unsubscribe", e.what());
    }
}

void MqttClient::on_log(int /*level*/, const char* str) {
    U_LogNotice(static_cast<unsigned>(m_logModule), "MqttClient::on_log() %s\n", str != nullptr ? str : "");
}

void MqttClient::on_error() {
    U_LogNotice(static_cast<unsigned>(m_logModule), "MqttClient::on_error()\n");
}

} // namespace UtilsCpp
