// The JSON documents the data store publishes over MQTT (data and alarm files): the
// "__MetaData__" object that names the concentrator, the message size the server's transport
// accepts, and the splitter that spreads the items of one export over as many documents as
// needed, each below that size.
//
// A document is one object: "__MetaData__" and one array member per key (a device name, or
// "alarms" / "alarmsDevice"), each array holding the items added under its key, in order.
//
// Nothing here locks; a splitter is used by one thread. Nothing throws but allocation failures
// and the exceptions of the sink.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace UtilsCpp {
class JsonVal;
}

namespace rsi {
class ServerConfig;
}

namespace sidata {

// The member that carries the concentrator identifier in every MQTT document.
constexpr const char* MQTT_METADATA_KEY = "__MetaData__";

// Sets "__MetaData__" of the document to a new object holding only "id" (replacing a previous
// member of that name); the document becomes an object.
void setMqttMetaData(UtilsCpp::JsonVal& document, const std::string& id);

// Largest message the transport of a server takes, in bytes; every document must stay below it.
// The cloud flavours enforce their own quotas on a message: 128 KiB on the flavour of
// isMqttsForAws, 256 KiB on those of isMqttsForAzure and isMqttsForGcloud. Any other broker is
// bounded by the protocol: the Remaining Length field of an MQTT 3.1.1 packet (section 2.2.3)
// holds at most 268435455.
constexpr size_t MQTT_LIMIT_AWS_FLAVOUR = 131072;
constexpr size_t MQTT_LIMIT_AZURE_OR_GCLOUD_FLAVOUR = 262144;
constexpr size_t MQTT_LIMIT_PROTOCOL = 268435456;
size_t MqttMessageLimit(const rsi::ServerConfig& config);
// The publisher reads an out file whole, with at most this many bytes, and discards a larger
// one; no MQTT out file may be made above it, or its data would be lost on a plain broker.
constexpr size_t MQTT_OUT_FILE_MAX = 52428800;
// The size every MQTT out file of the server must stay below: the transport's limit, at most
// MQTT_OUT_FILE_MAX.
size_t MqttOutFileLimit(const rsi::ServerConfig& config);

// Builds documents of at most `limit - 1` bytes of compact JSON text. Items are added under a
// key; when an item would bring the current document to the limit, the document is handed to the
// sink and a new one (with "__MetaData__" again) takes the item. An item too big for any document
// goes alone into a document of its own, which is then above the limit: `oversized()` counts them
// so that the caller can report it.
class MqttDocumentSplitter {
public:
    // The sink receives each finished document, in order.
    using Sink = std::function<void(const std::shared_ptr<UtilsCpp::JsonVal>& document)>;

    MqttDocumentSplitter(std::string id, size_t limit, Sink sink);
    MqttDocumentSplitter(const MqttDocumentSplitter&) = delete;
    MqttDocumentSplitter& operator=(const MqttDocumentSplitter&) = delete;
    ~MqttDocumentSplitter();

    // Makes sure the current document has the key as an array, empty when new (a device whose
    // dataset holds no line still shows up).
    void ensureArray(std::string_view key);
    // Appends the item (not copied) to the key's array. The key "__MetaData__" is never an array:
    // an item under it is ignored (the caller keeps such data out).
    void addItem(std::string_view key, const std::shared_ptr<UtilsCpp::JsonVal>& item);
    // Hands the current document to the sink: also one holding "__MetaData__" alone when it is
    // the only one, so that every export leaves at least one document. Nothing is added after.
    void finish();

    // Documents handed to the sink so far.
    unsigned documents() const { return m_documents; }
    unsigned oversized() const { return m_oversized; }

private:
    void startDocument();
    void flush();
    // Bytes the key's member adds to the current document while its array is empty.
    static size_t memberSize(std::string_view key);

    std::string m_id;
    size_t m_limit;
    Sink m_sink;
    std::shared_ptr<UtilsCpp::JsonVal> m_document;
    size_t m_size = 0;       // compact text length of m_document
    bool m_hasItems = false; // whether m_document holds anything beside "__MetaData__"
    unsigned m_documents = 0;
    unsigned m_oversized = 0;
    bool m_finished = false;
};

} // namespace sidata
