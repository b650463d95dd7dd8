#include "protocols/tic/SiVariableTic.h"

#include "devices/model/SiVariableHeaderTic.h"
#include "devices/model/TicDefConf.h"
#include "foundation/base/SystemClock.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace si_variable_tic_test {

namespace {

std::shared_ptr<tic::SiVariableHeaderTic> header(int action = si::TicDefConf::TIC_ACTION_ACQUIRED) {
    auto label = std::make_shared<si::TicDefConf>();
    label->m_index = 7;
    label->m_label = "BASE";
    label->m_tag = "Index";
    label->m_unit = "Wh";
    label->m_ticAction = action;
    return std::make_shared<tic::SiVariableHeaderTic>(label);
}

TEST(SiVariableTic, TheTextIsTheValueAsReceivedAndTheNumberIsZero) {
    const struct { const char* text; } cases[] = {{"000150"}, {"E230505120000\t000150"}, {""}};
    for (const auto& c : cases) {
        const int64_t before = U_GetSystemClockMs();
        tic::SiVariableTic v(header(), c.text);
        const int64_t after = U_GetSystemClockMs();
        EXPECT_FALSE(v.isNull()) << c.text;
        EXPECT_EQ(v.getStringValue(), c.text);
        EXPECT_EQ(v.getRawValue(), c.text);
        EXPECT_EQ(v.getDoubleValue(), 0.0);
        EXPECT_EQ(v.getRawDoubleValue(), 0.0);
        const std::string text = c.text;
        EXPECT_EQ(v.getRawValueAsBinBuffer(), std::vector<uint8_t>(text.begin(), text.end()));
        EXPECT_LE(before, v.getTimestamp());
        EXPECT_LE(v.getTimestamp(), after);
    }
}

TEST(SiVariableTic, TheHeaderDescribesTheLabel) {
    tic::SiVariableTic acquired(header(), "x");
    EXPECT_EQ(acquired.getName(), "BASE");
    EXPECT_EQ(acquired.getTag(), "Index");
    EXPECT_EQ(acquired.getDataIndex(), 7);
    EXPECT_EQ(acquired.getType(), Common::VariableType2::VAR2_STRING);
    EXPECT_EQ(acquired.getUnit(), "");
    EXPECT_FALSE(acquired.isIgnored());
    EXPECT_FALSE(acquired.isAggregated());
    EXPECT_FALSE(acquired.isParameter());
    EXPECT_TRUE(tic::SiVariableTic(header(si::TicDefConf::TIC_ACTION_IGNORED), "x").isIgnored());
}

} // namespace

} // namespace si_variable_tic_test
