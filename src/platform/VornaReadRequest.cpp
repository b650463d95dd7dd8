// Raw reads of a Modbus device from the web device table: the parameters are checked against the
// record of the protocol, then the layer that reaches the device (a serial port's layer or the
// Modbus TCP layer) builds, sends and decodes the read. Every answer, failures included, is a text
// for the user.
//
// A serial port's layer is copied under m_halMutex and called after it is released, so that a
// rebinding of the port neither frees the layer during the read nor waits for it.
#include "platform/ReadRequestParams.h"
#include "platform/Vorna.h"

#include "foundation/base/Assert.h"
#include "foundation/json/JsonVal.h"
#include "foundation/utils/StringToNum.h"
#include "hal/Hal.h"
#include "hal/ReadRequestParams.h"
#include "protocols/modbus/ModbusHalTCP.h"

#include <memory>
#include <string>

namespace platform {

namespace {

using UtilsCpp::IsNumberInRangeOf;

// The checks that must hold whichever layer answers, so that no layer ever gets a read the
// protocol cannot carry: a read function code, a quantity it allows, a bounded response time.
std::string CheckReadLimits(int functionCode, int64_t size, int64_t timeout) {
    std::string problem = Modbus::RawReadFunctionAndSizeProblem(functionCode, size);
    if (problem.empty())
        problem = Modbus::RawReadValueProblem("timeout", timeout, 1, Modbus::kRawReadMaxTimeoutMs);
    return problem;
}

std::string CallLayer(const std::shared_ptr<hal::Hal>& layer, const std::shared_ptr<UtilsCpp::JsonVal>& parameters,
                      const std::shared_ptr<UtilsCpp::JsonVal>& output, int callerArg) {
    if (!layer)
        return "No hal";
    return layer->executeReadRequest(parameters, output, callerArg);
}

} // namespace

std::string Vorna::executeReadRequest(std::shared_ptr<ReadRequestParams> request,
                                      std::shared_ptr<UtilsCpp::JsonVal> output, int callerArg) {
    const std::string protocol = request ? request->m_protocol : std::string();
    if (protocol != "modbusRTU" && protocol != "modbusTCP")
        return "Protocol not handled";
    const std::shared_ptr<UtilsCpp::JsonVal>& parameters = request->m_parameters;
    if (!parameters)
        return "No parameters given";

    if (protocol == "modbusRTU") {
        auto requestParameters = std::make_shared<Modbus::ReadRTURequestParams>();
        std::string problems = requestParameters->fromJsonVal(parameters);
        if (!problems.empty())
            return problems;
        U_ASSERT(IsNumberInRangeOf<int>(requestParameters->m_bus));
        if (requestParameters->m_bus < 0 || requestParameters->m_bus >= kSerialPorts)
            return "Incorrect serial port number";
        problems = CheckReadLimits(requestParameters->m_readFunctionCode, requestParameters->m_size,
                                   requestParameters->m_timeout);
        if (!problems.empty())
            return problems;
        return CallLayer(getSerialHal(static_cast<int>(requestParameters->m_bus)), parameters, output, callerArg);
    }

    Modbus::ReadTCPRequestParams checked;
    std::string problems = checked.fromJsonVal(parameters);
    if (!problems.empty())
        return problems;
    problems = CheckReadLimits(checked.m_readFunctionCode, checked.m_size, checked.m_timeout);
    if (!problems.empty())
        return problems;
    return CallLayer(m_HalModbusTCP, parameters, output, callerArg);
}

} // namespace platform
