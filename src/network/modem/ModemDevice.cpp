#include "network/modem/ModemDevice.h"

#include "foundation/base/Assert.h"
#include "foundation/base/IOGeneric.h"
#include "foundation/base/Log.h"
#include "foundation/base/Status.h"
#include "foundation/base/Time.h"
#include "foundation/utils/Exceptions.h"
#include "network/modem/AtAnswer.h"

#include <algorithm>

namespace ModemManagerMod {

namespace {

constexpr unsigned kWriteTimeoutMs = 100;
constexpr unsigned kPurgeSize = 4096;
constexpr unsigned kPurgeTimeoutMs = 100;
constexpr unsigned kSimBusyRetryMs = 500;
constexpr int kSimBusyCme = 14;
constexpr int kSimBusyCms = 314;

// Milliseconds left of `timeout` since `start`; U_INFINITE_TIMEOUT stays unlimited.
unsigned TimeLeft(uint32_t start, unsigned timeout) {
    if (timeout == U_INFINITE_TIMEOUT)
        return U_INFINITE_TIMEOUT;
    uint32_t elapsed = U_TickElapsed(start, U_GetTickCount());
    return elapsed >= timeout ? 0 : timeout - elapsed;
}

void ResetResult(ModemDevice::AtCommandResult& result) {
    result.success = false;
    result.error = EWDEF;
}

} // namespace

ModemDevice::ModemDevice(const std::string& applicationPortPath, int logModule)
    : m_logModule(logModule), m_serialPort(applicationPortPath.c_str(), logModule) {}

ModemDevice::~ModemDevice() = default;

void ModemDevice::OpenSerialPort() {
    U_SerialPortConf conf = U_SerialPortConfPrototypeDefault;
    conf.mode = U_SP_MODE_RS232;
    conf.speed = 115200;
    conf.dataBits = 8;
    conf.parity = U_PARITY_NONE;
    conf.twoStopBits = 0;
    conf.hwFlowControl = UseRtsCts() ? 1 : 0;
    m_serialPort.SetConf(conf);
    m_serialPort.Open(true);
}

void ModemDevice::Purge() {
    if (m_debugAtCommands || !m_ringSignal.empty()) {
        std::string pending;
        try {
            pending = m_serialPort.ReadTimed(kPurgeSize, kPurgeTimeoutMs);
        } catch (const UtilsCpp::TimeoutException&) {
        }
        ExtractAndSignalRings(pending);
        if (m_debugAtCommands && !pending.empty())
            U_LogDebug(m_logModule, "---> *** PURGE *** %s ---\n", AtAnswer::AnswerForLog("", pending).c_str());
    }
    m_serialPort.PurgeBuffer();
}

void ModemDevice::WriteCommand(const std::string& command, const std::string& cmdForDebug) {
    m_serialPort.WriteTimed(command.data(), static_cast<unsigned>(command.size()), kWriteTimeoutMs);
    if (m_debugAtCommands)
        U_LogDebug(m_logModule, "<--- %s ---\n", cmdForDebug.c_str());
}

std::string ModemDevice::SendAtCommandWaitingFor(const std::string& command, unsigned maxResponseSize, unsigned timeout,
                                                 AtCommandResult& result, std::string_view waitingFor, bool quiet) {
    if (command.empty() || maxResponseSize == 0)
        throw UtilsCpp::InvalidArgumentException("AT command or answer size empty", UTILS_LOCATION);
    if (!m_serialPort.IsOpened())
        U_ASSERT_MSG("%s", "ModemDevice : le port série n'est pas ouvert");
    if (command.back() != '\r')
        U_ASSERT_MSG("%s ne termine pas par \\r. Est-ce bien normal ?", AtAnswer::CommandForLog(command).c_str());
    const std::string cmdForDebug = AtAnswer::CommandForLog(command);
    try {
        return SendAndCollect(command, cmdForDebug, maxResponseSize, timeout, result, waitingFor, quiet);
    } catch (const UtilsCpp::IOException& e) {
        U_LogErr(m_logModule, "[SendAtCommand] commande (%s) - %s\n", cmdForDebug.c_str(), e.what());
        throw;
    } catch (const UtilsCpp::TimeoutException& e) {
        U_LogErr(m_logModule, "[SendAtCommand] commande (%s) - %s\n", cmdForDebug.c_str(), e.what());
        throw UtilsCpp::IOException(
            "Exception dans SendAtCommand() sur la commande (" + cmdForDebug + "). Cause => " + e.what(), e.GetCode());
    } catch (const std::exception& e) {
        U_ASSERT_MSG("%s", "Une telle erreur n'est pas encore identifiée !");
        U_LogErr(m_logModule, "[SendAtCommand] commande (%s) - %s\n", cmdForDebug.c_str(), e.what());
        throw UtilsCpp::IOException("Exception dans SendAtCommand() sur la commande (" + cmdForDebug + "). Cause => " +
                                        e.what(),
                                    UtilsCpp::GetError(e, -1));
    }
}

std::string ModemDevice::SendAndCollect(const std::string& command, const std::string& cmdForDebug,
                                        unsigned maxResponseSize, unsigned timeout, AtCommandResult& result,
                                        std::string_view waitingFor, bool quiet) {
    Purge();
    ResetResult(result);
    WriteCommand(command, cmdForDebug);
    const uint32_t start = U_GetTickCount();
    std::string answer = Collect(maxResponseSize, timeout, result, waitingFor, cmdForDebug, quiet);
    answer = RepeatWhileSimBusy(command, cmdForDebug, maxResponseSize, timeout, start, result, waitingFor, quiet,
                                std::move(answer));
    if (m_debugAtCommands) {
        uint32_t elapsed =
            timeout == U_INFINITE_TIMEOUT ? 0 : std::min<uint32_t>(timeout, U_TickElapsed(start, U_GetTickCount()));
        U_LogDebug(m_logModule, "---> %s --- (%u ms) ---\n", AtAnswer::AnswerForLog(command, answer).c_str(), elapsed);
    }
    if (!quiet && !result.success)
        U_LogNotice(m_logModule, "Erreur %d sur commande %s\n", result.error, cmdForDebug.c_str());
    return answer;
}

std::string ModemDevice::RepeatWhileSimBusy(const std::string& command, const std::string& cmdForDebug,
                                            unsigned maxResponseSize, unsigned timeout, uint32_t start,
                                            AtCommandResult& result, std::string_view waitingFor, bool quiet,
                                            std::string answer) {
    while (result.error == kSimBusyCme || result.error == kSimBusyCms) {
        unsigned left = TimeLeft(start, timeout);
        if (left == 0)
            break;
        const std::string keptAnswer = answer;
        const int keptError = result.error;
        U_Sleep(std::min(kSimBusyRetryMs, left));
        ResetResult(result);
        WriteCommand(command, cmdForDebug);
        left = TimeLeft(start, timeout);
        answer = Collect(maxResponseSize, std::max(left, 100u), result, waitingFor, cmdForDebug, quiet);
        if (result.error == EWTIMEDOUT) {
            answer = keptAnswer;
            result.error = keptError;
            break;
        }
    }
    return answer;
}

std::string ModemDevice::SendAtCommand(const std::string& command, unsigned maxResponseSize, unsigned timeout,
                                       AtCommandResult& result, bool quiet) {
    return SendAtCommandWaitingFor(command, maxResponseSize, timeout, result, {}, quiet);
}

std::string ModemDevice::GetResponse(unsigned maxResponseSize, unsigned timeout, AtCommandResult& result,
                                     std::string_view waitingFor, std::string_view cmdForDebug, bool quiet) {
    if (maxResponseSize == 0)
        throw UtilsCpp::InvalidArgumentException("answer size 0", UTILS_LOCATION);
    return Collect(maxResponseSize, timeout, result, waitingFor, cmdForDebug, quiet);
}

std::string ModemDevice::Collect(unsigned maxResponseSize, unsigned timeout, AtCommandResult& result,
                                 std::string_view waitingFor, std::string_view cmdForDebug, bool quiet) {
    ResetResult(result);
    const uint32_t start = U_GetTickCount();
    std::string collected;
    unsigned spaceLeft = maxResponseSize;
    bool found = false;
    try {
        while (!found) {
            const unsigned left = TimeLeft(start, timeout);
            std::string burst;
            try {
                burst = m_serialPort.ReadTimed(spaceLeft, left);
            } catch (const UtilsCpp::TimeoutException&) {
            }
            collected += burst;
            spaceLeft -= static_cast<unsigned>(std::min<size_t>(spaceLeft, burst.size()));
            // The tail, not the burst alone: a final result split across two bursts still ends it.
            const size_t from = AtAnswer::TailStart(collected.size(), burst.size(), waitingFor.size());
            const AtAnswer::FinalResult end =
                AtAnswer::FindFinalResult(std::string_view(collected).substr(from), waitingFor);
            if (end.found) {
                found = true;
                result.success = end.success;
                result.error = end.error;
            } else if (spaceLeft == 0) {
                result.error = EWBUF2SHORT;
                break;
            } else if (TimeLeft(start, timeout) == 0) {
                result.error = EWTIMEDOUT;
                break;
            }
        }
    } catch (const UtilsCpp::TimeoutException&) {
        throw;
    } catch (const std::exception& e) {
        U_LogErr(m_logModule, "[%s] %s\n", "GetResponse", e.what());
        ExtractAndSignalRings(collected);
        throw;
    }
    ExtractAndSignalRings(collected);
    if (quiet)
        return collected;
    const uint32_t elapsed = U_TickElapsed(start, U_GetTickCount());
    const std::string cmd(cmdForDebug);
    if (!found) {
        U_ASSERT_MSG("Commande (%s) : OK/ERROR non trouvé en %lu ms, timeout max = %lu ms, resulting error = %d",
                     cmd.c_str(), static_cast<unsigned long>(elapsed), static_cast<unsigned long>(timeout),
                     result.error);
        U_ASSERT_MSG("Commande (%s) : >>>%s<<<", cmd.c_str(), AtAnswer::AnswerForLog(cmd, collected).c_str());
    } else if (timeout != U_INFINITE_TIMEOUT && static_cast<uint64_t>(elapsed) + 500 >= timeout) {
        U_ASSERT_MSG("Commande (%s) : OK/ERROR trouvé en %lu ms ... la marge est très réduite !", cmd.c_str(),
                     static_cast<unsigned long>(elapsed));
    }
    return collected;
}

std::string ModemDevice::SendAtCommandAndCleanResponse(const std::string& command, unsigned maxResponseSize,
                                                       unsigned timeout, AtCommandResult& result, bool quiet) {
    std::string answer = SendAtCommand(command, maxResponseSize, timeout, result, quiet);
    return result.success ? AtAnswer::CleanResponse(answer, command) : std::string();
}

std::string ModemDevice::SendAtCommandAndCleanResponseManagingPrefix(const std::string& command,
                                                                     unsigned maxResponseSize, unsigned timeout,
                                                                     AtCommandResult& result, const std::string& prefix,
                                                                     bool skipPrefix, bool quiet) {
    std::string answer = SendAtCommand(command, maxResponseSize, timeout, result, quiet);
    return result.success ? ExtractExpectedResponse(answer, prefix, skipPrefix) : std::string();
}

std::string ModemDevice::ExtractExpectedResponse(const std::string& response, const std::string& prefix,
                                                 bool skipPrefix) {
    return AtAnswer::ExtractExpectedResponse(response, prefix, skipPrefix);
}

void ModemDevice::SetEcho(bool on) {
    AtCommandResult result;
    SendAtCommand(on ? "ATE1\r" : "ATE0\r", 127, GetDefaultTimeout(), result, false);
    if (!result.success)
        U_ASSERT_MSG("Erreur %u sur commande ATE", static_cast<unsigned>(result.error));
}

bool ModemDevice::TestInterfaceAt(int attempts, unsigned timeout) {
    if (attempts <= 0)
        throw UtilsCpp::InvalidArgumentException("attempts must be above 0", UTILS_LOCATION);
    AtCommandResult result;
    for (int i = 0; i < attempts; ++i) {
        SendAtCommand("AT\r", 255, timeout, result, true);
        if (result.success)
            return true;
    }
    return false;
}

void ModemDevice::InitInterfaceAt() {
    AtCommandResult result;
    SendAtCommand("AT\r", 127, GetDefaultTimeout(), result, false);
    for (int retry = 0; retry < 10 && !result.success; ++retry) {
        U_Sleep(1000);
        SendAtCommand("AT\r", 127, GetDefaultTimeout(), result, false);
    }
}

bool ModemDevice::SendOrTestAtCommandConfig(const std::string& command, unsigned timeout, AtCommandResult& result,
                                            const std::string& commandToCheckState, const std::string& expectedResponse,
                                            bool startsWith, bool testOnly) {
    const size_t equal = command.find('=');
    if (command.rfind("AT", 0) != 0 || equal == std::string::npos)
        throw UtilsCpp::InvalidArgumentException("not a configuration command: " + AtAnswer::CommandForLog(command),
                                                 UTILS_LOCATION);
    const std::string check = commandToCheckState.empty() ? command.substr(0, equal) + "?\r" : commandToCheckState;
    std::string expected = expectedResponse;
    if (expected.empty()) {
        expected = command.substr(2, equal - 2) + ": " + command.substr(equal + 1);
        while (!expected.empty() && std::isspace(static_cast<unsigned char>(expected.back())))
            expected.pop_back();
    }
    const size_t colon = expected.find(": ");
    if (colon == std::string::npos)
        throw UtilsCpp::InvalidArgumentException("expected answer without \": \": " + expected, UTILS_LOCATION);
    const std::string prefix = expected.substr(0, colon + 2);
    const std::string line =
        SendAtCommandAndCleanResponseManagingPrefix(check, 255, timeout, result, prefix, false, false);
    if (result.success && (startsWith ? line.rfind(expected, 0) == 0 : line == expected))
        return false;
    U_LogDebug(m_logModule, "AT command %s necessary cause of response %s instead of %s\n",
               AtAnswer::Trim(AtAnswer::CommandForLog(command)).c_str(), line.c_str(), expected.c_str());
    if (testOnly)
        return true;
    SendAtCommand(command, 255, timeout, result, false);
    return true;
}

bool ModemDevice::IsAtCommandConfigNeeded(const std::string& command, unsigned timeout, AtCommandResult& result,
                                          bool startsWith) {
    return SendOrTestAtCommandConfig(command, timeout, result, {}, {}, startsWith, true);
}

bool ModemDevice::SendAtCommandConfig(const std::string& command, unsigned timeout, AtCommandResult& result,
                                      bool startsWith) {
    return SendOrTestAtCommandConfig(command, timeout, result, {}, {}, startsWith, false);
}

bool ModemDevice::SendAtCommandConfig(const std::string& command, unsigned timeout, AtCommandResult& result,
                                      const std::string& commandToCheckState, const std::string& expectedResponse,
                                      bool startsWith) {
    return SendOrTestAtCommandConfig(command, timeout, result, commandToCheckState, expectedResponse, startsWith,
                                     false);
}

std::string ModemDevice::GetCompany() {
    AtCommandResult result;
    return SendAtCommandAndCleanResponse("AT+CGMI\r", 255, GetDefaultTimeout(), result, false);
}

std::string ModemDevice::GetModel() {
    AtCommandResult result;
    return SendAtCommandAndCleanResponse("AT+CGMM\r", 255, GetDefaultTimeout(), result, false);
}

std::string ModemDevice::GetFirmware() {
    AtCommandResult result;
    return SendAtCommandAndCleanResponse("AT+CGMR\r", 255, GetDefaultTimeout(), result, false);
}

} // namespace ModemManagerMod
