/*
 * Checks how variable definitions are grouped into Modbus read requests. A small builder makes the
 * definitions, makeModbusRequestsFromVariables() groups them, and ranges() reduces each request to
 * four comparable fields, so a test can state its whole expected result as a list. The cases cover
 * joining and splitting by address, the size limits, the order of the tables, variables that are
 * not read, overlaps and refused lists. The last two tests look inside a request, at its lookups
 * and its headers.
 */
#include "protocols/modbus/DefRequest.h"

#include "support/AssertCapture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace def_request_test {

namespace {

using namespace Modbus;
using namespace Common;

// Definitions get rising indexes and names v<index> unless a test sets them.
class Variables {
public:
    // The index is the list's size before the insertion, so it equals the position in list(). The
    // pointer returned is the one stored: a test may still change the definition through it, as
    // long as it does so before making the requests.
    std::shared_ptr<DefVariable2> add(RegisterType table, VariableType2 type, int64_t address, int action = 4) {
        auto v = std::make_shared<DefVariable2>();
        v->m_index = static_cast<int64_t>(m_list.size());
        v->m_name = "v" + std::to_string(v->m_index);
        v->m_tag = "t" + std::to_string(v->m_index);
        v->m_registerType = table;
        v->m_variableType = type;
        v->m_address = address;
        v->m_action = action;
        v->m_size = 2;
        m_list.push_back(v);
        return v;
    }
    std::shared_ptr<DefVariable2> holding(VariableType2 type, int64_t address, int action = 4) {
        return add(REGISTER_TYPE_HOLDING, type, address, action);
    }
    const DefVariable2::List& list() const { return m_list; }

private:
    DefVariable2::List m_list;
};

struct Range {
    ModbusFunctionCode code;
    uint16_t start;
    uint32_t size;
    size_t variables;
    // Lets whole vectors of ranges be compared with one EXPECT_EQ, in order and field by field.
    bool operator==(const Range&) const = default;
};

// GoogleTest prints values through this operator, so a failed comparison shows the ranges and not
// their raw bytes.
std::ostream& operator<<(std::ostream& out, const Range& r) {
    return out << "{fc " << r.code << ", " << r.start << ", " << r.size << ", " << r.variables << "}";
}

std::vector<Range> ranges(const DefVariable2::List& list) {
    std::vector<Range> out;
    // The order of the requests is kept, so a comparison also checks the order in which they were
    // made.
    for (const auto& req : makeModbusRequestsFromVariables(list))
        out.push_back({req->m_readFunctionCode, req->m_startRegister, req->m_size, req->getVariableNb()});
    return out;
}

TEST(DefRequest, ContiguousVariablesShareARequestAndAGapStartsAnother) {
    Variables v;
    v.holding(VAR2_UINT16, 0);
    // A 32-bit variable takes two registers, here 1 and 2, which makes address 3 contiguous. The
    // range is 1 + 2 + 1 = 4 registers for 3 variables.
    v.holding(VAR2_UINT32, 1);
    v.holding(VAR2_UINT16, 3);
    EXPECT_EQ(ranges(v.list()), (std::vector<Range>{{MODBUS_READ_HOLDING, 0, 4, 3}}));

    // The copy has a list of its own, though it shares the definitions, so the variable appended
    // to it does not appear in v.
    Variables appended = v;
    appended.holding(VAR2_UINT16, 4); // right after the range
    EXPECT_EQ(ranges(appended.list()), (std::vector<Range>{{MODBUS_READ_HOLDING, 0, 5, 4}}));

    v.holding(VAR2_UINT16, 5); // one register left out
    EXPECT_EQ(ranges(v.list()), (std::vector<Range>{{MODBUS_READ_HOLDING, 0, 4, 3}, {MODBUS_READ_HOLDING, 5, 1, 1}}));
}

TEST(DefRequest, RequestsStopAtTheMaximumOfTheirFunctionCode) {
    Variables registers;
    // 130 contiguous registers pass the limit of 125 for one read: the first request takes 0 to
    // 124, the second the remaining 5 from 125.
    for (int i = 0; i < 130; ++i)
        registers.holding(VAR2_UINT16, i);
    EXPECT_EQ(ranges(registers.list()),
              (std::vector<Range>{{MODBUS_READ_HOLDING, 0, 125, 125}, {MODBUS_READ_HOLDING, 125, 5, 5}}));

    Variables coils;
    // For coils the size counts bits. One field of 2008 bits fills a request by itself, so the
    // single bit at 2008 opens another although it is contiguous.
    coils.add(REGISTER_TYPE_COIL, VAR2_BITFIELD, 0)->m_numberOfBits = 2008;
    EXPECT_EQ(ranges(coils.list()), (std::vector<Range>{{MODBUS_READ_COILS, 0, 2008, 1}}));
    coils.add(REGISTER_TYPE_COIL, VAR2_BITFIELD, 2008);
    EXPECT_EQ(ranges(coils.list()),
              (std::vector<Range>{{MODBUS_READ_COILS, 0, 2008, 1}, {MODBUS_READ_COILS, 2008, 1, 1}}));
}

TEST(DefRequest, TablesComeInOrderAndNeverShareARequest) {
    // Added out of order on purpose, in table as well as in address: holding register 1 comes
    // before 0, yet both end in one request starting at 0. Equal addresses in two tables are
    // different registers and must stay apart.
    Variables v;
    v.add(REGISTER_TYPE_INPUT, VAR2_UINT16, 0);
    v.add(REGISTER_TYPE_HOLDING, VAR2_UINT16, 1);
    v.add(REGISTER_TYPE_HOLDING, VAR2_UINT16, 0);
    v.add(REGISTER_TYPE_DISCRETE_INPUT, VAR2_BITFIELD, 0);
    v.add(REGISTER_TYPE_COIL, VAR2_BITFIELD, 0);
    v.add(REGISTER_TYPE_INPUT, VAR2_UINT16, 1);
    const auto requests = makeModbusRequestsFromVariables(v.list());
    EXPECT_EQ(ranges(v.list()), (std::vector<Range>{{MODBUS_READ_COILS, 0, 1, 1},
                                                    {MODBUS_READ_DISCRETE_INPUTS, 0, 1, 1},
                                                    {MODBUS_READ_HOLDING, 0, 2, 2},
                                                    {MODBUS_READ_INPUT_REGISTERS, 0, 2, 2}}));
    // A request's m_index is its position in the result, counted across all the tables.
    for (size_t i = 0; i < requests.size(); ++i)
        EXPECT_EQ(requests[i]->m_index, i);
}

// A variable is often switched off because the device refuses its register: the registers of
// variables never read are never asked for, and the gap is measured from the variables read.
TEST(DefRequest, VariablesNeverReadNeitherEnterARequestNorBridgeAGap) {
    // Action 4 marks a variable that is read; 0 and 10 mark those that are not. In the third case
    // the 32-bit variable covers registers 0 and 1, so the unread one at 1 leaves no gap before 2:
    // one request of 3 registers holding 2 variables.
    struct Variable {
        VariableType2 type;
        int64_t address;
        int action;
    };
    const struct Case {
        const char* name;
        std::vector<Variable> variables;
        std::vector<Range> requests;
    } cases[] = {
        {"two ignored between two read",
         {{VAR2_UINT16, 1, 4}, {VAR2_UINT16, 2, 0}, {VAR2_UINT16, 3, 10}, {VAR2_UINT16, 4, 4}},
         {{MODBUS_READ_HOLDING, 1, 1, 1}, {MODBUS_READ_HOLDING, 4, 1, 1}}},
        {"one ignored between two read",
         {{VAR2_UINT16, 1, 4}, {VAR2_UINT16, 2, 0}, {VAR2_UINT16, 3, 4}},
         {{MODBUS_READ_HOLDING, 1, 1, 1}, {MODBUS_READ_HOLDING, 3, 1, 1}}},
        {"ignored inside the range of a read one",
         {{VAR2_UINT32, 0, 4}, {VAR2_UINT16, 1, 0}, {VAR2_UINT16, 2, 4}},
         {{MODBUS_READ_HOLDING, 0, 3, 2}}},
        {"a run that would begin with it",
         {{VAR2_UINT16, 0, 0}, {VAR2_UINT16, 1, 4}},
         {{MODBUS_READ_HOLDING, 1, 1, 1}}},
        {"the range ends on the last read",
         {{VAR2_UINT16, 0, 4}, {VAR2_UINT32, 1, 0}},
         {{MODBUS_READ_HOLDING, 0, 1, 1}}},
        {"ignored only", {{VAR2_UINT16, 0, 0}}, {}},
    };
    for (const Case& c : cases) {
        Variables v;
        for (const Variable& var : c.variables)
            v.holding(var.type, var.address, var.action);
        EXPECT_EQ(ranges(v.list()), c.requests) << c.name;
    }

    Variables inside;
    inside.holding(VAR2_UINT32, 0);
    inside.holding(VAR2_UINT16, 1, 0);
    inside.holding(VAR2_UINT16, 2);
    // The unread v1 lies inside the range but must not be named, since the description lists the
    // variables the request serves.
    EXPECT_EQ(makeModbusRequestsFromVariables(inside.list())[0]->m_description, "Request for v0 v2");
}

TEST(DefRequest, SharedRegistersAreReportedUnlessTheyAreBytesOrBitFields) {
    tolmtest::AssertCapture asserts;
    Variables bytes;
    // Two bytes of one register, told apart by m_startBit: the request is 1 register long with 2
    // variables, and no assert is raised.
    bytes.holding(VAR2_UINT8, 10)->m_startBit = 0;
    bytes.holding(VAR2_UINT8, 10)->m_startBit = 1;
    EXPECT_EQ(ranges(bytes.list()), (std::vector<Range>{{MODBUS_READ_HOLDING, 10, 1, 2}}));
    EXPECT_EQ(asserts.count(), 0u);

    Variables overlap;
    // The 32-bit variable covers 10 and 11, so the one at 11 overlaps it. That is asserted once
    // but not refused: both stay in a request of 2 registers, which does not grow.
    overlap.holding(VAR2_UINT32, 10);
    overlap.holding(VAR2_UINT16, 11);
    EXPECT_EQ(ranges(overlap.list()), (std::vector<Range>{{MODBUS_READ_HOLDING, 10, 2, 2}}));
    ASSERT_EQ(asserts.count(), 1u);
    EXPECT_NE(asserts.messages()[0].find("Variable 'v1' has address 11 but should be after 11"), std::string::npos);
}

TEST(DefRequest, BadListsAreRefused) {
    EXPECT_THROW(makeModbusRequestsFromVariables({}), UtilsCpp::InvalidArgumentException);

    Variables twice;
    twice.holding(VAR2_UINT16, 0);
    // Overwriting the index after the insertion is how the duplicate is made, since add() never
    // gives the same one twice.
    twice.holding(VAR2_UINT16, 1)->m_index = 0;
    try {
        (void)makeModbusRequestsFromVariables(twice.list());
        // Reached only when nothing was thrown; without it, an accepted duplicate would pass the
        // test unnoticed.
        ADD_FAILURE() << "accepted";
    } catch (const UtilsCpp::AlreadyDoneException& e) {
        EXPECT_STREQ(e.GetMessage(), "Index 0 is already in the list");
        EXPECT_EQ(e.GetCode(), 30023);
    }

    tolmtest::AssertCapture asserts;
    // The two values lie just outside the four register tables.
    for (int table : {0, 5}) {
        Variables v;
        v.add(static_cast<RegisterType>(table), VAR2_UINT16, 0);
        EXPECT_THROW((void)makeModbusRequestsFromVariables(v.list()), UtilsCpp::InvalidArgumentException) << table;
    }
    Variables badType;
    badType.holding(VAR2_EOL, 0);
    EXPECT_THROW((void)makeModbusRequestsFromVariables(badType.list()), UtilsCpp::InvalidArgumentException);
    Variables pastEnd;
    pastEnd.holding(VAR2_UINT16, 65535);
    // Register 65535 is the last one. The 16-bit variable fits there, but a 32-bit one would need
    // 65536 as well. Its own address is valid, hence another exception type than for the bad
    // addresses below.
    pastEnd.holding(VAR2_UINT32, 65535);
    EXPECT_THROW((void)makeModbusRequestsFromVariables(pastEnd.list()), UtilsCpp::InvalidStateException);
    for (int64_t address : {-1, 65536}) {
        Variables v;
        // A valid variable stands beside the bad one, so the check has to look at the whole list
        // and not just at a lone entry.
        v.holding(VAR2_UINT16, 0);
        v.holding(VAR2_UINT16, address);
        EXPECT_THROW((void)makeModbusRequestsFromVariables(v.list()), UtilsCpp::InvalidArgumentException) << address;
    }
    Variables badString;
    badString.holding(VAR2_STRING, 0)->m_size = 0;
    EXPECT_THROW((void)makeModbusRequestsFromVariables(badString.list()), UtilsCpp::InvalidArgumentException);
}

TEST(DefRequest, LooksVariablesUpByTagAndNameAndHandsOutHeaders) {
    Variables v;
    v.holding(VAR2_UINT16, 0);
    // Both variables now carry the tag "t0", and the lookup must settle on index 0.
    v.holding(VAR2_UINT16, 1)->m_tag = "t0"; // the first by index wins
    auto requests = makeModbusRequestsFromVariables(v.list());
    ASSERT_EQ(requests.size(), 1u);
    const DefRequest& req = *requests[0];
    EXPECT_EQ(req.getFirstVariableForTag("t0"), v.list()[0]);
    EXPECT_EQ(req.getFirstVariableForName("v1"), v.list()[1]);
    // An unknown tag is an ordinary answer, a null pointer, while an empty one is a caller's error
    // and throws.
    EXPECT_FALSE(req.getFirstVariableForTag("absent"));
    EXPECT_THROW((void)req.getFirstVariableForTag(""), UtilsCpp::InvalidArgumentException);
    EXPECT_THROW((void)req.getFirstVariableForName(""), UtilsCpp::InvalidArgumentException);

    const auto headers = req.getVariableHeaders();
    ASSERT_EQ(headers.size(), 2u);
    EXPECT_EQ(headers[1]->getName(), "v1");
    EXPECT_EQ(req.getVariableHeadersAsObjects().size(), 2u);
    EXPECT_EQ(req.getVariables(), v.list());

    const auto copies = makeModbusRequestsFromVariablesAsObjects(v.list());
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(copies[0].m_size, 2u);
    // The variables of a request are keyed by their index, not by position or address.
    EXPECT_EQ(copies[0].m_defVariables2.at(1), v.list()[1]); // the same shared definitions
}

// Variables come into a request by address; its headers are those of the variables in the
// order of their indexes, whatever that order, each reading its own definition.
TEST(DefRequest, HeadersFollowTheIndexesOfTheVariables) {
    const struct Case {
        const char* name;
        // The position in this list is the address and the number there is the index. In
        // "falling", address 0 holds index 3, so the first header must be v0, which sits at
        // address 3.
        std::vector<int64_t> indexesByAddress;
    } cases[] = {
        {"rising", {0, 1, 2, 3}},
        {"falling", {3, 2, 1, 0}},
        {"mixed", {2, 0, 3, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Variables v;
        for (size_t i = 0; i < c.indexesByAddress.size(); ++i) {
            auto var = v.holding(VAR2_UINT16, static_cast<int64_t>(i));
            var->m_index = c.indexesByAddress[i];
            // The name has to follow the new index, because the checks below recognise a header by
            // it.
            var->m_name = "v" + std::to_string(var->m_index);
        }
        auto requests = makeModbusRequestsFromVariables(v.list());
        ASSERT_EQ(requests.size(), 1u);
        const auto& headers = requests[0]->getVariableHeaders();
        ASSERT_EQ(headers.size(), c.indexesByAddress.size());
        for (size_t i = 0; i < headers.size(); ++i) {
            EXPECT_EQ(headers[i]->getName(), "v" + std::to_string(i));
            EXPECT_EQ(headers[i]->getDefVariable(), requests[0]->m_defVariables2.at(static_cast<int64_t>(i)));
        }
        // A copy of the request hands out the same headers.
        const DefRequest copy = *requests[0];
        // Equality here compares the header pointers, so the copy must share the headers and not
        // build new ones.
        EXPECT_EQ(copy.getVariableHeaders(), headers);
    }
}

} // namespace

} // namespace def_request_test
