// The firmware upload endpoint: PUT "/actions/firmware/start" opens an upload in the web log
// "status.logs.firmwareUpdate"; PUT "/actions/firmware/file" carries a whole package as
// {"fileName", "fileContents" (Base64)}, PUT "/actions/firmware/slice" one slice of its Base64
// text ({"fileName", "fileContents", "isFirst", "isLast"}). The package name is a plain name
// ending ".vrn" (else 400, nothing written). Slices collect in the private staging directory of
// the uploads (never reached through a link; the first slice starts a new file created
// exclusively, a later one without an upload started is refused) up to a bounded total
// (the build setting TOLM_FIRMWARE_UPLOAD_MAX). One upload is staged at a time: the first slice
// of a name removes what other names left staged. The last slice's text, white space removed,
// must be strict Base64; the decoded package is written under a dot name in "/INBOX", its size
// checked, synced and renamed in whole, so the inbox intake only ever sees complete packages; the
// staged text is removed afterwards. The web log then says the file was received and is being
// checked: the intake's result ends it (the restart once the package is taken, or the reason it
// is refused). A write, read-back or decoding failure ends the web log with a failed result and
// answers 500.
//
// Threads: a shared object without state, run on the server's pool threads; one upload step at a
// time (a mutex of the endpoint), the web log guarding its own lines.
#pragma once

#include "web/http/HttpRest.h"

#include <string>

namespace http {

class iHttpActionFirmwareUpdate : public iHttpRest {
public:
    void doPut(iRequest& request) override;
    std::string getPath() override { return "/actions/firmware/"; }
};

// The text without its white space (blanks, tabs, line breaks).
std::string withoutWhiteSpace(const std::string& text);

} // namespace http
