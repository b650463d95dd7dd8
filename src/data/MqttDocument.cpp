/*
 * Spreads items over JSON documents by keeping a running byte count instead of writing the whole
 * document out for each item. startDocument measures the text that holds only the metadata, then
 * ensureArray and addItem add what each new member or item contributes. Both flush first when the
 * addition would reach the limit; finish hands over the last document, after which both ignore
 * calls.
 */
#include "data/MqttDocument.h"

#include "foundation/json/JsonVal.h"
#include "settings/ServerConfig.h"

#include <algorithm>
#include <utility>

namespace sidata {

void setMqttMetaData(UtilsCpp::JsonVal& document, const std::string& id) {
    document.setAttribObject(MQTT_METADATA_KEY)->setAttribString("id", id);
}

size_t MqttMessageLimit(const rsi::ServerConfig& config) {
    if (config.isMqttsForAws())
        return MQTT_LIMIT_AWS_FLAVOUR;
    if (config.isMqttsForAzure() || config.isMqttsForGcloud())
        return MQTT_LIMIT_AZURE_OR_GCLOUD_FLAVOUR;
    return MQTT_LIMIT_PROTOCOL;
}

size_t MqttOutFileLimit(const rsi::ServerConfig& config) {
    // The cloud limits pass unchanged; the protocol's 268435456 is cut to 52428800.
    return std::min(MqttMessageLimit(config), MQTT_OUT_FILE_MAX);
}

MqttDocumentSplitter::MqttDocumentSplitter(std::string id, size_t limit, Sink sink)
    : m_id(std::move(id)), m_limit(limit), m_sink(std::move(sink)) {
    startDocument();
}

MqttDocumentSplitter::~MqttDocumentSplitter() = default;

void MqttDocumentSplitter::startDocument() {
    m_document = std::make_shared<UtilsCpp::JsonVal>();
    setMqttMetaData(*m_document, m_id);
    m_size = m_document->toJson(0).size();
    m_hasItems = false;
}

void MqttDocumentSplitter::flush() {
    std::shared_ptr<UtilsCpp::JsonVal> document = std::move(m_document);
    ++m_documents;
    // The next document is in place before the sink runs, so a sink that throws leaves the
    // splitter with a valid m_document.
    startDocument();
    m_sink(document);
}

size_t MqttDocumentSplitter::memberSize(std::string_view key) {
    // ',' before the member, the key's literal, ':' and "[]".
    return 1 + UtilsCpp::JsonVal::toJsonString(key).size() + 1 + 2;
}

void MqttDocumentSplitter::ensureArray(std::string_view key) {
    if (m_finished || key == MQTT_METADATA_KEY || m_document->getValue(key))
        return;
    // Without the m_hasItems test, a key too long for the limit would send out a document holding
    // metadata alone.
    if (m_hasItems && m_size + memberSize(key) >= m_limit)
        flush();
    m_document->setAttribArray(key);
    m_size += memberSize(key);
    m_hasItems = true;
    if (m_size >= m_limit)
        ++m_oversized;
}

void MqttDocumentSplitter::addItem(std::string_view key, const std::shared_ptr<UtilsCpp::JsonVal>& item) {
    if (m_finished || key == MQTT_METADATA_KEY)
        return;
    const size_t itemSize = item ? item->toJson(0).size() : 4; // an empty item is written null
    const std::shared_ptr<UtilsCpp::JsonVal> array = m_document->getValue(key);
    // With the key "dev" (9 bytes as a member) and items of 10 bytes, the first item adds 19 and
    // the next 11.
    size_t grows = itemSize;
    if (!array)
        grows += memberSize(key);
    else if (!array->m_items.empty())
        grows += 1; // ','
    if (m_hasItems && m_size + grows >= m_limit) {
        if (array && array->m_items.empty()) {
            // The key moves to the next document with its first item.
            m_document->removeAttrib(key);
            m_size -= memberSize(key);
        }
        flush();
        grows = memberSize(key) + itemSize;
    }
    m_document->setAttribArray(key)->addItem(item);
    const bool wasBelow = m_size < m_limit;
    m_size += grows;
    m_hasItems = true;
    if (wasBelow && m_size >= m_limit)
        ++m_oversized;
}

void MqttDocumentSplitter::finish() {
    if (m_finished)
        return;
    // m_document is null from here on; the flag keeps later calls from using it.
    m_finished = true;
    std::shared_ptr<UtilsCpp::JsonVal> document = std::move(m_document);
    ++m_documents;
    m_sink(document);
}

} // namespace sidata
