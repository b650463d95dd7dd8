// Commands that manage what the logger runs: "updateFirmware" and "setKey" describe a remote
// file as a server record and ask the remote-link scheduler for a run of its firmware (3) or
// script-key (4) connection, which fetches the file and acts on it; "deleteKey" removes the key
// file of the enciphered scripts; "startScript" and "stopScript" enable or disable one script
// through the lent script manager.
//
// The download record carries a password: no log line and no reply holds it. The commands keep
// no state; they run on the command executor and block it while they wait.
#pragma once

#include "foundation/json/JsonFields.h"
#include "remote/commands/CommandCall.h"

#include <memory>
#include <string>

namespace Tolm2_RSI2Mod {
class GetRemoteFileConfig;
}

namespace Tolm2CmdSMS {

// The key file of the enciphered scripts, below the working directory.
inline constexpr const char* kScriptKeyFile = "./data/scriptKey";

namespace internal {

// The remote file of a download command: {"url", "login", "password", "checksum", "interface"},
// all empty by default.
class GetRemoteFileParams : public UtilsCpp::JsonFieldsNG {
public:
    GetRemoteFileParams();

    // From a JSON object, or from text arguments: url, login, password, [checksum], interface,
    // exactly 5 (4 without checksum) when blank-separated; 6 or 7 (5 or 6) in the colon form, whose
    // first count - 4 (count - 3) pieces are the URL cut at its colons, joined again skipping
    // empty pieces. Then a debug line without the password (and without any user part of the
    // URL). UtilsCpp::InvalidArgumentException "Wrong number of arguments for this command" or
    // "Malformed JSON for parameters : ..." (30003).
    void setFromCommandArgs(CommandOrigin origin, const std::shared_ptr<UtilsCpp::JsonVal>& params, bool blankSeparated,
                            bool withChecksum, int logChannel);

    // The server record of connection 3 or 4 (another number logs an assertion line and is
    // refused). UtilsCpp::InvalidArgumentException (30003) for an empty URL, an interface other
    // than exactly "modem" or "ethernet", a missing checksum when needed, a URL that does not
    // parse or whose host part holds user information ("Invalid argument : URL"), an unknown
    // scheme, an ftp or sftp URL without login or password, a file name that is not a plain name.
    std::shared_ptr<Tolm2_RSI2Mod::GetRemoteFileConfig> makeGetRemoteFileConfig(unsigned connectionId,
                                                                                bool needChecksum) const;

    std::string url;
    std::string login;
    std::string password;
    std::string checksum;
    std::string interface;
};

// Runs the script-key download; the standard success reply. The download's errors become
// UtilsCpp::SystemException "Error downloading key file : <text>" with the error's code (-1
// when it has none); parameter errors pass unchanged.
std::string commandSetKey(const CommandCall& call);
// Removes the key file; the standard success reply. UtilsCpp::FileNotFoundException "File not
// found : key file" (30121) when there is none; UtilsCpp::SystemException with the system error
// when it cannot be removed.
std::string commandDeleteKey(const CommandCall& call);
// Enables (start) or disables the script named by its file name: {"name"} or one argument.
// "Script name is needed" (30003) for an empty name; the script manager is borrowed for at most
// 15 s (UtilsCpp::TryAgainException after that, nothing changed).
std::string commandSetScriptState(const CommandCall& call, bool start);

} // namespace internal

// The firmware download and its application, then the restart.
class UpdateFirmwareCommand {
public:
    static constexpr const char* kReply = "\"Firmware downloaded successfully. System will restart...\"";
    explicit UpdateFirmwareCommand(CommandCall call) : m_call(std::move(call)) {}
    std::string operator()() const;

private:
    CommandCall m_call;
};

class SetKeyCommand {
public:
    explicit SetKeyCommand(CommandCall call) : m_call(std::move(call)) {}
    std::string operator()() const { return internal::commandSetKey(m_call); }

private:
    CommandCall m_call;
};

class DeleteKeyCommand {
public:
    explicit DeleteKeyCommand(CommandCall call) : m_call(std::move(call)) {}
    std::string operator()() const { return internal::commandDeleteKey(m_call); }

private:
    CommandCall m_call;
};

class StartScriptCommand {
public:
    explicit StartScriptCommand(CommandCall call) : m_call(std::move(call)) {}
    std::string operator()() const { return internal::commandSetScriptState(m_call, true); }

private:
    CommandCall m_call;
};

class StopScriptCommand {
public:
    explicit StopScriptCommand(CommandCall call) : m_call(std::move(call)) {}
    std::string operator()() const { return internal::commandSetScriptState(m_call, false); }

private:
    CommandCall m_call;
};

} // namespace Tolm2CmdSMS
