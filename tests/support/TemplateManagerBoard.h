// A fresh process-wide template manager on a sandbox working directory, for tests of the manager,
// its definition-file operations and the definition-file web table: "./data/config" with the
// template directories, the reference tree "./files/def_<version>", the minimal Modbus and
// inverter templates, the concentrator identifier "C01", and recording fakes for the web pages'
// device updater, the model context and the device acquisition file. Header only.
#pragma once

#include "devices/model/DefFileInfoArray.h"
#include "devices/model/SiDefTicConfig.h"
#include "devices/model/SiDefTicFile.h"
#include "devices/model/SiIoFile.h"
#include "devices/model/SiTemplateFile.h"
#include "devices/model/SiTemplateVorna.h"
#include "devices/model/TemplateManager.h"
#include "support/DefFileTree.h"
#include "support/FakeIoFileNameSource.h"
#include "support/MinimalTemplate.h"
#include "support/RecordingWebValuePublisher.h"
#include "support/RecordingWebdevicesUpdater.h"
#include "support/ScopedConcentratorId.h"
#include "support/TempDir.h"
#include "support/WorkingDirectory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

namespace tolmtest {

class TemplateManagerBoard : public testing::Test {
protected:
    static constexpr int kLogId = 12;

    TemplateManagerBoard() : cwd(work.path()), id("C01") {
        platform::TemplateManager::releaseInstance();
        std::filesystem::create_directories(si::TEMPLATE_DEV_DIR);
        std::filesystem::create_directories(si::SiDefTicFile::TEMPLATE_TIC_DIR);
        std::filesystem::create_directories(root);
    }
    ~TemplateManagerBoard() override { platform::TemplateManager::releaseInstance(); }

    platform::TemplateManager& manager() { return *platform::TemplateManager::getConcreteInstance(); }
    DefLibrary::DefFileInfoArray& table() { return *DefLibrary::DefFileInfoArray::getConcreteInstance(); }

    // A reference file under the root.
    std::string ref(const std::string& relative, const std::string& protocol = "modbusRTU",
                    const std::string& model = "M1") {
        return writeFile(root + "/" + relative, v1Definition(protocol, "Meter", "Acme", model));
    }
    // A user template written and registered.
    std::shared_ptr<si::SiTemplateFile> user(const std::string& name, const std::string& protocol = "modbusTCP") {
        writeUserTemplate(name, protocol);
        auto file = std::make_shared<si::SiTemplateFile>("TmpName");
        file->loadFromFile(std::string(si::TEMPLATE_DEV_DIR) + "/" + name + ".json");
        manager().updateTemplate(file);
        return file;
    }
    // A TIC template file written (not registered).
    static std::shared_ptr<si::SiDefTicFile> ticFile(const std::string& name) {
        auto file = std::make_shared<si::SiDefTicFile>(name);
        file->setLocalConfig(std::make_shared<si::SiDefTicConfig>(name));
        return file;
    }
    // The I/O template file written (not registered).
    static void ioFile(const std::string& ioFileName) {
        si::SiIoFile file;
        file.setLocalConfig(std::make_shared<platform::SiTemplateVorna>(ioFileName));
    }
    void load() { manager().loadConfig(root, kLogId); }

    TempDir work;
    WorkingDirectory cwd;
    InstalledMakers makers;
    ScopedConcentratorId id;
    ScopedWebdevicesUpdater updater;
    ScopedWebValuePublisher publisher;
    ScopedIoFileNameSource deviceFile;
    std::string root = referenceDir();
};

} // namespace tolmtest
