// Read requests of a Modbus template: the variable definitions sorted by register type and
// address and packed into records of one function code and one contiguous range of registers or
// bits, no longer than the function code allows (125 registers, 2008 bits). A gap of one register
// or bit, another table or the maximum starts a new request. Variables of action 0 or 10 are
// never read: they neither enter a request nor bridge a gap, since the gap is measured from the
// last register of the variables read. A variable is often switched off because the device
// refuses its register, and a range over it would make the whole request fail.
//
// A request is a plain record shared by std::shared_ptr between the template (which keeps the
// list), the masters, the frames and the device; it is filled by the thread that groups and only
// read afterwards. No lock.
#pragma once

#include "devices/model/DefVariable2.h"
#include "protocols/modbus/ModbusFrame.h"
#include "protocols/modbus/SiVariableHeaderModbusRealOne.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace Modbus {

class DefRequest {
public:
    // Not in a list yet.
    size_t m_index = SIZE_MAX;
    // "Request for " and the names of the variables, blank-separated, in the order they came.
    std::string m_description;
    ModbusFunctionCode m_readFunctionCode = MODBUS_UNKNOWN;
    uint16_t m_startRegister = 0;
    uint32_t m_size = 0;
    // By rising "index", not by address.
    std::map<int64_t, std::shared_ptr<DefVariable2>> m_defVariables2;

    // The first variable goes in with addFirstVariable (true); a further one with
    // addOtherVariable.
    bool addVariable(const std::shared_ptr<DefVariable2>& var, bool buildDescription);
    // Opens the request on the variable: function code, start and size. Throws
    // UtilsCpp::InvalidArgumentException for a variable of action 0 or 10 or an address outside 0
    // to 65535, and what the register rules throw.
    void addFirstVariable(const std::shared_ptr<DefVariable2>& var, bool buildDescription);
    // False when the variable starts another request (another table, a gap after the range,
    // past the maximum); true when it is in, or when it is never read, lies inside the range or
    // right after it, and so neither ends the run nor enters it.
    // Throws UtilsCpp::AlreadyDoneException "Index N is already in the list" for an index already
    // held, UtilsCpp::InvalidArgumentException for an address outside 0 to 65535 or a range past
    // 65535.
    bool addOtherVariable(const std::shared_ptr<DefVariable2>& var, bool buildDescription);

    size_t getVariableNb() const { return m_defVariables2.size(); }
    std::vector<std::shared_ptr<DefVariable2>> getVariables() const;
    // The headers of the variables, in the order of m_defVariables2: made as each variable goes in
    // (a header only reads its definition), so that a read of the request decodes with them
    // without making them again.
    const std::vector<std::shared_ptr<SiVariableHeaderModbus>>& getVariableHeaders() const { return m_headers; }
    std::vector<SiVariableHeaderModbus> getVariableHeadersAsObjects() const;
    // The first variable (by index) of that tag or name; empty when none. An empty text throws
    // UtilsCpp::InvalidArgumentException.
    std::shared_ptr<DefVariable2> getFirstVariableForTag(std::string_view tag) const;
    std::shared_ptr<DefVariable2> getFirstVariableForName(std::string_view name) const;

private:
    // Puts the variable in m_defVariables2 and its header at the same place in m_headers.
    void insertVariable(const std::shared_ptr<DefVariable2>& var);

    std::vector<std::shared_ptr<SiVariableHeaderModbus>> m_headers;
};

// The requests of a template's variables, in register-type then address order, each with its
// position in m_index. An empty list throws UtilsCpp::InvalidArgumentException; the other
// failures of DefRequest propagate.
std::vector<std::shared_ptr<DefRequest>> makeModbusRequestsFromVariables(const DefVariable2::List& variables);
// The same requests by value, sharing the definitions.
std::vector<DefRequest> makeModbusRequestsFromVariablesAsObjects(const DefVariable2::List& variables);

} // namespace Modbus
