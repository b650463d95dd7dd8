// The si::SiVariableHeader of one of the board's inputs or outputs: name, tag, index and unit
// come from its record, the flags from its action code; every value is an unsigned 32-bit
// integer.
//
// Shares the record with the I/O template that holds it, and answers from it at each call. The
// record is never changed once the template is installed, so any thread may read the header.
#pragma once

#include "devices/model/SiVariableHeader.h"

#include <memory>

namespace io {

class IoConfig;

class SiVariableHeaderIo : public si::SiVariableHeader {
public:
    // The record must not be empty (asserted "ioConfig"); an empty one answers as an ignored
    // variable without name.
    explicit SiVariableHeaderIo(std::shared_ptr<IoConfig> ioConfig);

    std::string getName() const override;
    std::string getTag() override;
    long long getDataIndex() override;
    // Always U32.
    Common::VariableType2 getType() const override { return Common::VAR2_UINT32; }
    std::string getUnit() override;
    bool isAggregated() override;
    bool isOnChangeAlarmImmediate() override;
    bool isOnChangeAlarmDelayed() override;
    bool isIgnored() override;
    bool isParameter() override;
    bool isVariable67() const override;

    // The record the header answers from.
    const std::shared_ptr<IoConfig>& getIoConfig() const { return m_ioConfig; }

private:
    long long action() const;

    std::shared_ptr<IoConfig> m_ioConfig;
};

} // namespace io
