#include "remote/commands/CommandArgs.h"

#include "foundation/base/Convert.h"
#include "foundation/json/JsonFields.h"
#include "foundation/json/JsonVal.h"
#include "foundation/utils/Exceptions.h"

namespace Tolm2CmdSMS {

bool expectsJsonParams(CommandOrigin origin) {
    return static_cast<int>(origin) < static_cast<int>(CommandOrigin::SMS);
}

namespace internal {

namespace {

uint32_t itemCount(const std::shared_ptr<UtilsCpp::JsonVal>& array) {
    if (!array || array->m_type != UtilsCpp::JsonVal::TYPE_ARRAY)
        return 0;
    return static_cast<uint32_t>(array->m_items.size());
}

} // namespace

std::string getStdSuccessResponse(CommandOrigin origin) {
    return expectsJsonParams(origin) ? "\"OK\"" : "";
}

bool parametersAbsent(const std::shared_ptr<UtilsCpp::JsonVal>& params) {
    return !params || params->isEmpty();
}

void throwIfWrongNumberOfArguments(const std::shared_ptr<UtilsCpp::JsonVal>& array, uint32_t n) {
    throwIfWrongNumberOfArguments(array, n, n);
}

void throwIfWrongNumberOfArguments(const std::shared_ptr<UtilsCpp::JsonVal>& array, uint32_t min, uint32_t max) {
    uint32_t count = itemCount(array);
    if (count < min || count > max)
        throw UtilsCpp::InvalidArgumentException("Wrong number of arguments for this command");
}

std::string getStringParamFromArray(const std::shared_ptr<UtilsCpp::JsonVal>& array, uint32_t index) {
    std::shared_ptr<UtilsCpp::JsonVal> item = array->getItem(index);
    return item ? std::string(item->m_text.view()) : std::string();
}

int64_t getNumericParamFromArray(const std::shared_ptr<UtilsCpp::JsonVal>& array, uint32_t index) {
    std::string text = getStringParamFromArray(array, index);
    int err = 0;
    int64_t value = U_StrToInt64Radix(text.c_str(), 10, &err);
    if (err != 0)
        throw UtilsCpp::ConvertException(
            UtilsCpp::GetStdExceptionMsg("getNumericParamFromArray", __FILE__, __LINE__, text.c_str()), err);
    return value;
}

void fromJsonValThrowing(UtilsCpp::JsonMap& record, const std::shared_ptr<UtilsCpp::JsonVal>& params) {
    std::string problem = record.fromJsonVal(params);
    if (!problem.empty())
        throw UtilsCpp::InvalidArgumentException("Malformed JSON for parameters : " + problem);
}

} // namespace internal
} // namespace Tolm2CmdSMS
