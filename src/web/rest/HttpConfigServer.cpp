/*
 * Answers and changes a remote server's settings as one flat JSON object, although the record
 * keeps its MQTT and FTP members in separate parts. On the way out, the part in use is lifted to
 * the top level, certificate fields become pairs and the password is masked. On the way in, the
 * request's body is turned back: pairs are folded into their fields, a masked password is taken
 * out, and the rest is read into a copy of the record. That copy is then checked and stored
 * together with the certificate files, under the server's lock.
 */
#include "web/rest/HttpConfigServer.h"

#include "foundation/base/FilePath.h"
#include "foundation/utils/Exceptions.h"
#include "platform/CertificateText.h"
#include "platform/Vorna.h"
#include "remote/ServerUrl.h"
#include "settings/ConfigManager.h"
#include "settings/ServerConfig.h"
#include "web/http/Request.h"
#include "web/rest/RestFields.h"

#include <iterator>
#include <mutex>
#include <utility>
#include <vector>

namespace http {

namespace {

constexpr const char* kCertificateFields[] = {"caCertFile", "keyFile", "certFile"};
constexpr int kServers = 2;

int serverOf(const iRequest& request) {
    const int id = request.getLongId();
    // A negative id becomes a large unsigned number and is refused by the same test.
    if (static_cast<unsigned>(id) >= static_cast<unsigned>(kServers))
        throw UtilsCpp::RestException("Invalid server number", 404, {});
    return id;
}

std::mutex& serverLock(int id) {
    static std::mutex locks[kServers];
    return locks[id];
}

[[noreturn]] void invalidCertificate(const std::string& attribute) {
    throw UtilsCpp::RestException("Invalid certificate", 400, {attribute});
}

// The name part of a certificate text: before its first "/", or the whole text.
std::string certificateName(const std::string& text) {
    return std::string(platform::CertificateTextName(text));
}

// The contents part: after the first "/"; empty without "/".
std::string certificateContents(const std::string& text) {
    // Only the first "/" separates, so the contents may hold more of them: "ca.pem/ab/cd" gives
    // "ab/cd".
    const size_t slash = text.find('/');
    return slash == std::string::npos ? std::string() : text.substr(slash + 1);
}

void maskMember(UtilsCpp::JsonVal& json, const char* key) {
    const std::string text = json.getString(key);
    // An empty value stays empty, so a client can tell that none is set.
    if (!text.empty())
        json.setAttribString(key, maskedSecret(text));
}

std::shared_ptr<UtilsCpp::JsonVal> flattened(rsi::ServerConfig& record) {
    auto json = record.toJsonVal();
    const bool mqtt = record.isMqttBasedType();
    const char* used = mqtt ? "mqtt" : "ftp";
    json->removeAttrib(mqtt ? "ftp" : "mqtt");
    // The members of the part in use are copied up before the nested object is dropped. Splitting
    // and masking have to follow, since they look for their keys at the top level.
    if (const auto part = json->getValue(used))
        json->copyFrom(*part);
    json->removeAttrib(used);
    if (mqtt)
        for (const char* field : kCertificateFields)
            iHttpConfigServer::splitCertificate(json, field);
    maskMember(*json, "password");
    return json;
}

std::shared_ptr<rsi::ServerConfig> storedRecord(int id) {
    return platform::ConfigManager::getConcreteInstance()->getServerConfig(id);
}

} // namespace

void iHttpConfigServer::splitCertificate(const std::shared_ptr<UtilsCpp::JsonVal>& json, const std::string& key) {
    const std::string name = certificateName(json->getString(key));
    json->setAttribString(key + "Name", name);
    json->setAttribString(key + "Contents", maskedSecret(name));
    json->removeAttrib(key);
}

// The pair "ca.pem" and "XYZ" sets the field to "ca.pem" and returns a file with the contents XYZ.
// The pair "ca.pem" and "********" returns a file only when the stored text is of the form
// "ca.pem/XYZ"; with a stored "ca.pem" the field is set and no file is returned.
std::optional<platform::CertificateText> iHttpConfigServer::mergeCertificate(const std::shared_ptr<UtilsCpp::JsonVal>& json,
                                                                             const std::string& key,
                                                                             const std::string& storedText) {
    const std::string nameKey = key + "Name";
    const std::string contentsKey = key + "Contents";
    const std::string name = json->getString(nameKey);
    const std::string contents = json->getString(contentsKey);
    // True when exactly one of the two is empty. With both empty, the field's own text is looked
    // at further down.
    if (name.empty() != contents.empty())
        invalidCertificate(nameKey);
    std::optional<platform::CertificateText> file;
    std::string text;
    if (!name.empty()) {
        if (!U_FileNameIsPlain(name))
            invalidCertificate(nameKey);
        if (contents != kMaskedSecret)
            file = platform::CertificateText{name, contents};
        else if (certificateName(storedText) == name && !certificateContents(storedText).empty())
            // Kept from a record that held the contents itself: they go to their file now.
            file = platform::CertificateText{name, certificateContents(storedText)};
        // Contents of exactly the limit pass. Those moved over from the stored record are measured
        // too.
        if (file && file->content.size() > platform::kMaxCertificateBytes)
            invalidCertificate(contentsKey);
        text = name;
    } else if (json->getValue(key)) {
        text = json->getString(key);
        if (!rsi::ServerConfig::isCertificateFileName(text))
            invalidCertificate(key);
    } else {
        // The body names no certificate for this field, so the field stays out of it and the
        // record keeps its stored value.
        json->removeAttrib(nameKey);
        json->removeAttrib(contentsKey);
        return file;
    }
    json->setAttribString(key, text);
    json->removeAttrib(nameKey);
    json->removeAttrib(contentsKey);
    return file;
}

std::vector<platform::CertificateText> iHttpConfigServer::updateFromBody(iRequest& request,
                                                                         const std::shared_ptr<rsi::ServerConfig>& record) {
    const auto body = request.getBodyJsonVal();
    std::vector<platform::CertificateText> files;
    // The order must match kCertificateFields, as one index serves both. The pointers look into
    // the record itself, so the merging has to come before fromJsonVal, which can overwrite these
    // texts.
    const std::string* stored[] = {&record->m_mqtt.m_caCertFile, &record->m_mqtt.m_keyFile, &record->m_mqtt.m_certFile};
    for (size_t i = 0; i < std::size(kCertificateFields); ++i)
        if (auto file = mergeCertificate(body, kCertificateFields[i], *stored[i]))
            files.push_back(std::move(*file));
    // Taking the member out is what keeps the stored password; left in, the asterisks would be
    // read as the new one.
    if (body->getString("password") == kMaskedSecret)
        body->removeAttrib("password");
    body->removeAttrib("ftp");
    body->removeAttrib("mqtt");
    // The body is flat: the record takes its own members, then the part of its type takes the
    // others. Every member is read: one of the wrong kind keeps its value, the others are taken.
    UtilsCpp::ReadProblems problems;
    (void)record->fromJsonVal(body);
    // The type is asked after the first read, so when the body changes it from FTP to an
    // MQTT-based one, the remaining members go to the MQTT part.
    if (record->isMqttBasedType())
        (void)record->m_mqtt.fromJsonVal(body);
    else
        (void)record->m_ftp.fromJsonVal(body);
    // Comes after both reads but before the caller stores the record, so a refused body changes
    // nothing stored.
    RefuseReadProblems(problems);
    return files;
}

void iHttpConfigServer::doGet(iRequest& request) {
    request.setResult(flattened(*storedRecord(serverOf(request))));
}

void iHttpConfigServer::doPut(iRequest& request) {
    const int id = serverOf(request);
    {
        std::lock_guard<std::mutex> lock(serverLock(id));
        auto record = std::make_shared<rsi::ServerConfig>(id);
        record->copyFrom(*storedRecord(id));
        const std::vector<platform::CertificateText> files = updateFromBody(request, record);
        try {
            // The temporary shared_ptr lives until the call has returned, which keeps the raw
            // pointer valid for the check.
            record->checkFieldsOver(storedRecord(id).get());
        } catch (const UtilsCpp::InvalidArgumentException& e) {
            throw UtilsCpp::RestException(e.GetMessage(), 400, {rsi::ServerConfig::refusedKey(e)});
        }
        // Must come before the host key step below, which works on the record as saved. That step
        // runs whenever the body has an "address", even an unchanged one.
        platform::Vorna::getConcreteInstance()->setServerConfigWithCertificates(id, record, files,
                                                                              request.getLogModule());
        // The operator's way to let a reinstalled SFTP server's new key in.
        if (request.getBodyJsonVal()->getValue("address"))
            Tolm2_RSI2Mod::ForgetSftpHostKeyOfSavedAddress(*storedRecord(id), request.getLogModule());
    }
    request.setResult(flattened(*storedRecord(id)));
}

} // namespace http
