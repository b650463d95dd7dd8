// The si::SiVariableHeader of one label of a TIC template: name, tag and data index come from
// the label's record, read at each call; every value of a meter's tele-information is a text.
//
// Holds the record through std::shared_ptr; the record is not changed once its template is
// installed, so any thread may read the header.
#pragma once

#include "devices/model/SiVariableHeader.h"

#include <memory>

namespace si {
class TicDefConf;
}

namespace tic {

class SiVariableHeaderTic : public si::SiVariableHeader {
public:
    // The record must not be empty (asserted "defConf"); an empty one answers as an ignored
    // label without name.
    explicit SiVariableHeaderTic(std::shared_ptr<si::TicDefConf> defConf);

    // The label as the meter sends it.
    std::string getName() const override;
    std::string getTag() override;
    long long getDataIndex() override;
    // Always STRING.
    Common::VariableType2 getType() const override;
    // Always empty: the record's unit is only exchanged.
    std::string getUnit() override;
    bool isAggregated() override { return false; }
    bool isOnChangeAlarmImmediate() override { return false; }
    bool isOnChangeAlarmDelayed() override { return false; }
    // Exactly when the record's action is 0.
    bool isIgnored() override;
    bool isParameter() override { return false; }
    bool isVariable67() const override { return false; }

    const std::shared_ptr<si::TicDefConf>& getDefConf() const { return m_defConf; }

private:
    std::shared_ptr<si::TicDefConf> m_defConf;
};

} // namespace tic
