#include "app/LegacyZxbDatabase.h"

#include "foundation/utils/Exceptions.h"
#include "legacy/MountPointEx2.h"
#include "legacy/ZXB.h"

#include <exception>
#include <utility>

namespace Tolm2Fw {

namespace {

using Record = UtilsCpp::DtObject<UtilsCpp::StringExDtSource>;

// The migration's view: every accessor is the typed view's.
class LegacyZxbMountPoint : public ZxbMountPoint {
public:
    LegacyZxbMountPoint(const std::string& parentPath, const std::string& name, const std::string& file, int logId)
        : ZxbMountPoint(logId, "ZXB2"), m_view(parentPath, name, file, logId) {}

    void _SetString(const std::string& value, const std::string& key) override { m_view._SetString(value, key); }
    void _SetStringList(const std::vector<std::string>& values, const std::string& key) override {
        m_view._SetStringList(values, key);
    }
    void _GetString(std::string& value, const std::string& key) override { m_view._GetString(value, key); }
    void _GetStringList(std::vector<std::string>& values, const std::string& key) override {
        m_view._GetStringList(values, key);
    }
    void _SetDtObject(Record& record, const std::string& key) override { m_view._SetDtObject(record, key); }
    void _SetDtObjectList(std::vector<Record*>& records, const std::string& key) override {
        m_view._SetDtObjectList(records, key);
    }
    void _GetDtObject(Record& record, const std::string& key) override { m_view._GetDtObject(record, key); }
    void _GetDtObjectList(UtilsCpp::AnonymousContainer<Record>& container, const std::string& key) override {
        m_view._GetDtObjectList(container, key);
    }
    void GetDtObjectXPath(UtilsZXB::ZxbObject& record, const std::string& xpath) noexcept override {
        m_view.GetDtObjectXPath(record, xpath);
    }

private:
    UtilsZXB::MountPointEx2 m_view;
};

} // namespace

std::unique_ptr<ZxbMountPoint> LegacyZxbDatabase::MountPointEx2(const std::string& parentPath, const std::string& name,
                                                                const std::string& file, int logId) {
    // Loaded first, so that a database that cannot be read says so in its own words.
    ZXBMod::ZXB::getConcreteInstance();
    try {
        return std::make_unique<LegacyZxbMountPoint>(parentPath, name, file, logId);
    } catch (const std::exception& e) {
        throw UtilsCpp::InvalidArgumentException("Cannot mount " + parentPath + "/" + name + " : " + e.what());
    }
}

void LegacyZxbDatabase::DestroyInstance() noexcept {
    try {
        ZXBMod::ZXB::DestroyInstance();
    } catch (...) {
        // The database's destructor logs its own failures; nothing may leave the release.
    }
}

} // namespace Tolm2Fw
