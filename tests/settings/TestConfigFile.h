// A small concrete configuration file for the tests: one record "log" with a text "level", kept
// in a slot and stored into the header before each save, and a V1 form "LOG_Level=<level>" in
// the ini file "_test.ini" under the server's "dir_config".
#pragma once

#include "foundation/json/JsonVal.h"
#include "settings/ConfigFile.h"
#include "settings/ConfigHeader.h"
#include "settings/ConfigManager.h"
#include "settings/FtpConnection.h"
#include "settings/JsonConfig.h"
#include "settings/ServerConfig.h"

#include <memory>
#include <string>

namespace settingstest {

// The base class loads and saves level through the field table; the two V1 methods carry the same
// value to and from the ini tree.
class LogRecord : public platform::JsonConfig {
public:
    LogRecord() : platform::JsonConfig("log") {
        // The field keeps the address of level, so the entry is valid only as long as this record
        // exists.
        m_fields["level"] = std::make_shared<JsonField>(UtilsCpp::FIELD_STRING, static_cast<void*>(&level));
    }
    // Counts the calls of the hook, so that a test can check how often it ran.
    void postLoadFromJson() override { ++postLoads; }

    bool loadV1Config(std::shared_ptr<platform::FtpConnection> connection,
                      std::shared_ptr<UtilsCpp::JsonVal> configV1) override {
        // An exception while looking up the value becomes a false result, which
        // getFutureConfigFromV1File uses to reject the whole file.
        try {
            level = platform::ConfigManager::getConcreteInstance()->getStringFromIdentifier(
                "LOG", configV1->getValue("LOG"), "Level", "", connection, true, false);
            return true;
        } catch (const std::exception&) {
            return false;
        }
    }
    void saveV1Config(std::shared_ptr<platform::FtpConnection>, std::shared_ptr<UtilsCpp::JsonVal> configV1) override {
        // A level of "3" gives the tree {"LOG":{"Level":"3"}}, which the ini writer turns into
        // LOG_Level=3.
        configV1->setAttribObject("LOG")->setAttribString("Level", level);
    }

    std::string level;
    int postLoads = 0;
};

// Holds the record in force and a candidate, future, which replaces it only in applyFuture. The
// public flags let a test choose the answers given to the synchronisation code.
class TestConfigFile : public platform::ConfigFile {
public:
    explicit TestConfigFile(std::string path) : platform::ConfigFile(std::move(path)) {}

    // Reads the file and the record, as an owner does at start.
    void load() {
        // The header must be read first, because the record takes its values from it.
        readConfig();
        record = std::make_shared<LogRecord>();
        record->loadConfig(m_configHeader);
    }
    void preSaveConfig() override {
        // Without a record the header is saved as it stands.
        if (record)
            record->saveConfig(m_configHeader);
    }

    std::string getV1FtpPath(ConnectionPtr connection) override {
        // A connection without a server configuration falls back to a fixed folder.
        return connection->m_serverConfig ? connection->m_serverConfig->m_ftp.m_dir_config : "/CONFIG";
    }
    std::string getV1FtpFileName(ConnectionPtr) override {
        return platform::ConfigManager::getConcreteInstance()->getConcentratorId() + "_test.ini";
    }
    bool isValid() const override { return true; }
    bool isValidToSendLocal() const override { return validToSend; }
    bool neverGetRemote() const override { return neverRemote; }
    std::shared_ptr<platform::FtpOutFile> createV1FtpOutFile(ConnectionPtr connection) override {
        // A null result stands for having no file to send.
        if (!writeOutFile)
            return nullptr;
        auto out = std::make_shared<platform::FtpOutFile>(connection, "_test.ini");
        auto tree = std::make_shared<UtilsCpp::JsonVal>();
        record->saveV1Config(connection, tree);
        convertJonValToV1IniFile(connection, tree, out->m_dir, out->m_fileName);
        // The lock is taken only once the ini file is written, and covers the read of the counter
        // in the shared header.
        LockScope lock(m_mutex);
        out->cptModified = static_cast<int32_t>(m_configHeader->m_cptModified);
        return out;
    }
    bool getFutureConfigFromV1File(ConnectionPtr connection, unsigned int) override {
        auto tree = convertV1IniFileToJsonVal(connection, connection->getTmpInDir(), getV1FtpFileName(connection));
        auto next = std::make_shared<LogRecord>();
        // On failure future keeps its former value and the record in force is untouched, since the
        // new values went into a separate object.
        if (!next->loadV1Config(connection, tree))
            return false;
        future = next;
        return true;
    }
    // Sharing the same pointer is what tells applyFuture that there is nothing to apply.
    void getFutureConfigFromLocal(ConnectionPtr) override { future = record; }

    // What the remote link does between the two synchronisation calls.
    void applyFuture() {
        // Compares pointers, not contents: a record read from a V1 file is saved even if its level
        // is the same. One of the two getFuture methods must have set future beforehand.
        if (future != record) {
            // Must precede the save, because preSaveConfig copies the current record into the
            // header.
            record = future;
            saveConfig(false);
        }
    }

    std::shared_ptr<platform::ConfigHeader> header() const { return m_configHeader; }
    Mutex& mutex() { return m_mutex; }

    std::shared_ptr<LogRecord> record = std::make_shared<LogRecord>();
    std::shared_ptr<LogRecord> future;
    bool validToSend = true;
    bool neverRemote = false;
    bool writeOutFile = true;
};

} // namespace settingstest
