// The web table of the device models: one row "config.models.<web index>" per template the
// template manager announces (a later template of the same index replaces the row), and the
// template row "config.models._new" through which the browser creates an empty local model. A row
// never changes once built; a set on a local model's row hands the merged record to the template
// manager while the device configuration store is borrowed without waiting, and the changed model
// comes back as a new announcement before the answer.
//
// Locking: the recursive table mutex is held while a row is stored, registered and published; the
// requests take no lock of the table (rows never change) and never hold it across a call to the
// template manager or the store. Order: table mutex, model context.
#pragma once

#include "devices/model/ModelFields.h"
#include "web/model/WebSetting.h"
#include "web/model/WebSettingTable.h"
#include "web/pages/WebDevice.h"

#include <memory>
#include <string>

namespace Model {

class ModelRow : public jsonCtrl::WebSettingWritable<platform::ModelFields> {
public:
    static constexpr const char* PREFIX = "config.models.";

    // The template row: "_new", protocol "modbusRTU", new.
    explicit ModelRow(std::shared_ptr<jsonCtrl::IfWebValueOwner> owner);
    // The row of a model; the settings only for a model whose settings the web may edit.
    ModelRow(std::shared_ptr<jsonCtrl::IfWebValueOwner> owner, int logModule, std::string index,
             const std::shared_ptr<si::SiTemplate>& model);
    std::string getPath() override { return PREFIX + m_settings.m_index; }

    // The model's kind lets the web change it (never the template row).
    bool isWebEditable() const { return m_webEditable; }

private:
    [[maybe_unused]] int m_logModule = 0;
    bool m_webEditable = false;
};

class ModelTable : public jsonCtrl::WebSettingTable<ModelRow, platform::ModelFields>,
                   public Devices::IfNewDeviceCallbacks {
public:
    // Registers and publishes the template row.
    explicit ModelTable(int logModule);

    // A model that is not local: "Local models only"; one the web may not edit:
    // si::NOT_WEB_EDITABLE, and nothing changes. Otherwise the template manager's answer;
    // a store lent to another writer: UtilsCpp::TryAgainException.
    std::string rowSetRequest(std::shared_ptr<ModelRow> row, platform::ModelFields& fields) override;
    // "Unknown protocol" for a protocol no template kind has, before any category or
    // manufacturer is made; then the category and manufacturer names become their web indexes
    // (created when new) and the template manager's creation answers ("" when made).
    std::string rowCreateRequest(platform::ModelFields& fields) override;

    void addTemplate(const std::shared_ptr<si::SiTemplate>& model) override;
    // Removes the row of that web index (never the template row); none is no error.
    void delTemplate(const std::string& index) override;

    // The row of a web index, or none.
    std::shared_ptr<ModelRow> row(const std::string& index);

private:
    int m_logModule;
};

} // namespace Model
