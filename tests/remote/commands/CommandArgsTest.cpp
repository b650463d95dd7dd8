#include "remote/commands/CommandArgs.h"

#include "CommandTestCalls.h"
#include "foundation/json/JsonFields.h"
#include "foundation/json/JsonVal.h"
#include "foundation/utils/Exceptions.h"

#include <gtest/gtest.h>

namespace command_args_test {

using namespace Tolm2CmdSMS;
using Tolm2CmdSMS::internal::getNumericParamFromArray;
using Tolm2CmdSMS::internal::throwIfWrongNumberOfArguments;
using tolmtest::json;

namespace {

int codeOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const UtilsCpp::ExceptionRoot& e) {
        return e.GetCode();
    }
    return 0;
}

TEST(CommandArgsTest, StandardSuccessIsOkForJsonOriginsAndEmptyForTextOrigins) {
    EXPECT_EQ(internal::getStdSuccessResponse(CommandOrigin::MQTT), "\"OK\"");
    EXPECT_EQ(internal::getStdSuccessResponse(CommandOrigin::FTP_FILE), "\"OK\"");
    EXPECT_EQ(internal::getStdSuccessResponse(CommandOrigin::SMS), "");
    EXPECT_EQ(internal::getStdSuccessResponse(CommandOrigin::MODBUS_SLAVE), "");
    EXPECT_TRUE(expectsJsonParams(CommandOrigin::MQTT));
    EXPECT_FALSE(expectsJsonParams(CommandOrigin::SMS));
}

TEST(CommandArgsTest, AbsentParametersAreNullNothingOrEmpty) {
    EXPECT_TRUE(internal::parametersAbsent(nullptr));
    for (const char* text : {"null", "{}", "[]", "\"\""})
        EXPECT_TRUE(internal::parametersAbsent(json(text))) << text;
    for (const char* text : {"{\"a\":1}", "[\"x\"]", "0", "false"})
        EXPECT_FALSE(internal::parametersAbsent(json(text))) << text;
}

TEST(CommandArgsTest, ArgumentCountIsCheckedBetweenBounds) {
    auto two = json("[\"a\",\"b\"]");
    EXPECT_NO_THROW(throwIfWrongNumberOfArguments(two, 2));
    EXPECT_NO_THROW(throwIfWrongNumberOfArguments(two, 1, 3));
    EXPECT_EQ(codeOf([&] { throwIfWrongNumberOfArguments(two, 1); }), 30003);
    EXPECT_EQ(codeOf([&] { throwIfWrongNumberOfArguments(two, 3, 5); }), 30003);
    EXPECT_EQ(codeOf([&] { throwIfWrongNumberOfArguments(nullptr, 1); }), 30003);
    EXPECT_EQ(codeOf([&] { throwIfWrongNumberOfArguments(json("{}"), 1); }), 30003);
    try {
        throwIfWrongNumberOfArguments(two, 1);
    } catch (const UtilsCpp::InvalidArgumentException& e) {
        EXPECT_STREQ(UtilsCpp::GetWebMsg(e), "Wrong number of arguments for this command");
    }
}

TEST(CommandArgsTest, NumericArgumentsAreDecimalOrAConversionError) {
    struct Case {
        const char* text;
        int64_t value;
        int code;
    };
    const Case cases[] = {{"12", 12, 0},  {"-7", -7, 0},   {"abc", 0, 30003}, {"99999999999999999999", 0, 30005},
                          {"", 0, 30003}, {"1x", 0, 30003}};
    for (const Case& c : cases) {
        auto array = std::make_shared<UtilsCpp::JsonVal>();
        array->m_type = UtilsCpp::JsonVal::TYPE_ARRAY;
        array->addItemString(c.text);
        if (c.code == 0) {
            EXPECT_EQ(getNumericParamFromArray(array, 0), c.value) << c.text;
            continue;
        }
        try {
            (void)getNumericParamFromArray(array, 0);
            ADD_FAILURE() << c.text;
        } catch (const UtilsCpp::ConvertException& e) {
            EXPECT_EQ(e.GetCode(), c.code) << c.text;
            EXPECT_NE(std::string(e.what()).find("getNumericParamFromArray"), std::string::npos);
        }
    }
}

class DelayRecord : public UtilsCpp::JsonFields {
public:
    DelayRecord() { m_fields["delay"] = std::make_shared<JsonField>(UtilsCpp::FIELD_INT64, &delay); }
    int64_t delay = 3;
};

TEST(CommandArgsTest, RecordsReadFromParametersOrFailWithTheProblem) {
    DelayRecord record;
    internal::fromJsonValThrowing(record, json("{\"other\":1}"));
    EXPECT_EQ(record.delay, 3);
    internal::fromJsonValThrowing(record, json("{\"delay\":9}"));
    EXPECT_EQ(record.delay, 9);
    try {
        internal::fromJsonValThrowing(record, json("{\"delay\":\"soon\"}"));
        ADD_FAILURE();
    } catch (const UtilsCpp::InvalidArgumentException& e) {
        EXPECT_EQ(e.GetCode(), 30003);
        EXPECT_EQ(std::string(UtilsCpp::GetWebMsg(e)).rfind("Malformed JSON for parameters : delay", 0), 0u);
    }
}

} // namespace

} // namespace command_args_test
