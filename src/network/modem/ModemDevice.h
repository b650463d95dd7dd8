// The AT-command channel and the interface of every cellular modem driver.
//
// A ModemDevice owns the modem's AT port (a UtilsCpp::SerialPort, built closed), sends one
// command at a time and collects the answer until its final result code ("OK", "ERROR",
// "+CME ERROR: n", "+CMS ERROR: n") or an awaited text (the ">" prompt of an SMS send), and hands
// every text it read to ExtractAndSignalRings, which turns incoming-call lines into Ring events.
// It also offers the commands every modem shares: the AT handshake, echo control, idempotent
// configuration commands (sent only when the modem's query shows another value) and the maker,
// model and firmware queries. The generic 3GPP device and the vendor devices derive from it.
//
// Failures: invalid arguments throw UtilsCpp::InvalidArgumentException (30003); a command with no
// final result returns with success false and error 30027 (time limit) or 30070 (answer filled
// the space allowed); a modem error returns with its number; port failures throw
// UtilsCpp::IOException and the device stays usable.
//
// Logs: with m_debugAtCommands every command and answer goes to the debug level, but a SIM PIN is
// shown as asterisks and an SMS body or PDU only as its length.
//
// No lock and no thread of its own: the owner lets one thread at a time use a device. Ring
// listeners run on that thread, inside the AT operation that read the ring.
#pragma once

#include "foundation/utils/SerialPort.h"
#include "network/modem/ModemTypes.h"

#include "network/modem/RingSignal.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ModemManagerMod {

class ModemDevice {
public:
    // The outcome of one command.
    struct AtCommandResult {
        bool success = false; // "OK" or the awaited text was seen
        int32_t error = -1;   // EWDEF, the modem's error number, 30027 or 30070
    };

    ModemDevice(const std::string& applicationPortPath, int logModule);
    virtual ~ModemDevice();
    ModemDevice(const ModemDevice&) = delete;
    ModemDevice& operator=(const ModemDevice&) = delete;

    virtual bool UseRtsCts() const { return false; }
    virtual const char* GetConnectionScript() const = 0;
    virtual AuthType GetAuthType(AuthType requested) const = 0;
    virtual const char* GetSpecificConnectionOptions() const = 0;
    virtual void Init() = 0;
    virtual void InitNeedingCodePin() = 0;
    virtual std::string GetIMEI() = 0;
    virtual std::string GetIMSI() = 0;
    virtual std::string GetCID() = 0;
    virtual std::string GetSmsCenterAddress() = 0;
    virtual std::string GetCSQ(int16_t* dbm) = 0;
    virtual uint16_t GetRSSI() = 0;
    virtual std::string GetExtendedErrorReport() = 0;
    virtual CodePinState GetCodePinState(std::string* rawAnswer) = 0;
    virtual void SetCodePin(const std::string& code) = 0;
    virtual RegistrationState GetRegistrationState() = 0;
    virtual std::vector<IncomingSms> GetIncomingSMS(const std::string& charset) = 0;
    virtual void SendSMS(const std::string& text, const std::string& number, const std::string& charset,
                         SmsSendMode mode) = 0;
    virtual std::vector<NeighbourCell> ScanNeighbourCells() = 0;
    virtual void Shutdown() = 0;
    virtual std::pair<NetworkConnectionType, std::string> GetNetworkConnectionType() = 0;
    virtual void PrepareConnection(std::string_view apn) const = 0;
    virtual unsigned GetDefaultTimeout() const = 0;
    virtual unsigned GetSimTimeout() const = 0;
    virtual unsigned GetSmsTimeout() const = 0;
    virtual unsigned GetNetworkTimeout() const = 0;
    virtual void ExtractAndSignalRings(const std::string& text) = 0;

    // Configures the port (RS-232, 115200 bit/s, 8N1, RTS/CTS as UseRtsCts) and opens it.
    // UtilsCpp::IOException from the port.
    void OpenSerialPort();
    bool IsSerialPortOpened() const { return m_serialPort.IsOpened(); }
    // Closes the port when open; never throws.
    void CloseSerialPort() { m_serialPort.Close(); }

    // Sends `command` (ending with "\r") and returns everything received for it; `waitingFor`
    // non-empty also ends the answer successfully. A SIM-busy answer (error 14 or 314) repeats
    // the command every 500 ms within the time limit. `quiet` suppresses the failure notice.
    std::string SendAtCommandWaitingFor(const std::string& command, unsigned maxResponseSize, unsigned timeout,
                                        AtCommandResult& result, std::string_view waitingFor, bool quiet);
    std::string SendAtCommand(const std::string& command, unsigned maxResponseSize, unsigned timeout,
                              AtCommandResult& result, bool quiet);
    // Collects one answer without sending. maxResponseSize 0: InvalidArgumentException.
    std::string GetResponse(unsigned maxResponseSize, unsigned timeout, AtCommandResult& result,
                            std::string_view waitingFor, std::string_view cmdForDebug, bool quiet);
    // The answer without echo and final result; empty when not successful.
    std::string SendAtCommandAndCleanResponse(const std::string& command, unsigned maxResponseSize, unsigned timeout,
                                              AtCommandResult& result, bool quiet);
    // The answer line that begins with `prefix`; empty when not successful.
    std::string SendAtCommandAndCleanResponseManagingPrefix(const std::string& command, unsigned maxResponseSize,
                                                            unsigned timeout, AtCommandResult& result,
                                                            const std::string& prefix, bool skipPrefix, bool quiet);
    static std::string ExtractExpectedResponse(const std::string& response, const std::string& prefix, bool skipPrefix);

    void SetEcho(bool on);
    // True when one of `attempts` "AT" got OK. attempts <= 0: InvalidArgumentException.
    bool TestInterfaceAt(int attempts, unsigned timeout);
    // "AT" until OK, at most 11 times a second apart; reports nothing.
    void InitInterfaceAt();

    // An idempotent setting ("AT+CMEE=1\r"): queries it (`commandToCheckState`, or the command up
    // to "=" and "?\r"), compares the answer line with `expectedResponse` (or the command without
    // "AT", "=" as ": "), exactly or as a beginning, and sends the command only when they differ
    // (never with `testOnly`). True when the setting had to be changed. A command without "AT"
    // first or "=", or an expected answer without ": ": InvalidArgumentException.
    bool SendOrTestAtCommandConfig(const std::string& command, unsigned timeout, AtCommandResult& result,
                                   const std::string& commandToCheckState, const std::string& expectedResponse,
                                   bool startsWith, bool testOnly);
    bool IsAtCommandConfigNeeded(const std::string& command, unsigned timeout, AtCommandResult& result,
                                 bool startsWith);
    bool SendAtCommandConfig(const std::string& command, unsigned timeout, AtCommandResult& result, bool startsWith);
    bool SendAtCommandConfig(const std::string& command, unsigned timeout, AtCommandResult& result,
                             const std::string& commandToCheckState, const std::string& expectedResponse,
                             bool startsWith);

    std::string GetCompany();
    std::string GetModel();
    std::string GetFirmware();

    void SetDebugAtCommands(bool on) { m_debugAtCommands = on; }
    bool GetDebugAtCommands() const { return m_debugAtCommands; }
    int GetLogModule() const { return m_logModule; }
    const char* GetPortPath() const { return m_serialPort.GetPath(); }

protected:
    int m_logModule;
    UtilsCpp::SerialPort m_serialPort;
    bool m_debugAtCommands = false;

public:
    RingSignal m_ringSignal;

private:
    void Purge();
    void WriteCommand(const std::string& command, const std::string& cmdForDebug);
    std::string SendAndCollect(const std::string& command, const std::string& cmdForDebug, unsigned maxResponseSize,
                               unsigned timeout, AtCommandResult& result, std::string_view waitingFor, bool quiet);
    std::string RepeatWhileSimBusy(const std::string& command, const std::string& cmdForDebug, unsigned maxResponseSize,
                                   unsigned timeout, uint32_t start, AtCommandResult& result,
                                   std::string_view waitingFor, bool quiet, std::string answer);
    std::string Collect(unsigned maxResponseSize, unsigned timeout, AtCommandResult& result,
                        std::string_view waitingFor, std::string_view cmdForDebug, bool quiet);
};

} // namespace ModemManagerMod
