// The base of every settings record: a field-mapped record that knows its own name, the key
// under which it lives in the "configs" object of its file's header, and converts itself to and
// from the previous generation's ("V1") tree.
//
// A record has no lock: it is filled before it is published, and a published record is never
// changed (its owner swaps a new one in).
#pragma once

#include "foundation/json/JsonFields.h"
#include "settings/V1Section.h"

#include <memory>
#include <string>
#include <vector>

namespace UtilsCpp {
class JsonVal;
}

namespace platform {

class ConfigHeader;
class FtpConnection;

class JsonConfig : public UtilsCpp::JsonFields {
public:
    // The concrete record registers its members after this.
    explicit JsonConfig(std::string name) : m_configName(std::move(name)) {}
    ~JsonConfig() override = default;

    virtual std::string getConfigName() const { return m_configName; }
    // Reads the record from the header's "configs" member of its name. A missing "configs" or
    // member, or a null one, keeps the current values; postLoadFromJson runs in every case. A
    // faulty member keeps its value and the others are read (UtilsCpp::JsonFields); its problem
    // goes, under "<name>.<key>", to the thread's UtilsCpp::ReadProblems when one collects.
    virtual void loadConfig(std::shared_ptr<ConfigHeader> header);
    // Stores the record into the header's "configs" (created when missing) under its name.
    virtual void saveConfig(std::shared_ptr<ConfigHeader> header);
    // Reads the record from a V1 tree over its own values (a server's file is read over a copy of
    // the record in force, see V1Section): true when every value given was taken. The base reads
    // nothing: false.
    virtual bool loadV1Config(std::shared_ptr<FtpConnection> ftpConnection,
                              std::shared_ptr<UtilsCpp::JsonVal> configV1);
    // Writes the record into a V1 tree. The base writes nothing.
    virtual void saveV1Config(std::shared_ptr<FtpConnection> ftpConnection,
                              std::shared_ptr<UtilsCpp::JsonVal> configV1);
    // The keys the V1 reader takes for the record as it is (its type decides for a server), the
    // ones its writer writes among them. The base has none.
    virtual std::vector<V1Key> v1Keys() const { return {}; }

private:
    std::string m_configName;
};

// The reading of one of the board's own settings files, while one lives on the thread: a value an
// earlier release stored that a check of this one refuses costs that value alone
// (UtilsCpp::StoredTextsAsUsed), and each such value, or member of the wrong kind, is said once
// at the end, by its setting's name ("<record>.<key>") and never its value, as a warning under
// the log module. For the start's loads of the settings and device files only: nothing from
// outside is read under it. A reading of one file among many of its kind (a template) names that
// file at the end of each line ("... (<file>)").
class StoredFileReading {
public:
    explicit StoredFileReading(int logId, std::string file = {}) : m_logId(logId), m_file(std::move(file)) {}
    ~StoredFileReading();
    StoredFileReading(const StoredFileReading&) = delete;
    StoredFileReading& operator=(const StoredFileReading&) = delete;

private:
    int m_logId;
    std::string m_file;
    UtilsCpp::ReadProblems m_problems;
    UtilsCpp::StoredTextsAsUsed m_asUsed;
};

// The newer form: the same copy of every registered member, none excluded.
class JsonConfigNG : public JsonConfig {
public:
    using JsonConfig::JsonConfig;
    using UtilsCpp::JsonFields::copyFrom;
    void copyFrom(const UtilsCpp::JsonFields& other) override { UtilsCpp::JsonFields::copyFrom(other); }
};

} // namespace platform
