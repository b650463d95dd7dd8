// The remote server endpoint of the web pages, "/model/serverSettings/<n>" for server 1 (0) and
// server 2 (1): the stored record flattened (the top level with the members of the one part its
// type uses, MQTT or FTP) and its change through the configuration manager.
//
// For the MQTT-based types each certificate field, which names a file of the certificates
// folder, is shown as the pair "<field>Name" (the name) and "<field>Contents" ("********" when a
// name is set: a file's contents are never answered). A change may give the pair or the field's
// own text. A pair with new contents hands the file over with the record: the contents are
// written as they are, to the file of that name, before the record is stored, and put back when
// the record is refused (platform::Vorna::setServerConfigWithCertificates, as the server page
// does); the record keeps the name only. A pair whose contents are "********" names the file
// already there. A certificate name, and the field's own text, must be a plain file name (no "/",
// no "..", no leading "." or "-"), since the remote link opens it under the certificates folder;
// otherwise, or for one of the pair alone, 400 "Invalid certificate" naming the attribute
// ("<field>Contents" for a file over platform::kMaxCertificateBytes). The password is answered as
// "********" when set; a change carrying "********" keeps the stored one. The nested "ftp" and
// "mqtt" objects of a body are not read: the flattened members are the interface, so every
// check above sees every value.
//
// The copy, overlay and hand-over of one server run under that server's lock, so two changes at
// once both take effect; the configuration manager guards the record itself.
//
// Threads: a shared object without state, run on the server's pool threads.
#pragma once

#include "foundation/json/JsonVal.h"
#include "platform/CertificateText.h"
#include "web/http/HttpRest.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace rsi {
class ServerConfig;
} // namespace rsi

namespace http {

class iHttpConfigServer : public iHttpRest {
public:
    void doGet(iRequest& request) override;
    void doPut(iRequest& request) override;
    std::string getPath() override { return "/model/serverSettings/"; }

    // Replaces the field's member of the object by "<key>Name", the file name (the text before a
    // first "/", for a record written when the field could hold contents), and "<key>Contents",
    // "********" when there is a name and empty otherwise.
    static void splitCertificate(const std::shared_ptr<UtilsCpp::JsonVal>& json, const std::string& key);
    // Sets the field's member of the body to the file name the pair gives (the field's own text
    // when the pair is empty; nothing when the body has neither) and returns the file to write
    // when the pair carries new contents. Contents of "********" name the file already there,
    // unless `storedText`, the field as stored, still holds that name's contents, which are then
    // the file's. One of the pair alone, or a name that is not a plain file name, is 400 "Invalid
    // certificate".
    static std::optional<platform::CertificateText> mergeCertificate(const std::shared_ptr<UtilsCpp::JsonVal>& json,
                                                                     const std::string& key,
                                                                     const std::string& storedText = "");
    // Reads the body into the record: top level first, then the part its type now uses. Returns
    // the files the body hands over.
    static std::vector<platform::CertificateText> updateFromBody(iRequest& request,
                                                                 const std::shared_ptr<rsi::ServerConfig>& record);
};

} // namespace http
