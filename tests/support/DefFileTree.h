// Definition files laid out for tests of the template manager and its library: V1 reference files
// of the reference tree, and user template files written the way the system writes them. Header
// only; paths are relative to the working directory the test puts the process in.
#pragma once

#include "devices/model/SiTemplateConfig.h"
#include "devices/model/SiTemplateFile.h"

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace tolmtest {

// The reference directory of a firmware version, "./files/def_<version>".
inline std::string referenceDir(const std::string& version = "4.6.5") {
    return "./files/def_" + version;
}

// A V1 definition text of one variable; a tagged "cmdPwrPercent" variable when `regulates`.
inline std::string v1Definition(const std::string& protocol, const std::string& category,
                                const std::string& manufacturer, const std::string& model, bool regulates = false) {
    return protocol + ";" + category + ";" + manufacturer + ";" + model + "\n0;3;100;U16;;Power;" +
           (regulates ? "cmdPwrPercent" : "P") + ";1;0;W;4\n";
}

// Writes a file (parents created) with the text; returns its path.
inline std::string writeFile(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

// Writes a user template file "./data/config/template_dev/<name>.json" through the file object,
// as the web or a device creation does; returns its template.
inline std::shared_ptr<platform::SiTemplateConfig>
writeUserTemplate(const std::string& name, const std::string& protocol, const std::string& category = "Meter",
                  const std::string& manufacturer = "Acme", const std::string& model = "M1") {
    std::filesystem::create_directories(si::TEMPLATE_DEV_DIR);
    auto t = platform::SiTemplateConfig::createTemplate(name, protocol);
    if (!t)
        return nullptr;
    t->m_categoryName = category;
    t->m_manufacturerName = manufacturer;
    t->m_templateName = model;
    t->m_protocolName = protocol;
    si::SiTemplateFile file(name);
    file.setLocalConfig(t);
    return t;
}

} // namespace tolmtest
