/*
 * Answers questions about a device by asking the template it follows now: each call takes a new
 * pointer from the virtual getTemplate and nothing is stored here. The name and web-index getters
 * pass through checkedTemplate, which asserts that a template exists, and they still test the
 * pointer so that a missing one gives an empty string. isValid skips that assertion, since having
 * no template is an ordinary answer there.
 */
#include "devices/model/SiDevice.h"

#include "devices/model/SiTemplate.h"
#include "foundation/base/Assert.h"
#include "foundation/utils/Strings.h"

#include <array>

namespace si {

std::string SiDevice::getSerialNumber() {
    return {};
}

std::shared_ptr<SiTemplate> SiDevice::checkedTemplate() const {
    std::shared_ptr<SiTemplate> tmpl = getTemplate();
    U_ASSERT(getTemplate());
    return tmpl;
}

bool SiDevice::isValid() {
    std::shared_ptr<SiTemplate> tmpl = getTemplate();
    return tmpl && tmpl->isValid();
}

std::string SiDevice::getInterfaceTypeString() const {
    return Common::getInterfaceTypeString(getInterfaceType());
}

std::string SiDevice::getRestCategoryName() const {
    // Built once, on the first call. "METER" matches "Meter" and comes back in that spelling; a
    // name outside the list, or the empty one of a device without template, is returned unchanged.
    static const std::array<std::string, 3> spellings = {"Inverter", "Meter", "Io"};
    std::string name = getCategoryName();
    for (const std::string& spelling : spellings) {
        if (UtilsCpp::CompareNoCase(name, spelling) == 0)
            return spelling;
    }
    return name;
}

std::string SiDevice::getTemplateWebIndex() {
    // The local pointer keeps the template alive until the answer is built, even if the device
    // takes another one meanwhile.
    std::shared_ptr<SiTemplate> tmpl = checkedTemplate();
    return tmpl ? tmpl->getWebIndex() : std::string();
}

std::string SiDevice::getCategoryWebIndex() {
    std::shared_ptr<SiTemplate> tmpl = checkedTemplate();
    return tmpl ? tmpl->getCategoryWebIndex() : std::string();
}

std::string SiDevice::getManufactuerWebIndex() {
    std::shared_ptr<SiTemplate> tmpl = checkedTemplate();
    return tmpl ? tmpl->getManufacturerWebIndex() : std::string();
}

std::string SiDevice::getProtocolName() {
    std::shared_ptr<SiTemplate> tmpl = checkedTemplate();
    return tmpl ? tmpl->getProtocolName() : std::string();
}

std::string SiDevice::getCategoryName() const {
    std::shared_ptr<SiTemplate> tmpl = checkedTemplate();
    return tmpl ? tmpl->getCategoryName() : std::string();
}

std::string SiDevice::getManufacturerName() {
    std::shared_ptr<SiTemplate> tmpl = checkedTemplate();
    return tmpl ? tmpl->getManufacturerName() : std::string();
}

std::string SiDevice::getModelName() {
    std::shared_ptr<SiTemplate> tmpl = checkedTemplate();
    return tmpl ? tmpl->getModelName() : std::string();
}

} // namespace si
