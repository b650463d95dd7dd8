// The web tables of the device catalogue's categories ("config.categories.<index>") and
// manufacturers ("config.manufacturers.<index>"): one row per entry the template manager announces
// (index and name), never changed or removed, and the template row "_new" through which the
// browser creates an entry by name. The two tables differ only in their names, their path and
// the announcement and template-manager call they use (the traits below).
//
// Locking: the recursive table mutex is held while a row is stored, registered and published; a
// creation calls the template manager without it, which announces the new entry on the same
// thread after releasing its own lock. Order: table mutex, model context.
#pragma once

#include "foundation/json/JsonFields.h"
#include "web/model/WebSetting.h"
#include "web/model/WebSettingTable.h"
#include "web/pages/WebDevice.h"

#include <memory>
#include <string>

namespace Devices {

// The record of one catalogue row: "index" and "name".
class CatalogueFields : public UtilsCpp::JsonFields {
public:
    CatalogueFields();
    CatalogueFields(const CatalogueFields&) = delete;
    CatalogueFields& operator=(const CatalogueFields&) = delete;

    std::string m_index;
    std::string m_name;
};

template <class Traits> class CatalogueRow : public jsonCtrl::WebSettingWritable<CatalogueFields> {
public:
    // The template row: "_new", no name, new.
    explicit CatalogueRow(std::shared_ptr<jsonCtrl::IfWebValueOwner> owner);
    CatalogueRow(std::shared_ptr<jsonCtrl::IfWebValueOwner> owner, int logModule, std::string index, std::string name);
    std::string getPath() override { return Traits::kPrefix + m_settings.m_index; }

private:
    int m_logModule = 0;
};

template <class Traits>
class CatalogueTable : public jsonCtrl::WebSettingTable<CatalogueRow<Traits>, CatalogueFields>,
                       public IfNewDeviceCallbacks {
public:
    using Row = CatalogueRow<Traits>;

    // Registers and publishes the template row.
    explicit CatalogueTable(int logModule);

    // The browser's creation: the entry named by "name" found or created; always "".
    std::string rowCreateRequest(CatalogueFields& fields) override;

    // The announcement of a new entry of the table's kind: its row stored (replacing one of the
    // same index), registered and published. The other kind's announcement is not for this table.
    void addCategory(const std::string& index, const std::string& name) override {
        if constexpr (Traits::kCategories)
            add(index, name);
    }
    void addManufacturer(const std::string& index, const std::string& name) override {
        if constexpr (!Traits::kCategories)
            add(index, name);
    }

    // The row of an index, or none.
    std::shared_ptr<Row> row(const std::string& index);

private:
    void add(const std::string& index, const std::string& name);

    int m_logModule;
};

struct CategoryTraits {
    static constexpr bool kCategories = true;
    static constexpr const char* kPrefix = "config.categories.";
    static std::string getOrCreate(std::string name);
};
struct ManufacturerTraits {
    static constexpr bool kCategories = false;
    static constexpr const char* kPrefix = "config.manufacturers.";
    static std::string getOrCreate(std::string name);
};

extern template class CatalogueRow<CategoryTraits>;
extern template class CatalogueRow<ManufacturerTraits>;
extern template class CatalogueTable<CategoryTraits>;
extern template class CatalogueTable<ManufacturerTraits>;

} // namespace Devices

namespace Category {

using CategoryFields = Devices::CatalogueFields;
using CategoryRow = Devices::CatalogueRow<Devices::CategoryTraits>;
using CategoryTable = Devices::CatalogueTable<Devices::CategoryTraits>;

} // namespace Category

namespace Manufacturer {

using ManufacturerFields = Devices::CatalogueFields;
using ManufacturerRow = Devices::CatalogueRow<Devices::ManufacturerTraits>;
using ManufacturerTable = Devices::CatalogueTable<Devices::ManufacturerTraits>;

} // namespace Manufacturer
