// The board's own inputs and outputs as one configured acquisition device, named "io", with the
// data index 10000 and the interface "zumlexVorna". Its variables come from the I/O template of
// its definition-file name; its acquisition period is always that of the installed acquisition
// record, never of the record that made it, so a change takes effect for every I/O device as
// soon as the new record is installed.
//
// Held by std::shared_ptr; no lock of its own. Every answer but the period and the template is a
// constant. The template is bound (updateTemplate) while the acquisition record that owns the
// device is still private to the thread preparing it, and only read afterwards.
#pragma once

#include "devices/model/SiDevice.h"
#include "devices/model/TagOrVarName.h"

#include <memory>
#include <string>

namespace io {
class SiVariableHeaderIo;
}

namespace platform {

class SiTemplateVorna;

class VornaDeviceConfig : public si::SiDevice {
public:
    static constexpr int kDataIndex = 10000;
    // The period of a fresh acquisition record, answered while none is installed.
    static constexpr int kDefaultAcqPeriod = 600;

    // Bound to no template yet.
    explicit VornaDeviceConfig(const std::string& ioFileName);

    // Takes the I/O template of the definition-file name from the template manager, which makes
    // and installs one when it holds another; when that fails (the new file cannot be written)
    // the device is left without template, with a warning.
    void updateTemplate() override;
    // Empty when none is bound.
    std::shared_ptr<si::SiTemplate> getTemplate() const override;
    // A JSON null: the board's I/O has no protocol settings.
    std::shared_ptr<UtilsCpp::JsonVal> getProtocolParameters() override;
    int getDataIndex() override { return kDataIndex; }
    std::string getName() const override { return "io"; }
    // "ioAcqPeriod" of the installed acquisition record (its low 32 bits); 600 while none is.
    int getAcqPeriod() override;
    int getSlaveNumber() override { return 0; }
    int getTimeout() const override { return 0; }
    std::string getInterface() override { return "zumlexVorna"; }
    Common::InterfaceType getInterfaceType() const override { return Common::InterfaceType::INTERFACE_TYPE_IO; }

    // The first variable of the template whose name (for a name key) or tag (for a tag key)
    // equals the key's text byte for byte. Empty when none does; an empty text or a device
    // without template is asserted and answers empty.
    std::shared_ptr<io::SiVariableHeaderIo> getVariableForTagOrName(const si::TagOrVarName& tagOrVarName) const;
    std::shared_ptr<SiTemplateVorna> getTemplateVorna() const { return m_templateConfig; }
    const std::string& getIoFileName() const { return m_ioFileName; }

private:
    const std::string m_ioFileName;
    std::shared_ptr<SiTemplateVorna> m_templateConfig;
};

} // namespace platform
