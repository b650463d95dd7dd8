/*
 * Keeps the label list of a TIC template and a list of headers derived from it. Labels arrive from
 * the JSON record, V1 lines, the web or one at a time, and each path ends in rebuildHeaders, as
 * the stored headers would otherwise still show the earlier labels. A V1 load falls back on the
 * labels already held, so copyInForce has to run before it. The web's list is read into a separate
 * WebTicParameters and reaches the template only when that reading succeeds.
 */
#include "devices/model/SiDefTicConfig.h"

#include "devices/model/ModelFields.h"
#include "devices/model/SiVariableHeaderTic.h"
#include "devices/model/TemplateManager.h"
#include "foundation/json/JsonVal.h"
#include "settings/ConfigManager.h"
#include "settings/RecordFields.h"

#include <utility>

namespace si {

namespace {

// Makes a new record instead of sharing the pointer: the source may belong to a template that
// other holders are reading.
std::shared_ptr<TicDefConf> CopyOf(const TicDefConf& defConf) {
    auto copy = std::make_shared<TicDefConf>();
    copy->copyFrom(defConf);
    return copy;
}

} // namespace

SiDefTicConfig::SiDefTicConfig(std::string defFileName)
    : platform::JsonConfigNG("ticonf"), m_defFileName(std::move(defFileName)) {
    platform::BindField(m_fields, "defFileName", UtilsCpp::FIELD_STRING, &m_defFileName);
    // Passed as its JsonMap base, whose address need not be that of the whole list.
    m_fields["defConfig"] =
        std::make_shared<JsonField>(UtilsCpp::FIELD_MAP, static_cast<UtilsCpp::JsonMap*>(&m_defConfig));
}

SiDefTicConfig::~SiDefTicConfig() = default;

void SiDefTicConfig::rebuildHeaders() {
    HeadersTic headers;
    headers.reserve(m_defConfig.size());
    // No entry is skipped, so the header at a position belongs to the label at that position.
    for (const auto& defConf : m_defConfig)
        headers.push_back(std::make_shared<tic::SiVariableHeaderTic>(defConf));
    m_headers = std::move(headers);
}

void SiDefTicConfig::postLoadFromJson() {
    rebuildHeaders();
}

void SiDefTicConfig::copyInForce(const SiDefTicConfig& inForce) {
    m_defConfig.clear();
    // Null entries are dropped here, so the copy may be shorter than its source.
    for (const auto& defConf : inForce.m_defConfig)
        if (defConf)
            m_defConfig.push_back(CopyOf(*defConf));
    rebuildHeaders();
}

bool SiDefTicConfig::loadV1Config(std::shared_ptr<platform::FtpConnection> ftpConnection,
                                  std::shared_ptr<UtilsCpp::JsonVal> rows) {
    if (!rows || rows->m_type != UtilsCpp::JsonVal::TYPE_ARRAY)
        return false;
    // Holds the old records alive while the list is emptied and refilled.
    const std::vector<std::shared_ptr<TicDefConf>> inForce(m_defConfig.begin(), m_defConfig.end());
    m_defConfig.clear();
    // The result follows the lines, not the old list. With A, B and C in force and the lines B
    // (good), X (new, refused) and A (refused), it becomes the updated B, then A as it was; C,
    // named by no line, is gone.
    for (const auto& line : rows->m_items) {
        const std::string label = TicDefConf::v1Label(line);
        std::shared_ptr<TicDefConf> current;
        // The first match wins when a label is in force twice.
        for (const auto& defConf : inForce)
            if (defConf && defConf->m_label == label) {
                current = defConf;
                break;
            }
        // The line is read into a separate record, so a refused reading is thrown away without
        // having touched the one in force.
        auto defConf = current ? CopyOf(*current) : std::make_shared<TicDefConf>();
        // A line refused keeps its label as it is in force; a new label's is left out.
        if (defConf->readV1Row(ftpConnection, line, current != nullptr))
            m_defConfig.push_back(std::move(defConf));
        else if (current)
            m_defConfig.push_back(CopyOf(*current));
    }
    rebuildHeaders();
    return true;
}

void SiDefTicConfig::saveV1Config(std::shared_ptr<platform::FtpConnection> ftpConnection,
                                  std::shared_ptr<UtilsCpp::JsonVal> rows) {
    for (const auto& defConf : m_defConfig) {
        if (defConf)
            defConf->saveV1Config(ftpConnection, rows);
    }
}

std::string SiDefTicConfig::updateFromWeb(platform::ModelFields& fields) {
    WebTicParameters parameters;
    std::string problem = parameters.fromJsonVal(fields.m_parameters);
    if (!problem.empty())
        return problem;
    // Reached only after a complete reading, so a refusal leaves the old labels in place. The new
    // order is that of the text keys: "1", "10", "2".
    m_defConfig.clear();
    // The map is ordered by its keys, byte for byte; the keys themselves are dropped.
    for (auto& [key, defConf] : parameters.m_defConfig)
        m_defConfig.push_back(std::move(defConf));
    rebuildHeaders();
    return {};
}

std::string SiDefTicConfig::getCategoryWebIndex() {
    return platform::TemplateManager::getConcreteInstance()->getOrCreateCategory("Meter");
}

std::string SiDefTicConfig::getManufacturerWebIndex() {
    return platform::TemplateManager::getConcreteInstance()->getOrCreateManufacturer("Other");
}

std::shared_ptr<UtilsCpp::JsonVal> SiDefTicConfig::getTemplateParams() {
    return toJsonVal();
}

bool SiDefTicConfig::isLocalModel() {
    const std::string id = platform::ConfigManager::getConcreteInstance()->getConcentratorId();
    // A plain prefix test: for the identifier "C1", both "C1_a" and "C12" match.
    return m_defFileName.starts_with(id);
}

std::vector<std::shared_ptr<SiVariableHeader>> SiDefTicConfig::getVariableHeaders() const {
    // Built anew because a vector of derived pointers does not convert to a vector of base
    // pointers.
    std::vector<std::shared_ptr<SiVariableHeader>> headers;
    headers.reserve(m_defConfig.size());
    for (const auto& defConf : m_defConfig)
        headers.push_back(std::make_shared<tic::SiVariableHeaderTic>(defConf));
    return headers;
}

SiDefTicConfig::HeadersTic SiDefTicConfig::getVariableHeadersTic() const {
    return m_headers;
}

void SiDefTicConfig::addDefConf(std::shared_ptr<TicDefConf> defConf) {
    // Each call rebuilds every header: adding three labels to an empty template makes 1 + 2 + 3 =
    // 6.
    m_defConfig.push_back(std::move(defConf));
    rebuildHeaders();
}

// Order counts: the same labels in another order compare unequal.
bool SiDefTicConfig::operator==(const SiDefTicConfig& other) const {
    if (m_defFileName != other.m_defFileName || m_defConfig.size() != other.m_defConfig.size())
        return false;
    for (size_t i = 0; i < m_defConfig.size(); ++i) {
        const auto& a = m_defConfig[i];
        const auto& b = other.m_defConfig[i];
        // The same record, or null on both sides, is equal without a look inside; null on one side
        // only is unequal.
        if (a != b && (!a || !b || !(*a == *b)))
            return false;
    }
    return true;
}

// ---- WebTicParameters ------------------------------------------------------------------------

WebTicParameters::WebTicParameters() {
    // "defConfig" is read by fromJsonVal itself: a nested record's problem would otherwise only
    // be reported, not returned.
    platform::BindField(m_fields, "defFileName", UtilsCpp::FIELD_STRING, &m_defFileName);
}

std::string WebTicParameters::fromJsonVal(const std::shared_ptr<UtilsCpp::JsonVal>& value) {
    m_defConfig.clear();
    // Null counts as a successful reading of no labels, and updateFromWeb then empties the
    // template's list.
    if (!value || value->m_type == UtilsCpp::JsonVal::TYPE_NULL)
        return {};
    if (value->m_type != UtilsCpp::JsonVal::TYPE_OBJECT)
        return "Not an object";
    std::string problem = UtilsCpp::JsonFields::fromJsonVal(value);
    if (!problem.empty())
        return problem;
    return m_defConfig.fromJsonVal(value->getValue("defConfig"));
}

std::shared_ptr<UtilsCpp::JsonVal> WebTicParameters::toJsonVal() {
    std::shared_ptr<UtilsCpp::JsonVal> tree = UtilsCpp::JsonFields::toJsonVal();
    // Added by hand, since the constructor leaves this key unbound and the base class does not
    // write it.
    tree->setAttribObject("defConfig", m_defConfig.toJsonVal());
    return tree;
}

} // namespace si
