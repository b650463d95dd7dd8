// The remote server endpoint of the web pages, "/model/serverSettings/<n>" for server 1 (0) and
// server 2 (1): the stored record flattened (the top level with the members of the one part its
// type uses, MQTT or FTP) and its change through the configuration manager.
//
// For the MQTT-based types each certificate field, held as "name/contents", is shown as the pair
// "<field>Name" and "<field>Contents", and a change may give either the pair or the field's own
// text. A certificate name must be a plain file name (no "/", no "..", no leading "." or "-"),
// since the remote link opens it under the certificates folder; otherwise 400 "Invalid
// certificate" naming the attribute. The password and the private key contents are answered as
// "********" when set; a change carrying "********" keeps the stored secret. The nested "ftp" and
// "mqtt" objects of a body are not read: the flattened members are the interface, so every
// check above sees every value.
//
// The copy, overlay and hand-over of one server run under that server's lock, so two changes at
// once both take effect; the configuration manager guards the record itself.
//
// Threads: a shared object without state, run on the server's pool threads.
#pragma once

#include "foundation/json/JsonVal.h"
#include "web/http/HttpRest.h"

#include <memory>
#include <string>

namespace rsi {
class ServerConfig;
} // namespace rsi

namespace http {

class iHttpConfigServer : public iHttpRest {
public:
    void doGet(iRequest& request) override;
    void doPut(iRequest& request) override;
    std::string getPath() override { return "/model/serverSettings/"; }

    // Replaces the field's member of the object by "<key>Name" and "<key>Contents": the text
    // before and after its first "/", both empty for a text without "/".
    static void splitCertificate(const std::shared_ptr<UtilsCpp::JsonVal>& json, const std::string& key);
    // Joins the body's pair into the field's member (the field's own text when the pair is empty,
    // nothing when the body has neither); one of the pair alone, or a name that is not a plain
    // file name, is 400 "Invalid certificate". `storedContents` replaces a contents of
    // "********".
    static void mergeCertificate(const std::shared_ptr<UtilsCpp::JsonVal>& json, const std::string& key,
                                 const std::string& storedContents = "");
    // Reads the body into the record: top level first, then the part its type now uses.
    static void updateFromBody(iRequest& request, const std::shared_ptr<rsi::ServerConfig>& record);
};

} // namespace http
