// The MQTT client object: the library's asynchronous callbacks turned into blocking and
// future-based operations with time limits and exceptions.
//
// Connect waits for the broker's answer; Publish, Subscribre and Unsubscribe wait for the
// acknowledgement of their very message identifier; Disconnect stops the library's network loop.
// The loop runs on a thread of its own ("MqttNetwork"), started by the connection and stopped
// (joined) by the disconnection; every callback arrives there. The owner configures the library
// object itself (client identifier, credentials, protocol version, TLS) with the library's own
// calls before connecting; the client's socket always goes without Nagle's delay (TCP_NODELAY),
// so that an acknowledgement or the second half of a QoS 2 exchange never waits for the peer's
// delayed ACK.
//
// The loop never reconnects on its own: a connection lost, refused or never made ends it, and the
// client stays CONNECTION_LOST (or fails its Connect at once) until its owner disconnects and
// connects again. So nothing ever waits in a blocking connect to a broker that does not answer,
// and Disconnect returns within kLoopStopGraceMs whatever the network does: the loop is woken by
// the disconnection, writes the DISCONNECT it can still write, and ends at the latest after that
// grace (a connection still being made, a broker behind a port that drops every packet).
//
// Locks: the state mutex and the result-store mutex are recursive, taken within 5000 ms (a
// LockException otherwise) and never held together, nor while the library is called or a
// listener runs. Inside the result-store mutex only, the mutex of a waiting Publish or Subscribre
// may be taken (never the other way round). An acknowledgement reaches its future or waiter once the
// store's mutex is released. The listeners are kept under a mutex of their own and copied out of
// it before they are called, so they may be installed at any time. Disconnect joins the network
// thread: it must never be called from a callback or a listener.
//
// A stop of the thread that connects: while a StopScope stands on a thread, that thread's Connect,
// Publish, Subscribre and Unsubscribe also end once the scope's stop event is set, whatever their
// time limit (a broker behind a path that drops every packet, a keep-alive and a time-out of
// minutes): the owner's stop never waits for an attempt it has given up.
//
// Incoming payloads may carry secrets (remote commands hold passwords and PINs): the notice line
// of a message gives its topic and length only; the payload itself is logged at debug level only,
// with the values of "password", "key", "pin", "passwd" and "parameters" members masked.
//
// The process initialises the library (mosqpp::lib_init) at start and cleans it up at the end.
#pragma once

#include "foundation/utils/Event.h"
#include "foundation/utils/KeptThreads.h"
#include "foundation/utils/MessageIdTable.h"
#include "foundation/utils/MsgFuture.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mosquittopp.h>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace UtilsCpp {

namespace JsonNodeSlab {
class NodeArena;
} // namespace JsonNodeSlab

// 0 for 0; the current errno for the library's system error (14); 117000 plus the result else.
int MosquittoCodeToFResult(int libraryResult);
// 0 for 0; 117200 plus the connection code else.
int MosquittoConnectionCodeToFResult(int connectionCode);
// The text of a code of the two ranges above ("Subscribtion failed" for 117128); "" otherwise.
const char* MosquittoStrError(int code);

// True when the future is ready within the limit (0xFFFFFFFF: no limit), false on time-out.
// Never throws: a future without state, a deferred one or a failing wait is asserted and false.
bool WaitQuietly(const std::future<int>& future, unsigned timeoutMs);
// The same for the future of a message's outcome.
bool WaitQuietly(const MsgFuture& future, unsigned timeoutMs);

class MqttClient : public mosqpp::mosquittopp {
public:
    enum class State { STOPPED = 0, CONNECTING = 1, NOMINAL = 2, DISCONNECTING = 3, CONNECTION_LOST = 4 };
    enum class MsgType { PUBLISH = 0, SUBSCRIBE = 1, UNSUBSCRIBE = 2 };

    // The outcome of one message identifier: 0 when acknowledged, else an error code.
    // The outcome and the future may each come first. An outcome known before the future is kept
    // in `outcome`; the promise is made when the future is asked (an entry of a waiter has
    // none); once both are there, the promise is moved out of the entry and set outside
    // the store's lock (setting a promise wakes its caller when that one waits already: the
    // network thread and the publishing threads would otherwise queue on the lock behind that
    // system call), and the entry is removed.
    // SendMsg waits without a future (it would cost an allocation per message, and the caller
    // always waits): its waiter stands in the entry in place of the promise, is woken once the
    // store's lock is released, and learns like a future would of an entry erased first.
    // An entry fills a cache line of its own: the publishing thread makes the entry of the next
    // message while the network thread erases the one before, and two entries sharing a line
    // would pass it between their cores for every message.
    struct SyncWaiter;
    // A waiting SendMsg: its thread's waiter and the ticket of the message it waits for. An
    // outcome given under another ticket (a message whose wait ended before) changes nothing.
    struct WaiterTicket {
        std::shared_ptr<SyncWaiter> waiter;
        uint64_t ticket = 0;
        explicit operator bool() const { return waiter != nullptr; }
        void reset() { waiter.reset(); }
        void Complete(int value) const;
        void Drop() const;
    };
    struct alignas(64) MsgResult {
        std::optional<MsgPromise> promise;
        uint32_t creationTick;
        bool satisfied = false; // an outcome is known: later ones are refused
        bool retrieved = false; // the future was handed out, or a waiter registered
        int outcome = 0;        // satisfied but not retrieved: the outcome to give the future
        WaiterTicket waiter{};  // the waiting SendMsg, in place of the future
        uint64_t serial = 0;    // order of creation: an entry older than a message's hand-over is not its own
    };

    static constexpr unsigned kLockTimeoutMs = 5000;
    // From a disconnection to the end of the network loop at the latest.
    static constexpr unsigned kLoopStopGraceMs = 500;
    // From a stop (StopScope) to the end of a wait for an acknowledgement at the latest; a Connect
    // ends at once.
    static constexpr unsigned kStopReactionMs = 100;

    // Ties the calling thread's waits to the event behind `stopHandle` (a wait handle of
    // U_WaitOneNG, readable once the stop is asked) for the scope's life. Once it is set, Connect
    // disconnects and throws IOException "Connect stopped" (EWCANCELED), and a wait for an
    // acknowledgement throws IOException "<type> stopped" (EWCANCELED), the message left to the
    // library. Scopes nest: the innermost one stands. A negative handle ties nothing.
    class StopScope {
    public:
        explicit StopScope(int stopHandle);
        ~StopScope();
        StopScope(const StopScope&) = delete;
        StopScope& operator=(const StopScope&) = delete;

    private:
        int m_previous;
    };

    // No client identifier (the library makes one up), clean session, a limit of 15000 ms.
    explicit MqttClient(int logModule);
    // The client must be stopped (asserted; a running network loop is stopped first).
    ~MqttClient() override;
    MqttClient(const MqttClient&) = delete;
    MqttClient& operator=(const MqttClient&) = delete;

    // Time limit of Connect, Publish and Subscribre, and the age after which stored message
    // results are dropped.
    void SetTimeoutMs(unsigned timeoutMs) { m_timeoutMs = timeoutMs; }
    // The publications and requests whose outcome is awaited (a snapshot).
    size_t MsgResultsCount() const { return m_resultCount.load(); }
    unsigned GetTimeoutMs() const { return m_timeoutMs; }

    // Starts a connection and the network thread; the future later holds 0 or a connection
    // error code. InvalidStateException unless stopped; InvalidArgumentException or IOException
    // when the library refuses.
    std::future<int> ConnectAsync(const char* host, int port, int keepAlive);
    // ConnectAsync and a wait of the time limit: TimeoutException "Connect timeout", or
    // IOException "Connect failure" with the connection error code, after disconnecting; under a
    // StopScope whose stop is asked, IOException "Connect stopped" as soon as it is.
    void Connect(const char* host, int port, int keepAlive);
    // 0 when a connection or an attempt was ended; EWSTATE when already stopped or disconnecting.
    // Returns within kLoopStopGraceMs (plus a callback still running); never from a callback.
    int Disconnect();
    // The same, with the state found on entry.
    std::pair<int, State> DisconnectIfNecessary();

    // Hands a publication or (un)subscription (only topic, and qos for a subscription, used) to the library; *mid gets
    // its identifier and, when result is not null, *result the future of its outcome. InvalidStateException unless
    // connected.
    void SendMsgAsync(MsgType type, int* mid, const char* topic, int payloadLen, const void* payload, int qos,
                      bool retain, MsgFuture* result);
    // SendMsgAsync and a wait for the outcome (FromFutureToException).
    void SendMsg(MsgType type, const char* topic, int payloadLen, const void* payload, int qos, bool retain,
                 unsigned timeoutMs);
    void Publish(const char* topic, int payloadLen, const void* payload, int qos, bool retain);
    void Subscribre(const char* topic, int qos);
    // Ends a subscription of this session (the broker keeps those of a session that is not clean)
    // and waits for the broker's acknowledgement within the time limit.
    void Unsubscribe(const char* topic);
    // The caller collects the outcome from *result, usually with FromPublishFutureToException;
    // result may be null. A caller sending many QoS 0 messages at once may ask the future of the
    // last one only: the library writes them in order, so once that future holds 0 the earlier
    // ones were written too; a connection lost or closed before then fails it.
    void PublishAsync(const char* topic, int payloadLen, const void* payload, int qos, bool retain, MsgFuture* result);

    // TimeoutException "<type> timeout" when not ready in time (the future then stays valid);
    // IOException "<type> failure" with the outcome as code when it is not 0; an exception stored
    // in the future is thrown again.
    static void FromFutureToException(MsgFuture&& future, MsgType type, unsigned timeoutMs);
    static void FromPublishFutureToException(MsgFuture&& future, unsigned timeoutMs);

    // The result store.
    void SetMsgResultOnAck(int mid, int result);
    void SetAllMsgResults(int result);
    void CleanMsgResults(int mid, unsigned maxAgeMs);

    // Receives every incoming message; a second listener replaces the first (asserted).
    void AddMessageListener(std::function<void(const mosquitto_message*)>&& listener);
    // Called in insertion order, with the code, when an established connection is lost.
    void AddDisconnectionListener(std::function<void(int)>&& listener);

    static const std::string& ToString(State state);
    static const std::string& ToString(MsgType type);

    // Library callbacks (network thread).
    void on_connect(int rc) override;
    void on_disconnect(int rc) override;
    void on_publish(int mid) override;
    void on_message(const mosquitto_message* message) override;
    void on_subscribe(int mid, int qos_count, const int* granted_qos) override;
    void on_unsubscribe(int mid) override;
    void on_log(int level, const char* str) override;
    void on_error() override;

private:
    void DropResultsOfTheLastSession();
    // The network loop, on one of the process's kept "MqttNetwork" threads (a connection of each
    // minute starts none): runs the library's loop until the connection ends or a stop is asked
    // (then for kLoopStopGraceMs at most); a Connect still waiting fails at once.
    void StartLoop(int keepAlive);
    void RunLoop(int idleTimeoutMs);
    // Asks the loop to stop and waits for its end (not from the loop's own thread).
    void StopLoop();
    // The connection ended (lost, refused, closed, never made): the attempt in progress fails with
    // `attemptCode`, an established connection is lost with `libraryCode` (the listeners are told).
    void NoteConnectionEnd(int libraryCode, int attemptCode);
    // A fresh entry, numbered after every earlier one (m_msgResultsMutex held).
    MsgResult NewResult(uint32_t now);
    // m_resultCount from the store's size (m_msgResultsMutex held).
    void StoreResultCount();
    // Removes a finished entry, one whose future was handed out and made ready (m_msgResultsMutex held).
    void Erase(int mid);
    // The entry of the identifier, created at tick `now` when absent (m_msgResultsMutex held). It
    // holds until that entry is erased.
    MsgResult* FindOrCreateResult(int mid, uint32_t now);
    // Hands the message to the library; when result is not null, registers the identifier and,
    // when cleanMaxAgeMs is not negative, drops the entries older than it under the same lock.
    // With a waiter, the waiter is registered in place of the future (result is then ignored).
    void SendMsgAsync(MsgType type, int* mid, const char* topic, int payloadLen, const void* payload, int qos,
                      bool retain, MsgFuture* result, int64_t cleanMaxAgeMs, const WaiterTicket& waiter);
    // Gives the outcome to the entry's future or waiter (m_msgResultsMutex held). When given, the
    // promise of a future already handed out is moved into `ready` and the waiter into `wake`, to
    // be completed once the lock is released; otherwise they are completed at once.
    static void Satisfy(MsgResult& entry, int result, std::optional<MsgPromise>* ready, WaiterTicket* wake);
    // Wakes the waiter of an entry about to be erased, as a future would see its promise broken
    // (m_msgResultsMutex held).
    static void Abandon(MsgResult& entry);
    // The sweep of CleanMsgResults (m_msgResultsMutex held).
    void DropOldResults(uint32_t now, unsigned maxAgeMs);
    // SetMsgResultOnAck; when createIfMissing is false, an identifier without an entry is
    // dropped.
    void SetMsgResultOnAck(int mid, int result, bool createIfMissing);

    using MessageListener = std::function<void(const mosquitto_message*)>;

    int m_logModule;
    unsigned m_timeoutMs;
    std::vector<std::function<void(int)>> m_disconnectionListeners;
    std::shared_ptr<const MessageListener> m_messageListener;
    std::mutex m_listenersMutex;
    std::shared_ptr<KeptThreads::Run> m_loop;
    std::atomic<bool> m_loopStop{false};
    // Changed under m_stateMutex; read without it where a snapshot will do (the check before
    // every message, whose outcome the library reports anyway if the connection goes meanwhile).
    std::atomic<State> m_state;
    std::recursive_timed_mutex m_stateMutex;
    std::promise<int> m_connectPromise;
    // Set with m_connectPromise's outcome (under m_stateMutex), reset with each new promise: the
    // descriptor a Connect waits on beside its stop.
    Event m_connectSettled{false};
    MessageIdTable<MsgResult> m_msgResults;
    std::recursive_timed_mutex m_msgResultsMutex;
    // The shared states of the futures handed out, made under m_msgResultsMutex in the slabs of
    // parsed documents: each message that asks for one would otherwise cost two heap blocks made
    // here and freed on the network thread.
    std::unique_ptr<JsonNodeSlab::NodeArena> m_promiseArena;
    // Creation tick of the oldest entry of m_msgResults, or of one older (meaningful when not empty).
    uint32_t m_oldestResultTick = 0;
    // Messages handed to the library whose identifier is not registered yet, though a future was
    // asked: while there is none, a publication's outcome that finds no entry was not asked for
    // (a publication without a future) and leaves no entry behind.
    std::atomic<int> m_pendingRegistrations{0};
    // The size of m_msgResults, written under its lock, read without: an empty store needs no lock
    // for an outcome nobody asked for, nor for a sweep.
    std::atomic<size_t> m_resultCount{0};
    // The serial of the last entry made, written under the store's lock, read before a hand-over.
    std::atomic<uint64_t> m_resultSerial{0};
};

namespace Internal {
// The payload as a log text: the values of "password", "key", "pin", "passwd" and "parameters" members
// (any case) masked, bytes that are not printable replaced by '.', cut after 1024 bytes.
std::string MqttPayloadForLog(const void* payload, int payloadLen);
} // namespace Internal

} // namespace UtilsCpp
