#include "app/DiagnosticSignals.h"

#include "app/SmsWhiteList.h"
#include "foundation/base/Assert.h"
#include "foundation/base/Log.h"
#include "foundation/utils/Event.h"
#include "foundation/utils/Reactor.h"
#include "platform/Vorna.h"

#include <cerrno>
#include <utility>

namespace Tolm2Fw {

UtilsCpp::Event g_sigusr1{false};
UtilsCpp::Event g_sigusr2{false};

namespace {

using EventReactor = UtilsCpp::BasicReactor<UtilsCpp::Event*, false, UtilsCpp::BasicReactorBase<UtilsCpp::Event*>>;

// What a handler may need once asked to stop: it logs, and hands one SMS on.
constexpr unsigned kReactorTerminationMs = 1000;

// Resets the event when the handling ends, on every path, so that a later signal wakes the
// reactor again.
class EventResetter {
public:
    explicit EventResetter(UtilsCpp::Event* event) : m_event(event) {}
    ~EventResetter() {
        if (m_event != nullptr)
            m_event->Reset();
    }
    EventResetter(const EventResetter&) = delete;
    EventResetter& operator=(const EventResetter&) = delete;

private:
    UtilsCpp::Event* m_event;
};

// In signal context: one eventfd write; errno is the interrupted code's.
void SignalFromHandler(UtilsCpp::Event& event) {
    const int savedErrno = errno;
    event.SignalAll(); // reports "ret == 0" when the write fails
    errno = savedErrno;
}

} // namespace

void Usr1SignalHandler(int /*signal*/) {
    SignalFromHandler(g_sigusr1);
}

void Usr2SignalHandler(int /*signal*/) {
    SignalFromHandler(g_sigusr2);
}

void HandleSigUsr1(UtilsCpp::Event* sigusr, int logId) {
    U_ASSERT(sigusr != NULL);
    EventResetter reset(sigusr);
    const unsigned module = static_cast<unsigned>(logId);
    U_LogNotice(module, "SIGUSR1 !\n");
    U_LogNotice(module, "SIGUSR1 done\n");
}

void HandleSigUsr2(UtilsCpp::Event* sigusr, int logId, const SmsCommandEntry& smsCommand) {
    U_ASSERT(sigusr != NULL);
    EventResetter reset(sigusr);
    const unsigned module = static_cast<unsigned>(logId);
    U_LogNotice(module, "SIGUSR2 !\n");
    // The test SMS: no sender, no second field; admitted as a received one would be.
    const std::string sender;
    const std::string second;
    if (SmsWhiteList::getInstance()->IsAllowed(sender) && smsCommand)
        smsCommand(sender, second, kSigUsr2TestSms);
    U_LogNotice(module, "SIGUSR2 done\n");
}

std::unique_ptr<UtilsCpp::Runnable> MakeSignalReactor(int logId, SmsCommandEntry smsCommand) {
    auto reactor = std::make_unique<EventReactor>(logId);
    reactor->Subscribe(
        &g_sigusr2, false,
        [logId, smsCommand = std::move(smsCommand)](UtilsCpp::Event* event) {
            HandleSigUsr2(event, logId, smsCommand);
        },
        kReactorTerminationMs);
    reactor->Subscribe(
        &g_sigusr1, false, [logId](UtilsCpp::Event* event) { HandleSigUsr1(event, logId); }, kReactorTerminationMs);
    return reactor;
}

DiagnosticSignalsHook MakeDiagnosticSignalsHook(SmsCommandEntry smsCommand) {
    DiagnosticSignalsHook hook;
    hook.usr1Handler = &Usr1SignalHandler;
    hook.usr2Handler = &Usr2SignalHandler;
    hook.makeSignalReactor = [smsCommand = std::move(smsCommand)](int logId) {
        return MakeSignalReactor(logId, smsCommand);
    };
    return hook;
}

void installDiagnosticSignalsHook() {
    ModuleHooks hooks = moduleHooks();
    hooks.signals =
        MakeDiagnosticSignalsHook([](const std::string& sender, const std::string& second, const std::string& text) {
            platform::Vorna::getConcreteInstance()->onSmsCommand(sender, second, text);
        });
    installModuleHooks(std::move(hooks));
}

} // namespace Tolm2Fw
