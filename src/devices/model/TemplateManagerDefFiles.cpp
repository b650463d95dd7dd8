// The template manager's work on definition-file names: default and free names, look-ups across
// every kind of definition file, the lists of DefFileInfo entries, deletions, the copy of a
// reference file for a new device and the creation of an empty local model.
#include "devices/model/TemplateManager.h"

#include "devices/model/DefFileInfo.h"
#include "devices/model/DefFileInfoArray.h"
#include "devices/model/InterfaceType.h"
#include "devices/model/IoFileNameSource.h"
#include "devices/model/SiDefTicConfig.h"
#include "devices/model/SiDefTicFile.h"
#include "devices/model/SiIoFile.h"
#include "devices/model/SiTemplateConfig.h"
#include "devices/model/SiTemplateFile.h"
#include "devices/model/SiTemplateVorna.h"
#include "devices/model/Tools.h"
#include "devices/model/WebdevicesUpdater.h"
#include "devices/model/ZumlexDefFileRepository.h"
#include "foundation/base/Assert.h"
#include "foundation/base/File.h"
#include "foundation/base/FilePath.h"
#include "foundation/base/Log.h"
#include "foundation/utils/Exceptions.h"
#include "settings/ConfigManager.h"

#include <functional>
#include <sstream>
#include <utility>

namespace platform {

namespace {

using DefLibrary::DefFileInfo;
using InfoList = std::vector<DefFileInfo>;
using SharedInfoList = std::vector<std::shared_ptr<DefFileInfo>>;

// The highest number a free name may carry.
constexpr unsigned MAX_NAME_NUMBER = 9999;

std::string concentratorId() {
    return ConfigManager::getConcreteInstance()->getConcentratorId();
}

std::string cleaned(const std::ostringstream& pieces) {
    std::string name = pieces.str();
    Tools::removeInvalidChars(name);
    Tools::fixFileName(name);
    return name;
}

void numbered(std::ostringstream& pieces, unsigned n) {
    if (n != 0)
        pieces << "__" << n;
    pieces << ".csv";
}

std::string getDefaultDefFileNameForSunspec(std::string_view protocol, std::string_view category,
                                            std::string_view manufacturer, std::string_view model,
                                            std::string_view version, unsigned n) {
    U_ASSERT(Common::isProtocolModbus(protocol, false));
    U_ASSERT(!protocol.empty() && !category.empty() && !manufacturer.empty() && !model.empty() && !version.empty());
    std::ostringstream pieces;
    pieces << concentratorId() << "_SunSpec_" << category << "_" << manufacturer << "_" << model << "_" << version
           << "_" << protocol;
    numbered(pieces, n);
    return cleaned(pieces);
}

std::string getDefaultDefFileNameForModbus(std::string_view protocol, std::string_view category,
                                           std::string_view manufacturer, std::string_view model,
                                           std::string_view version, unsigned n) {
    U_ASSERT(Common::isProtocolModbus(protocol, false));
    U_ASSERT(!protocol.empty() && !category.empty() && !manufacturer.empty() && !model.empty());
    std::ostringstream pieces;
    pieces << concentratorId() << "_" << protocol << "_" << category << "_" << manufacturer << "_" << model;
    if (!version.empty())
        pieces << "_" << version;
    numbered(pieces, n);
    return cleaned(pieces);
}

std::string getDefaultDefFileNameForInv(std::string_view manufacturer, std::string_view model, unsigned n) {
    U_ASSERT(!manufacturer.empty() && !model.empty());
    std::ostringstream pieces;
    pieces << concentratorId() << "_" << manufacturer << "_Inverter_" << manufacturer << "_" << model;
    numbered(pieces, n);
    return cleaned(pieces);
}

std::string getNonExistingDefaultDefFileNameForProtocol(const std::function<std::string(unsigned)>& pattern) {
    const TemplateManager* manager = TemplateManager::getConcreteInstance();
    for (unsigned n = 0; n <= MAX_NAME_NUMBER; ++n) {
        std::string candidate = pattern(n);
        // A name a device or a transfer waits for is taken too, though it has no file yet.
        if (manager->isPlaceholderHeld(candidate))
            continue;
        try {
            if (!manager->getDefFile(candidate))
                return candidate;
        } catch (const UtilsCpp::FileNotFoundException& e) {
            // Known by name with its file gone: taken all the same.
            U_ASSERT_MSG("%s", e.what());
        }
    }
    U_ASSERT(false);
    return pattern(0);
}

std::string getFilePath(const si::SiTemplateFile& file) {
    std::string path = std::string(si::TEMPLATE_DEV_DIR) + "/" + file.getDefinitionFileName() + ".json";
    if (path != file.getPath())
        U_ASSERT_MSG("%s vs %s", path.c_str(), file.getPath().c_str());
    return path;
}

void add(InfoList& list, DefFileInfo&& info) {
    list.push_back(std::move(info));
}
void add(SharedInfoList& list, DefFileInfo&& info) {
    list.push_back(std::make_shared<DefFileInfo>(std::move(info)));
}

// The entry of a user or virtual-device template file; empty when it cannot be built, and for a
// file without template (nothing to list: its transfer has not installed one).
std::optional<DefFileInfo> entryOf(const si::SiTemplateFile& file) {
    auto t = file.getTemplateConfig();
    if (!t)
        return std::nullopt;
    try {
        return DefFileInfo(t.get(), getFilePath(file), false);
    } catch (const std::exception& e) {
        U_ASSERT_MSG("%s : %s", file.getDefinitionFileName().c_str(), e.what());
        return std::nullopt;
    }
}

template <class List> void appendStd(const TemplateManager::TemplateMap& templates, List& list) {
    unsigned oldSize = static_cast<unsigned>(list.size());
    list.reserve(list.size() + templates.size());
    for (const auto& [key, f] : templates) {
        U_ASSERT(f);
        if (!f)
            continue;
        if (auto entry = entryOf(*f))
            add(list, std::move(*entry));
    }
    DefFileInfo::Sort(list, oldSize);
}

template <class List>
void appendStdOfProtocol(const TemplateManager::TemplateMap& templates, List& list, std::string_view protocol) {
    U_ASSERT(!protocol.empty());
    unsigned oldSize = static_cast<unsigned>(list.size());
    for (const auto& [key, f] : templates) {
        U_ASSERT(f);
        if (!f)
            continue;
        auto t = f->getTemplateConfig();
        if (t && t->m_protocolName == protocol)
            add(list, DefFileInfo(*t, getFilePath(*f), false));
    }
    DefFileInfo::Sort(list, oldSize);
}

template <class List> void appendIo(const std::shared_ptr<si::SiIoFile>& file, List& list) {
    if (!file)
        return;
    auto t = file->getTemplate();
    U_ASSERT(t);
    if (t)
        add(list, DefFileInfo(*t, file->getPath()));
}

template <class List> void appendTic(const TemplateManager::TicTemplateMap& templates, List& list) {
    unsigned oldSize = static_cast<unsigned>(list.size());
    list.reserve(list.size() + templates.size());
    for (const auto& [key, f] : templates) {
        U_ASSERT(f);
        if (!f)
            continue;
        auto t = f->getTemplateConfig();
        U_ASSERT(t);
        if (t)
            add(list, DefFileInfo(*t, f->getPath()));
    }
    DefFileInfo::Sort(list, oldSize);
}

std::string indexOf(std::string_view name) {
    std::string text(name);
    return Tools::stringToIndex(text);
}

[[noreturn]] void refuseName(const char* function) {
    throw UtilsCpp::InvalidArgumentException(UtilsCpp::GetStdExceptionMsg(function, __FILE__, __LINE__));
}

} // namespace

// ---- default and free names ----------------------------------------------------------------------

std::string TemplateManager::getDefaultDefFileNameForScriptVirtualDevice(std::string_view scriptName) {
    U_ASSERT(!scriptName.empty());
    std::ostringstream pieces;
    pieces << concentratorId() << "_Script_" << scriptName << ".csv";
    return cleaned(pieces);
}

std::string TemplateManager::getNonExistingDefaultDefFileNameForSunspec(std::string_view protocol,
                                                                        std::string_view category,
                                                                        std::string_view manufacturer,
                                                                        std::string_view model,
                                                                        std::string_view version) {
    return getNonExistingDefaultDefFileNameForProtocol([&](unsigned n) {
        return getDefaultDefFileNameForSunspec(protocol, category, manufacturer, model, version, n);
    });
}

std::string TemplateManager::getNonExistingDefaultDefFileNameForModbus(std::string_view protocol,
                                                                       std::string_view category,
                                                                       std::string_view manufacturer,
                                                                       std::string_view model,
                                                                       std::string_view version) {
    return getNonExistingDefaultDefFileNameForProtocol([&](unsigned n) {
        return getDefaultDefFileNameForModbus(protocol, category, manufacturer, model, version, n);
    });
}

std::string TemplateManager::getNonExistingDefaultDefFileNameForInv(std::string_view manufacturer,
                                                                    std::string_view model) {
    return getNonExistingDefaultDefFileNameForProtocol(
        [&](unsigned n) { return getDefaultDefFileNameForInv(manufacturer, model, n); });
}

std::string TemplateManager::getNonExistingDefaultDefFileName(std::string_view protocol, std::string_view category,
                                                              std::string_view manufacturer, std::string_view model,
                                                              std::string_view version, bool isSunspec) {
    if (protocol.empty())
        throw UtilsCpp::InvalidArgumentException(std::string_view());
    if (Common::isProtocolModbus(protocol, false)) {
        return isSunspec ? getNonExistingDefaultDefFileNameForSunspec(protocol, category, manufacturer, model, version)
                         : getNonExistingDefaultDefFileNameForModbus(protocol, category, manufacturer, model, "");
    }
    if (Common::isProtocolInv(protocol, false))
        return getNonExistingDefaultDefFileNameForInv(manufacturer, model);
    throw UtilsCpp::NotImplementedException(UTILS_LOCATION, "protocol = " + std::string(protocol));
}

std::string TemplateManager::updateWithNonExistingDefaultDefFileNameForSunspec(const SiTemplateConfig& config,
                                                                               std::string_view version) {
    return getNonExistingDefaultDefFileNameForSunspec(config.m_protocolName, config.m_categoryName,
                                                      config.m_manufacturerName, config.m_templateName, version);
}

std::string TemplateManager::updateWithNonExistingDefaultDefFileNameForModbus(const SiTemplateConfig& config,
                                                                              std::string_view version) {
    return getNonExistingDefaultDefFileNameForModbus(config.m_protocolName, config.m_categoryName,
                                                     config.m_manufacturerName, config.m_templateName, version);
}

std::string TemplateManager::updateWithNonExistingDefaultDefFileName(const SiTemplateConfig& config,
                                                                     std::string_view version, bool isSunspec) {
    return getNonExistingDefaultDefFileName(config.m_protocolName, config.m_categoryName, config.m_manufacturerName,
                                            config.m_templateName, version, isSunspec);
}

// ---- look-ups ------------------------------------------------------------------------------------

std::optional<DefFileInfo> TemplateManager::getDefFile(std::string_view defFileName) const {
    if (defFileName.empty())
        refuseName("getDefFile");
    U_ASSERT(m_zumlexDefFileRepository);
    if (m_zumlexDefFileRepository) {
        if (auto found = m_zumlexDefFileRepository->getDefFile(defFileName))
            return found;
    }
    if (auto f = checkTemplateFromDefFile(defFileName))
        return DefFileInfo(f->getTemplateConfig().get(), getFilePath(*f), false);
    if (auto f = checkVirtualDeviceTemplateFromDefFile(defFileName))
        return DefFileInfo(f->getTemplateConfig().get(), getFilePath(*f), false);
    if (auto f = checkTicTemplateFromDefFile(defFileName)) {
        auto t = f->getTemplateConfig();
        U_ASSERT(t);
        if (t)
            return DefFileInfo(*t, f->getPath());
    }
    LockScope lock(m_mutex);
    U_ASSERT(m_templateVorna);
    if (!m_templateVorna)
        return std::nullopt;
    auto t = m_templateVorna->getTemplate();
    U_ASSERT(t);
    if (t && t->m_ioFileName == defFileName)
        return DefFileInfo(*t, m_templateVorna->getPath());
    return std::nullopt;
}

std::shared_ptr<SiTemplateConfig> TemplateManager::getSiTemplateConfigForDefFile(const DefFileInfo& info) const {
    std::shared_ptr<SiTemplateConfig> t;
    if (info.m_zumlexReferenceFile) {
        if (!U_FileExists(info.m_path.c_str()))
            throw UtilsCpp::FileNotFoundException(info.m_path);
        si::SiTemplateFile transient(info.m_name);
        transient.loadFromV1File(info.m_path);
        t = transient.getTemplateConfig();
    } else {
        auto f = checkTemplateFromDefFile(info.m_name);
        if (!f)
            throw UtilsCpp::FileNotFoundException(info.m_name);
        t = f->getTemplateConfig();
    }
    U_ASSERT(t);
    return t;
}

std::optional<DefFileInfo> TemplateManager::getDefFileEntry(DefLibrary::DefFileBlock block,
                                                            std::string_view name) const {
    using DefLibrary::DefFileBlock;
    LockScope lock(m_mutex);
    switch (block) {
    case DefFileBlock::USER: {
        auto found = m_templates.find(indexOf(name));
        if (found == m_templates.end() || !found->second || found->second->getDefinitionFileName() != name)
            return std::nullopt;
        return entryOf(*found->second);
    }
    case DefFileBlock::TIC: {
        auto found = m_ticTemplates.find(indexOf(name));
        if (found == m_ticTemplates.end() || !found->second || found->second->getName() != name)
            return std::nullopt;
        auto t = found->second->getTemplateConfig();
        U_ASSERT(t);
        if (!t)
            return std::nullopt;
        return DefFileInfo(*t, found->second->getPath());
    }
    case DefFileBlock::IO: {
        InfoList one;
        appendIo(m_templateVorna, one);
        return one.empty() ? std::nullopt : std::optional<DefFileInfo>(std::move(one.front()));
    }
    case DefFileBlock::REFERENCE:
        break;
    }
    return std::nullopt;
}

// ---- lists ---------------------------------------------------------------------------------------

void TemplateManager::appendZumlexDefFiles(InfoList& list) const {
    if (m_zumlexDefFileRepository)
        m_zumlexDefFileRepository->getDefFileList(&list);
}

void TemplateManager::appendZumlexDefFiles(SharedInfoList& list) const {
    U_ASSERT(m_zumlexDefFileRepository);
    if (m_zumlexDefFileRepository)
        m_zumlexDefFileRepository->getDefFileList(&list);
}

void TemplateManager::appendZumlexDefFiles(InfoList& list, std::string_view protocol) const {
    U_ASSERT(m_zumlexDefFileRepository);
    if (m_zumlexDefFileRepository)
        m_zumlexDefFileRepository->getDefFileListByProtocol(protocol, &list);
}

void TemplateManager::appendZumlexDefFiles(SharedInfoList& list, std::string_view protocol) const {
    U_ASSERT(m_zumlexDefFileRepository);
    if (m_zumlexDefFileRepository)
        m_zumlexDefFileRepository->getDefFileListByProtocol(protocol, &list);
}

void TemplateManager::appendStdDefFiles(const TemplateMap& templates, InfoList& list) {
    appendStd(templates, list);
}

void TemplateManager::appendStdDefFiles(const TemplateMap& templates, SharedInfoList& list) {
    appendStd(templates, list);
}

void TemplateManager::appendStdDefFiles(InfoList& list, std::string_view protocol) const {
    appendStdOfProtocol(m_templates, list, protocol);
}

void TemplateManager::appendStdDefFiles(SharedInfoList& list, std::string_view protocol) const {
    appendStdOfProtocol(m_templates, list, protocol);
}

void TemplateManager::appendIoDefFile(InfoList& list) const {
    appendIo(m_templateVorna, list);
}

void TemplateManager::appendIoDefFile(SharedInfoList& list) const {
    appendIo(m_templateVorna, list);
}

void TemplateManager::appendTicDefFiles(InfoList& list) const {
    appendTic(m_ticTemplates, list);
}

void TemplateManager::appendTicDefFiles(SharedInfoList& list) const {
    appendTic(m_ticTemplates, list);
}

// ---- names a user definition file may take -------------------------------------------------------

std::string TemplateManager::userDefFileNameRefusal(std::string_view defFileName, std::string_view pendingIoFileName,
                                                    std::string_view pendingSlaveFileName) const {
    static constexpr const char* kIo = "the inputs and outputs";
    static constexpr const char* kSlave = "the Modbus slave";
    static constexpr const char* kTic = "the TIC meters";
    static constexpr const char* kScripts = "the scripts' virtual devices";
    const std::string index = indexOf(defFileName);
    const std::string id = concentratorId();
    auto reserved = [](const char* owner) { return std::string("definition file name reserved for ") + owner; };

    // The default names the board gives its own templates, the installed I/O and slave file names
    // and those of a received acquisition file.
    auto source = IoFileNameSource::getInstance();
    const std::pair<std::string, const char*> exact[] = {
        {id + "_IO.csv", kIo},          {id + "_ModbusSlave.csv", kSlave},
        {source->getIoFileName(), kIo}, {source->getModbusSlaveFileName(), kSlave},
        {std::string(pendingIoFileName), kIo}, {std::string(pendingSlaveFileName), kSlave},
    };
    for (const auto& [name, owner] : exact)
        if (!name.empty() && indexOf(name) == index)
            return reserved(owner);
    for (const auto& [prefix, owner] : {std::pair{id + "_TIC_", kTic}, std::pair{id + "_Script_", kScripts}}) {
        const std::string start = indexOf(prefix);
        if (index.compare(0, start.size(), start) == 0)
            return reserved(owner);
    }

    LockScope lock(m_mutex);
    if (m_templateVorna) {
        auto t = m_templateVorna->getTemplate();
        if (t && !t->m_ioFileName.empty() && indexOf(t->m_ioFileName) == index)
            return reserved(kIo);
    }
    if (m_ticTemplates.count(index) != 0)
        return reserved(kTic);
    if (m_virtualDeviceTemplates.count(index) != 0)
        return reserved(kScripts);
    auto user = m_templates.find(index);
    if (user != m_templates.end() && user->second && user->second->getDefinitionFileName() != defFileName)
        return "definition file index already used by " + user->second->getDefinitionFileName();
    return "";
}

// ---- changes -------------------------------------------------------------------------------------

void TemplateManager::deleteStdDefFile(TemplateMap& templates, std::string_view defFileName) {
    for (auto it = templates.begin(); it != templates.end(); ++it) {
        if (!it->second || it->second->getDefinitionFileName() != defFileName)
            continue;
        // A file already gone is no error.
        (void)U_FileRemoveEx(getFilePath(*it->second).c_str(), false);
        templates.erase(it);
        return;
    }
    throw UtilsCpp::FileNotFoundException(std::string(defFileName));
}

void TemplateManager::deleteUserDefFile(std::string_view defFileName) {
    std::string webIndex;
    {
        LockScope lock(m_mutex);
        for (const auto& [key, file] : m_templates)
            if (file && file->getDefinitionFileName() == defFileName)
                webIndex = key;
        deleteStdDefFile(m_templates, defFileName);
    }
    // The model row goes with its file: a device made from it would be refused.
    Devices::WebdevicesUpdater::getInstance()->delTemplate(webIndex);
    refreshRows(DefLibrary::DefFileBlock::USER, std::string(defFileName));
}

void TemplateManager::deleteVirtualDeviceDefFileQuietly(std::string_view defFileName) {
    if (!U_FileNameIsPlain(defFileName))
        return;
    LockScope lock(m_mutex);
    // The entry is kept under the name's web index; another name of that index (a board that
    // took both before such names were one) keeps its entry, and this name's file goes all the same.
    auto found = m_virtualDeviceTemplates.find(indexOf(defFileName));
    if (found != m_virtualDeviceTemplates.end() &&
        (!found->second || found->second->getDefinitionFileName() == defFileName))
        m_virtualDeviceTemplates.erase(found);
    const std::string path = std::string(si::TEMPLATE_DEV_DIR) + "/" + std::string(defFileName) + ".json";
    (void)U_FileRemoveEx(path.c_str(), false); // a file already gone is no error
}

std::shared_ptr<si::SiTemplateFile>
TemplateManager::manageSiTemplateFileCreatingDeviceFromDefFile(std::string_view srcDefFileName,
                                                               std::string_view deviceDefFileName) {
    if (srcDefFileName.empty() || deviceDefFileName.empty())
        refuseName("manageSiTemplateFileCreatingDeviceFromDefFile");
    std::string src(srcDefFileName);
    std::string device(deviceDefFileName);
    if (auto user = checkTemplateFromDefFile(src)) {
        U_LogNotice(m_logId, "Create device using user def file : %s ...\n", src.c_str());
        return user;
    }
    if (!U_FileNameIsPlain(device))
        refuseName("manageSiTemplateFileCreatingDeviceFromDefFile");
    U_LogNotice(m_logId, "Create device using Zumlex def file : %s -> %s...\n", src.c_str(), device.c_str());
    std::optional<DefFileInfo> reference;
    U_ASSERT(m_zumlexDefFileRepository);
    if (m_zumlexDefFileRepository)
        reference = m_zumlexDefFileRepository->getDefFile(src);
    if (reference && !reference->m_path.empty()) {
        auto templateFile = std::make_shared<si::SiTemplateFile>(device);
        templateFile->loadFromV1File(reference->m_path);
        U_ASSERT(templateFile->getTemplateConfig());
        U_ASSERT(templateFile->isValid());
        templateFile->setLocalConfig();
        updateTemplate(templateFile);
        auto f = checkTemplateFromDefFile(device);
        U_ASSERT(f);
        if (f)
            return f;
    } else if (reference) {
        U_ASSERT_MSG("%s", src.c_str());
    } else {
        LockScope lock(m_mutex);
        auto t = m_templateVorna ? m_templateVorna->getTemplate() : nullptr;
        if (t && t->m_ioFileName == src)
            U_ASSERT(t->m_ioFileName != srcDefFileName);
    }
    throw UtilsCpp::FileNotFoundException(src);
}

std::string TemplateManager::getCreateEmptyTemplate(std::string model, std::string categoryId,
                                                    std::string manufacturerId, std::string protocol) {
    std::shared_ptr<si::SiCategory> category;
    std::shared_ptr<si::SiManufacturer> manufacturer;
    {
        LockScope lock(m_mutex);
        auto c = m_categories.find(categoryId);
        auto m = m_manufacturers.find(manufacturerId);
        category = c != m_categories.end() ? c->second : nullptr;
        manufacturer = m != m_manufacturers.end() ? m->second : nullptr;
    }
    if (!category)
        return "Unknown category";
    if (!manufacturer)
        return "Unknown manufacturer";
    std::string name = concentratorId() + categoryId + manufacturerId + Tools::stringToIndex(model) + ".ini";
    if (!U_FileNameIsPlain(name))
        return "Invalid name";
    {
        // Another user's model under that name or web index is never emptied.
        std::string key = name;
        key = Tools::stringToIndex(key);
        LockScope lock(m_mutex);
        if (m_templates.count(key) != 0)
            return "Template already exists";
    }
    auto t = SiTemplateConfig::createTemplate(name, protocol);
    if (!t)
        return "Unknown protocol";
    auto file = std::make_shared<si::SiTemplateFile>(name);
    t->m_categoryName = category->m_name;
    t->m_manufacturerName = manufacturer->m_name;
    t->m_templateName = model;
    t->m_protocolName = protocol;
    file->setLocalConfig(t);
    updateTemplate(file);
    return "";
}

// The list of a full scan: the device discovery and the inverter layers' bus search both walk it.
std::vector<std::shared_ptr<DefLibrary::DefFileInfo>>
TemplateManager::getCompatibleDefFileListForFullScanImpl(std::string_view protocol) const {
    if (protocol.empty())
        throw UtilsCpp::InvalidArgumentException(UTILS_LOCATION);
    std::vector<std::shared_ptr<DefLibrary::DefFileInfo>> list;
    if (protocol == "io") {
        LockScope lock(getMutex());
        appendIoDefFile(list);
        return list;
    }
    if (protocol == "tic") {
        LockScope lock(getMutex());
        appendTicDefFiles(list);
        return list;
    }
    // The reference files need no lock; the user files come after them.
    appendZumlexDefFiles(list, protocol);
    LockScope lock(getMutex());
    appendStdDefFiles(list, protocol);
    return list;
}

} // namespace platform
