/*
 * Keeps the board's list of input and output records and fills or changes it from stored settings,
 * a V1 definition file, a list sent by the web or a REST request for one record. Those paths work
 * on m_ioConfig first and then rely on postLoadFromJson to rebuild the variable headers, which
 * share the records. They take faults differently: stored settings are read as far as they go, a
 * web list is checked aside before it replaces the old one, and a refused V1 file or a REST tag
 * clash leaves a changed template behind. copyInForce has to run before loadV1Config when rows are
 * to be read over the records in use.
 */
#include "devices/model/SiTemplateVorna.h"

#include "devices/model/DefVariable2.h"
#include "devices/model/IoFileNameSource.h"
#include "devices/model/ModelFields.h"
#include "devices/model/RestIoConfig.h"
#include "devices/model/SiVariableHeaderIo.h"
#include "devices/model/TemplateManager.h"
#include "foundation/base/Log.h"
#include "foundation/json/JsonVal.h"
#include "foundation/utils/Exceptions.h"
#include "foundation/utils/Strings.h"
#include "settings/ConfigHeader.h"
#include "settings/ConfigManager.h"
#include "settings/ConnectionStatusManagement.h"
#include "settings/FtpConnection.h"
#include "settings/RecordFields.h"

#include <set>

namespace platform {

namespace {

using UtilsCpp::JsonVal;

// The hardware's inputs and outputs: the highest number of each kind.
constexpr long long kDigitalInputs = 3;
// Like the digital limit, this sets both how many default records the constructor makes and the
// highest number checkIoNumbers accepts.
constexpr long long kAnalogInputs = 4;
constexpr long long kRelays = 1;

// Reads the collection under the key of an object first, so that the problem of a faulty record
// reaches the caller: read as a nested record of UtilsCpp::JsonFields it would only be asserted.
// "" when the value holds no such member.
template <class Collection>
std::string ReadCollection(Collection& collection, const std::shared_ptr<JsonVal>& value, const char* key) {
    if (!value || value->m_type != JsonVal::TYPE_OBJECT)
        return {};
    std::shared_ptr<JsonVal> member = value->getValue(key);
    // A missing member counts as no problem and leaves the collection as it was, so a template
    // read from an object without "ioConfig" keeps the records it had.
    return member ? collection.fromJsonVal(member) : std::string();
}

// A problem of the stored template: to the thread's collector, which says it by the setting's
// name (StoredFileReading); without one, logged here.
void SayStored(std::string_view key, const std::string& problem) {
    if (UtilsCpp::ReadProblems::active() != nullptr) {
        UtilsCpp::ReadProblems::note(key, problem);
        return;
    }
    // The key is a view that need not end in a NUL, hence the explicit length. The problem text
    // may quote stored data, so unprintable characters are replaced before they reach the log.
    U_LogWarning(CONFIG_LOG_MODULE, "Stored I/O template: %.*s%s\n", static_cast<int>(key.size()), key.data(),
                 UtilsCpp::ReplaceNonPrintable(std::string(problem), '?').c_str());
}

// Reads the stored list record by record (see SiTemplateVorna::loadConfig), each record's
// problems under its place ("ioConfig[<i>]").
void ReadStoredRecords(SiTemplateVorna::IoConfigs& records, const std::shared_ptr<JsonVal>& list) {
    if (list && list->m_type != JsonVal::TYPE_NULL && list->m_type != JsonVal::TYPE_ARRAY) {
        SayStored("ioConfig", " not an array: the default inputs and outputs are used");
        return;
    }
    // From here the default records are gone: an absent or null list gives an empty template,
    // whereas the wrong type above returned early and kept the defaults.
    records.clear();
    if (!list || list->m_type == JsonVal::TYPE_NULL)
        return;
    for (size_t i = 0; i < list->m_items.size(); ++i) {
        auto record = std::make_shared<io::IoConfig>();
        std::string problem;
        {
            UtilsCpp::ReadProblems::Within place("ioConfig[" + std::to_string(i) + "]");
            // A member that cannot be taken keeps the record's default and costs nothing else.
            problem = record->fromJsonVal(list->m_items[i]);
        }
        if (!problem.empty()) {
            // The collector has it already, by the member's name.
            if (UtilsCpp::ReadProblems::active() == nullptr)
                SayStored("ioConfig[" + std::to_string(i) + "].", problem);
            record->postLoadFromJson(); // a faulty read leaves the hook owed
        }
        // A record with a problem is still added, so the list keeps the length and order of the
        // stored one and the place named in a message matches the position here.
        records.push_back(std::move(record));
    }
}

// Sends a refusal of a V1 file to whoever supplied it through the connection's status log; the
// system log is the fallback when there is no connection or it has no status log.
void Report(const std::shared_ptr<FtpConnection>& ftpConnection, const std::string& text) {
    if (ftpConnection && ftpConnection->m_statusManagement) {
        ftpConnection->m_statusManagement->log(text, 5);
        return;
    }
    U_LogWarning(0, "%s\n", text.c_str());
}

// An empty name is blank too, since the search finds nothing in it. Only spaces count: a name made
// of a tab is not blank.
bool IsBlank(const std::string& name) {
    return name.find_first_not_of(' ') == std::string::npos;
}

// Counts the numbers of one kind of input or output against the hardware's limit.
class NumberCheck {
public:
    NumberCheck(const char* what, long long highest) : m_what(what), m_highest(highest) {}

    // The message for the record's number, "" when it passes.
    std::string take(long long number) {
        // The number is recorded even when it is too high, and the repeat message replaces the
        // range message if both apply. For digital inputs 1, 2, 1 the first two calls return ""
        // and the third returns "Error. Digital Input 1 declared more than once."
        std::string message;
        if (number > m_highest)
            message = "Error. " + m_what + " Number " + std::to_string(number) + " does not exist.";
        if (!m_seen.insert(number).second)
            message = "Error. " + m_what + " " + std::to_string(number) + " declared more than once.";
        return message;
    }

private:
    std::string m_what;
    long long m_highest;
    std::set<long long> m_seen;
};

} // namespace

// ---- web parameters --------------------------------------------------------------------------------

WebIoParameters::WebIoParameters() {
    m_fields["ioConfig"] =
        std::make_shared<JsonField>(UtilsCpp::FIELD_MAP, static_cast<UtilsCpp::JsonMap*>(&m_ioConfig));
    BindField(m_fields, "ioFileName", UtilsCpp::FIELD_STRING, &m_ioFileName);
}

// Two passes: the list is read alone so that its problem can be returned, and only when it passes
// does the general read follow, which also takes the file name. A faulty list therefore leaves
// m_ioFileName empty in a new object.
std::string WebIoParameters::fromJsonVal(const std::shared_ptr<JsonVal>& value) {
    std::string problem = ReadCollection(m_ioConfig, value, "ioConfig");
    return problem.empty() ? UtilsCpp::JsonFields::fromJsonVal(value) : problem;
}

// ---- template ----------------------------------------------------------------------------------------

SiTemplateVorna::SiTemplateVorna(const std::string& ioFileName) : JsonConfig("vorna"), m_ioFileName(ioFileName) {
    m_fields["ioConfig"] =
        std::make_shared<JsonField>(UtilsCpp::FIELD_MAP, static_cast<UtilsCpp::JsonMap*>(&m_ioConfig));
    BindField(m_fields, "ioFileName", UtilsCpp::FIELD_STRING, &m_ioFileName);
    // The index runs on across the kinds, so raising a limit moves the default index of the
    // records after it: with 3 digital and 4 analogue inputs the relay gets 3 + 4 = 7.
    int index = 0;
    for (int number = 1; number <= kDigitalInputs; ++number)
        m_ioConfig.push_back(std::make_shared<io::IoConfig>("input", number, index++));
    for (int number = 1; number <= kAnalogInputs; ++number)
        m_ioConfig.push_back(std::make_shared<io::IoConfig>("analog", number, index++));
    // Written out rather than looped over kRelays, so raising that limit alone would add no
    // default record.
    m_ioConfig.push_back(std::make_shared<io::IoConfig>("output", 1, index));
}

SiTemplateVorna::~SiTemplateVorna() = default;

std::string SiTemplateVorna::fromJsonVal(const std::shared_ptr<JsonVal>& value) {
    std::string problem = ReadCollection(m_ioConfig, value, "ioConfig");
    // The general read runs postLoadFromJson itself when it succeeds; the failing path below skips
    // that read and has to call the hook by hand.
    if (problem.empty())
        return JsonConfig::fromJsonVal(value);
    postLoadFromJson(); // the headers follow the records that were read
    return problem;
}

void SiTemplateVorna::loadConfig(std::shared_ptr<ConfigHeader> header) {
    std::shared_ptr<JsonVal> configs = header ? header->m_configs : nullptr;
    std::shared_ptr<JsonVal> stored;
    if (configs && configs->m_type == JsonVal::TYPE_OBJECT)
        stored = configs->getValue(getConfigName());
    // Without a stored object of this name there is nothing to read record by record, so the base
    // class handles the case.
    if (!stored || stored->m_type != JsonVal::TYPE_OBJECT) {
        JsonConfig::loadConfig(header);
        return;
    }
    UtilsCpp::ReadProblems::Within record(getConfigName());
    // The list must be complete before the general read below, because that read ends in
    // postLoadFromJson, which builds one header for each record present at that moment.
    ReadStoredRecords(m_ioConfig, stored->getValue("ioConfig"));
    // The other members, as any record reads them; the list is read already.
    auto rest = std::make_shared<JsonVal>();
    // A stand-alone object with every stored member except the list, so that the general read does
    // not go over the records again. The members are shared with the stored value, which itself is
    // not changed.
    rest->m_type = JsonVal::TYPE_OBJECT;
    for (const auto& [key, member] : stored->m_attribs)
        if (key.view() != "ioConfig")
            rest->setAttribObject(key.view(), member);
    const std::string problem = JsonConfig::fromJsonVal(rest);
    if (!problem.empty()) {
        if (UtilsCpp::ReadProblems::active() == nullptr)
            SayStored("", problem);
        postLoadFromJson();
    }
}

// Headers are thrown away and built anew rather than patched, so header i belongs to record i.
// Code that adds, removes or replaces records has to call this afterwards; otherwise the headers
// go on holding the old records.
void SiTemplateVorna::postLoadFromJson() {
    m_variableHeaders.clear();
    m_variableHeaders.reserve(m_ioConfig.size());
    for (const auto& record : m_ioConfig)
        m_variableHeaders.push_back(std::make_shared<io::SiVariableHeaderIo>(record));
}

namespace {

// A new record of the same values (a record's own copy would carry no field bindings).
std::shared_ptr<io::IoConfig> CopyOf(const io::IoConfig& record) {
    auto copy = std::make_shared<io::IoConfig>();
    copy->copyFrom(record);
    copy->postLoadFromJson();
    return copy;
}

} // namespace

// Fills the records only and leaves the headers as they are, since loadV1Config rebuilds them. The
// argument must be another template: the list is cleared before the source is read, so passing
// this one would empty it.
void SiTemplateVorna::copyInForce(const SiTemplateVorna& inForce) {
    m_ioConfig.clear();
    for (const auto& record : inForce.m_ioConfig)
        if (record)
            m_ioConfig.push_back(CopyOf(*record));
}

bool SiTemplateVorna::loadV1Config(std::shared_ptr<FtpConnection> ftpConnection,
                                   std::shared_ptr<UtilsCpp::JsonVal> configV1) {
    // Holds the old records by shared pointer, so they outlive the clear on the next line and can
    // serve as the starting values of the rows.
    const std::vector<std::shared_ptr<io::IoConfig>> inForce(m_ioConfig.begin(), m_ioConfig.end());
    m_ioConfig.clear();
    std::shared_ptr<JsonVal> rows = configV1 ? configV1->getValue("variables") : nullptr;
    if (!rows || rows->m_items.empty()) {
        postLoadFromJson();
        return true; // an empty I/O list, under the name the template was made with
    }
    for (const auto& row : rows->m_items) {
        std::shared_ptr<io::IoConfig> current;
        // The search goes through the old list, not the rows already read. Two rows for one
        // channel therefore both start from the values in force, and the repeat is left to the
        // checks after the loop.
        if (const auto channel = io::IoConfig::v1Channel(row)) {
            for (const auto& record : inForce)
                if (record && record->m_physIoType == channel->first && record->m_ioNumber == channel->second) {
                    current = record;
                    break;
                }
        }
        // The row is read into a copy because a refused one may already have altered some members.
        // The old record stays untouched, so the last branch can take a second, unaltered copy of
        // it.
        auto record = current ? CopyOf(*current) : std::make_shared<io::IoConfig>();
        // A row refused as a whole keeps its channel as it is in force; a new channel's is left
        // out.
        if (record->readV1Row(ftpConnection, row, current != nullptr))
            m_ioConfig.push_back(std::move(record));
        else if (current)
            m_ioConfig.push_back(CopyOf(*current));
    }
    // The checks need the whole list, so they wait until every row is read. A refusal returns
    // before postLoadFromJson and before the file name changes, so the headers still describe the
    // earlier list.
    if (Modbus::DefVariable2::hasDuplicatedIndex(m_ioConfig)) {
        Report(ftpConnection, "Error : duplicated index in IO declaration");
        return false;
    }
    if (Modbus::DefVariable2::hasDuplicatedTag(m_ioConfig)) {
        Report(ftpConnection, "Error : tag not unique in IO declaration");
        return false;
    }
    std::string message = checkIoNumbers();
    if (!message.empty()) {
        Report(ftpConnection, message);
        return false;
    }
    // Taken only once all checks have passed. Without a connection there is no pending
    // configuration to ask, and the name stays as it was.
    if (ftpConnection)
        m_ioFileName = IoFileNameSource::getInstance()->getPendingIoFileName(*ftpConnection);
    postLoadFromJson();
    return true;
}

// Goes by m_ioType, with the kinds that share the same physical inputs counted together: a digital
// state record and a digital pulse record both numbered 2 clash, while digital input 2 and
// analogue input 2 do not. The first message ends the search.
std::string SiTemplateVorna::checkIoNumbers() const {
    NumberCheck digital("Digital Input", kDigitalInputs);
    NumberCheck analog("Analog Input", kAnalogInputs);
    long long relays = 0;
    for (const auto& record : m_ioConfig) {
        std::string message;
        switch (record->m_ioType) {
        case io::IO_TYPE_DIGITAL_STATE:
        case io::IO_TYPE_DIGITAL_PULSE:
        case io::IO_TYPE_DIGITAL_PULSE_2:
            message = digital.take(record->m_ioNumber);
            break;
        case io::IO_TYPE_RELAY: {
            const std::string number = std::to_string(record->m_ioNumber);
            // The count below can replace this message. With relay records numbered 1 and 2, the
            // second first gets "does not exist" and then ends as "Error. Output 2 declared more
            // than once."
            if (record->m_ioNumber > kRelays)
                message = "Error. Output Number " + number + " does not exist.";
            // Relays are counted whatever their number: the board has one.
            if (++relays > kRelays)
                message = "Error. Output " + number + " declared more than once.";
            break;
        }
        case io::IO_TYPE_ANALOG:
        case io::IO_TYPE_ANALOG_2:
            message = analog.take(record->m_ioNumber);
            break;
        // A record of any other kind passes without a look at its number.
        default:
            break;
        }
        if (!message.empty())
            return message;
    }
    return {};
}

void SiTemplateVorna::saveV1Config(std::shared_ptr<FtpConnection> ftpConnection,
                                   std::shared_ptr<UtilsCpp::JsonVal> rows) {
    if (!rows)
        return;
    // Ignored records are written as well, and rows already in the array stay in front of the new
    // ones.
    for (const auto& record : m_ioConfig) {
        auto row = std::make_shared<JsonVal>();
        record->saveV1Config(ftpConnection, row);
        rows->addItem(row);
    }
}

// ---- template interface ----------------------------------------------------------------------------

std::string SiTemplateVorna::getCategoryWebIndex() {
    return TemplateManager::getConcreteInstance()->getOrCreateCategory(getCategoryName());
}

std::string SiTemplateVorna::getManufacturerWebIndex() {
    return TemplateManager::getConcreteInstance()->getOrCreateManufacturer(getManufacturerName());
}

bool SiTemplateVorna::isLocalModel() {
    // A match at the start only: with the identifier "A1", the file name "A1_io" is local and
    // "io_A1" is not.
    return m_ioFileName.starts_with(ConfigManager::getConcreteInstance()->getConcentratorId());
}

std::shared_ptr<UtilsCpp::JsonVal> SiTemplateVorna::getTemplateParams() {
    return toJsonVal();
}

std::vector<std::shared_ptr<si::SiVariableHeader>> SiTemplateVorna::getVariableHeaders() const {
    // Builds a new vector of base-class pointers on every call, but the headers behind them are
    // the template's own.
    return {m_variableHeaders.begin(), m_variableHeaders.end()};
}

// ---- look-ups ----------------------------------------------------------------------------------------

std::shared_ptr<io::IoConfig> SiTemplateVorna::getIoConfig(io::PhysIoType type, long long number) const {
    // Returns the template's own record, not a copy; createRestIo relies on this to change the
    // list through the pointer it gets.
    for (const auto& record : m_ioConfig) {
        if (record->m_physIoType == type && record->m_ioNumber == number)
            return record;
    }
    return nullptr;
}

std::shared_ptr<io::IoConfig> SiTemplateVorna::getIoConfig(const std::string& name) const {
    for (const auto& record : m_ioConfig) {
        if (record->m_action != 0 && record->m_name == name)
            return record;
    }
    return nullptr;
}

// Uses the same test on the action as the look-up by name, so each name listed here can be found
// there. Two active records with one name are listed twice, but the look-up gives the first.
std::vector<std::string> SiTemplateVorna::getIoDeviceList() const {
    std::vector<std::string> names;
    for (const auto& record : m_ioConfig) {
        if (record->m_action != 0)
            names.push_back(record->m_name);
    }
    return names;
}

// ---- changes from the web and REST -------------------------------------------------------------------

std::string SiTemplateVorna::updateIoTemplateFromWeb(ModelFields& model) {
    return updateIoTemplateFromWeb(model.m_parameters);
}

std::string SiTemplateVorna::updateIoTemplateFromWeb(const std::shared_ptr<UtilsCpp::JsonVal>& parameters) {
    if (!parameters || parameters->m_type != JsonVal::TYPE_OBJECT || !parameters->getValue("ioConfig"))
        return "Missing I/O list";
    // The parameters are read into a separate object, so a problem found halfway through has
    // touched nothing in the template.
    WebIoParameters web;
    std::string problem = web.fromJsonVal(parameters);
    if (!problem.empty())
        return problem;
    IoConfigs list;
    long long index = 1;
    // Keys are compared as text, not as numbers: records under "1", "2" and "10" come in the order
    // "1", "10", "2" and get the indexes 1, 2 and 3.
    for (const auto& [key, record] : web.m_ioConfig) {
        record->m_index = index++;
        list.push_back(record);
    }
    // Tested on the new list before the swap, which is what leaves the template unchanged when
    // this throws.
    if (Modbus::DefVariable2::hasDuplicatedTag(list))
        throw UtilsCpp::InvalidArgumentException("Tag not unique");
    // The old records move into the local list and are let go on return, apart from those still
    // shared elsewhere. The headers still hold them until the rebuild on the next line.
    m_ioConfig.swap(list);
    postLoadFromJson();
    return {};
}

void SiTemplateVorna::createRestIo(std::shared_ptr<Devices::RestIoConfig> rest) {
    if (!rest)
        throw UtilsCpp::InvalidArgumentException(UtilsCpp::GetStdExceptionMsg(UTILS_LOCATION));
    std::shared_ptr<io::IoConfig> record = getIoConfig(rest->m_physIoType, rest->m_ioNumber);
    if (!record)
        throw UtilsCpp::RestException("Unknown io", 400, {"physIoType", "ioNumber"});
    if (IsBlank(rest->m_name))
        throw UtilsCpp::InvalidArgumentException("Name can't be empty");
    // A request without a kind leaves it none, which the map to physical kinds would take for an
    // analogue one: stored, it is a record the template's reader refuses.
    if (!io::IoConfig::rangeOfKey("ioType")->holds(rest->m_ioType) ||
        io::getPhysIoTypeFromIoType(rest->m_ioType) != record->m_physIoType)
        throw UtilsCpp::InvalidArgumentException("Invalid io type");
    // The record belongs to m_ioConfig, so these assignments take effect in the template at once;
    // tests that must fail without a trace have to stand above this point.
    record->m_name = rest->m_name;
    record->m_scale = rest->m_scale;
    record->m_ioType = rest->m_ioType;
    record->m_offset = rest->m_offset;
    record->m_action = rest->m_action;
    record->m_tag = rest->m_tag;
    record->m_unit = rest->m_unit;
    // Looks for a clash across the whole list, which already includes the changed record, so the
    // new tag has to be in place first.
    if (Modbus::DefVariable2::hasDuplicatedTag(m_ioConfig))
        throw UtilsCpp::InvalidArgumentException("Tag not unique");
    postLoadFromJson();
}

} // namespace platform
