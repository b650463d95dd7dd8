#include "foundation/utils/EnumStringConverter.h"

#include "foundation/base/Status.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace enum_string_converter_test {

namespace {

using namespace UtilsCpp;

enum class AuthType { NONE, PAP, CHAP, BOTH, EOL };
const std::vector<std::string> kAuthCodes{"none", "pap", "chap", "both"};
using AuthConverter = PureListEnumStringConverter<AuthType, &kAuthCodes>;

TEST(PureListEnumStringConverterTest, MapsValuesAndTexts) {
    AuthConverter conv;
    EXPECT_EQ(conv.To(AuthType::PAP), "pap");
    EXPECT_EQ(conv.To(AuthType::BOTH), "both");
    EXPECT_EQ(&conv.To(AuthType::EOL), &EmptyString);
    EXPECT_EQ(&conv.To(static_cast<AuthType>(-1)), &EmptyString);

    int err = -1;
    EXPECT_EQ(conv.From("chap", &err), AuthType::CHAP);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(conv.From("CHAP", &err), AuthType::EOL) << "the comparison is exact";
    EXPECT_NE(err, 0);
    EXPECT_EQ(conv.From("", &err), AuthType::EOL);
}

} // namespace

} // namespace enum_string_converter_test
