// The web value "config.firmware": shows the running firmware's version and receives a firmware
// package uploaded from the web interface as Base64 text, in one request ("##file##") or in
// slices ("##start##", then "##slice##" with "isFirst", further slices, and one with "isLast").
// The decoded package is dropped into the inbox ("/INBOX"), whose intake applies it; progress and
// refusals go to the web log "status.logs.firmwareUpdate".
//
// Outside input is held to this: the file name is a plain name of at most 128 characters ending
// exactly in ".vrn" and not beginning with "." (FirmwareFileNameError); the Base64 text is
// decoded strictly (IsStrictBase64: the alphabet only, no line breaks, padding only at its end).
// Slices collect in a private 0700 staging directory under the board's temporary directory, one
// upload at a time (a new one removes what others left), up to the REST upload's bound
// (FirmwareUploadMax, 128 MiB), and are decoded from there piece by piece; a refused upload's
// staged text is removed. A package in the inbox is logged as received and being checked: the
// intake's result ends the web log. They are
// opened without following links (the first slice replaces an earlier file by a new one, created
// exclusively); the package is written under a dot name in the inbox and renamed, so the intake
// only ever sees whole packages. A refusal is written to the web log and answered "error:" with
// its message. No signature is checked here: the intake checks the archive's members.
//
// Threads: actions on the web server's pool threads, one upload step at a time (the page's upload
// mutex); the web log guards its own lines.
#pragma once

#include "foundation/json/JsonFields.h"
#include "web/pages/GuardedSetting.h"

#include <mutex>
#include <string>
#include <string_view>

namespace Modbus {
class FirmwareInfoServices;
}

namespace Update {

class FirmwareSettings : public UtilsCpp::JsonFields {
public:
    FirmwareSettings();
    std::string m_version;
};

// The data of "##slice##" and "##file##".
class FirmwareUploadRequest : public UtilsCpp::JsonFields {
public:
    FirmwareUploadRequest();
    std::string m_fileName;
    std::string m_fileContents;
    bool m_isFirst = false;
    bool m_isLast = false;
};

// "" for an accepted package name, else the refusal: "no file name", "Invalid file name",
// "Invalid file name (.vrn only)".
std::string FirmwareFileNameError(std::string_view name);
// True for standard Base64 text: letters, digits, "+" and "/", at most two "=" at the end only,
// and a length that is not one more than a multiple of four.
bool IsStrictBase64(std::string_view text);

class FirmwareUpdateContext : public Pages::GuardedSettingRw<FirmwareSettings> {
public:
    static constexpr const char* PATH = "config.firmware";
    static constexpr const char* LOG_NAME = "status.logs.firmwareUpdate";
    // The staging directory of sliced uploads, a board path.
    static constexpr const char* STAGING_DIR = "/tmp/firmwareUpload";
    static constexpr size_t MAX_NAME_LENGTH = 128;

    // `firmware` gives "version" (null: empty); `inboxDir` is the board path of the inbox.
    FirmwareUpdateContext(int logModule, Modbus::FirmwareInfoServices* firmware, std::string inboxDir);

    // Always "readOnly".
    std::string set(FirmwareSettings* merged) override;
    // "##start##", "##slice##", "##file##"; any other name "error:unknown action".
    std::string action(jsonCtrl::JsonPtr result, std::string name, jsonCtrl::JsonPtr data) override;

private:
    std::string start();
    std::string slice(const FirmwareUploadRequest& request);
    std::string file(const FirmwareUploadRequest& request);
    // Reads the data; "" or the answer ("No parameters", the reader's text).
    static std::string read(const jsonCtrl::JsonPtr& data, FirmwareUploadRequest& request);
    // Logs and answers a refused name.
    std::string refuseName(const std::string& message);
    // Strictly decodes the text and drops the package into the inbox; "" or the answer.
    std::string deliver(const std::string& fileName, const std::string& base64);
    // Appends the text to the staging file (replaced when `first`); "" or the answer. An upload
    // that would pass FirmwareUploadMax, or whose text cannot be written, is refused and its file
    // removed.
    std::string stage(const std::string& fileName, const std::string& text, bool first);
    // Decodes the staging file into the inbox piece by piece and removes it, whatever the
    // outcome; "" or the answer.
    std::string deliverStaged(const std::string& fileName);
    // Ends the web log failed with the message and answers "error:" with it.
    std::string fail(const std::string& message);

    std::string m_inboxDir;
    std::mutex m_uploadMutex;
};

} // namespace Update
