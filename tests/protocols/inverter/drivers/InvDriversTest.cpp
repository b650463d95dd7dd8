// The families' initialisations of the driver record: slots, pause, port time-outs, buffers.
#include "protocols/inverter/drivers/InvDrivers.h"

#include "DriverEntry.h"
#include "DriverLine.h"
#include "support/AssertCapture.h"
#include "support/EndlessTalker.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace inv_drivers_test {

namespace {

namespace Slot {
// One bit for each operation pointer of the driver record, so that the filled slots of a family
// compare as a single number.
enum : unsigned {
    Search = 1 << 0,
    Search2 = 1 << 1,
    Collect = 1 << 2,
    GetInfo = 1 << 3,
    Info2 = 1 << 4,
    DefFile = 1 << 5,
    Sync = 1 << 6,
    GetValue = 1 << 7,
    ParamSet = 1 << 8,
    SetPower = 1 << 9,
    SetValue = 1 << 10,
    ParamInsert = 1 << 11,
    GetType = 1 << 12,
};
}
using namespace Slot;

// A slot counts as filled when its pointer is not null. An operation added to the record needs a
// bit above and a line here, or the tests will not notice whether a family fills it. Both arms of
// each conditional are made unsigned so that the enumerators do not mix types.
unsigned slotsOf(const ts_InvInterface& i) {
    unsigned s = 0;
    s |= i.requestSearch ? unsigned(Search) : 0u;
    s |= i.requestSearch2 ? unsigned(Search2) : 0u;
    s |= i.dataCollect ? unsigned(Collect) : 0u;
    s |= i.deviceGetInfo ? unsigned(GetInfo) : 0u;
    s |= i.getInverterInfo2 ? unsigned(Info2) : 0u;
    s |= i.defFileCreate ? unsigned(DefFile) : 0u;
    s |= i.syncOnlineData ? unsigned(Sync) : 0u;
    s |= i.dataGetValue ? unsigned(GetValue) : 0u;
    s |= i.paramSet ? unsigned(ParamSet) : 0u;
    s |= i.setPower ? unsigned(SetPower) : 0u;
    s |= i.setValue ? unsigned(SetValue) : 0u;
    s |= i.paramInsert ? unsigned(ParamInsert) : 0u;
    s |= i.getType ? unsigned(GetType) : 0u;
    return s;
}

// What a family's initialisation must leave behind: the record's slots and pause, and the
// time-outs of the port. The init pointer also serves to recognise the two families that need a
// release.
struct Family {
    const char* name;
    int (*init)(ts_InvInterface*, int);
    unsigned slots;
    uint32_t pauseMs;
    int firstByteMs;
    int interByteMs;
};

// Each family fills its slots, its pause and its time-outs.
const Family kFamilies[] = {
    {"Danfoss", DanfossInitInterface, Search | Collect | GetInfo | DefFile | GetValue | GetType, 100, 1000, 50},
    {"Delta", DeltaInitInterface,
     Search | Search2 | Collect | GetInfo | Info2 | DefFile | GetValue | SetPower | GetType, 100, 3000, 100},
    {"Diehl", DiehlakoInitInterface, Search | Collect | GetInfo | DefFile | GetValue | GetType, 100, 250, 50},
    {"Fronius", FroInitInterface, Search | Collect | GetInfo | DefFile | GetValue | GetType, 100, 1500, 100},
    {"Ingeteam", IngInitInterface, Search | Collect | GetInfo | DefFile | GetValue | GetType, 100, 1000, 100},
    {"Kaco", KacInitInterface, Search | Search2 | Collect | GetInfo | Info2 | DefFile | GetValue | GetType, 100, 1000,
     100},
    {"PowerOne", Pw1InitInterface, Search | Collect | GetInfo | DefFile | GetValue | GetType, 100, 1000, 100},
    {"Schneider", SchInitInterface, Search | Collect | GetInfo | DefFile | GetValue | GetType, 0, 1500, 100},
    {"Siemens", SiemensInitInterface, Search | Collect | GetInfo | DefFile | GetValue | GetType, 0, 3000, 100},
    {"Sma", SmaInitInterface,
     Search | Collect | GetInfo | Info2 | DefFile | Sync | GetValue | ParamSet | SetPower | ParamInsert | GetType, 100,
     3000, 200},
    {"Solarmax", SolarmaxInitInterface,
     Search | Search2 | Collect | GetInfo | Info2 | DefFile | GetValue | SetValue | GetType, 100, 3000, 50},
    {"Vaisala", VaisalaInitInterface, Search | Collect | GetInfo | DefFile | GetValue | GetType, 0, 2000, 50},
};

TEST(InvDriversTest, EachFamilyFillsItsSlotsPauseAndTimeouts) {
    for (const Family& f : kFamilies) {
        SCOPED_TRACE(f.name);
        tolmtest::DriverLine line;
        // A value no initialisation would leave by chance, so the 0 expected below must have been
        // written by it.
        line.iface.portIndex = 99;
        EXPECT_EQ(1, f.init(&line.iface, 0));
        EXPECT_EQ(0u, line.iface.portIndex);
        // The comparison is exact, so a slot too many fails like one too few. Kaco, for instance,
        // must give 1 + 2 + 4 + 8 + 16 + 32 + 128 + 4096 = 4287.
        EXPECT_EQ(f.slots, slotsOf(line.iface));
        EXPECT_EQ(f.pauseMs, line.iface.pauseMs);
        int first = -1;
        int inter = -1;
        ASSERT_TRUE(COM_GetTimeouts(0, &first, &inter));
        EXPECT_EQ(f.firstByteMs, first);
        EXPECT_EQ(f.interByteMs, inter);
        // Sma owns a frame buffer from its initialisation on. The release must also clear the
        // pointer, so that the record no longer refers to freed memory.
        if (f.init == SmaInitInterface) {
            EXPECT_NE(nullptr, line.iface.frameBuffer);
            SmaDeinitInterface(&line.iface);
            EXPECT_EQ(nullptr, line.iface.frameBuffer);
        }
        if (f.init == SolarmaxInitInterface) {
            // These checks stop the test, because the next line reads through specific1.
            ASSERT_NE(nullptr, line.iface.specific1);
            ASSERT_NE(nullptr, line.iface.specific2);
            // Looking at the last byte shows that the work buffer has its full size and is zeroed
            // to the end.
            EXPECT_EQ(0, line.iface.specific1[SOLARMAX_WORK_BUFFER_SIZE - 1]);
            SolarmaxUninitInterface(&line.iface);
            EXPECT_EQ(nullptr, line.iface.specific1);
            EXPECT_EQ(nullptr, line.iface.specific2);
        }
    }
}

TEST(InvDriversTest, EveryFamilyEndsItsExchangesOnALineThatNeverFallsSilent) {
    for (const Family& f : kFamilies) {
        SCOPED_TRACE(f.name);
        tolmtest::DriverLine line;
        tolmtest::AssertCapture asserts;
        ASSERT_EQ(1, f.init(&line.iface, 0));
        // Divided by 20, the shortest inter-byte time-out of the table, 50 ms, becomes 2.5 ms. The
        // talker sends a byte about every millisecond, so silence does not come to end a read and
        // the driver needs another limit.
        COM_SetTimeDivisor(20);
        // Bytes that never make a frame of any family, a little faster than any inter-byte
        // time-out, for ever.
        tolmtest::EndlessTalker talker(line.pty.master(), "\x55\xAA" "0123{x;|:", std::chrono::milliseconds(1));
        std::vector<ts_VarList2> entries = {tolmtest::driverEntry(1, 1, "U16", "PAC", 4)};
        ts_InvDeviceElement element{1, nullptr, 0};
        // Only the return of both calls is tested, within 120000 ms; their results do not matter
        // here. They go through the record's pointers, so each family runs its own identification
        // and collection.
        EXPECT_TRUE(tolmtest::endsWhileTalking(
            talker,
            [&] {
                line.iface.deviceGetInfo(&line.iface, "1", &element, &element.buffer);
                line.iface.dataCollect(&line.iface, 1, entries.data(), 1, &element, 19);
            },
            120000));
        // Either pointer may still be null if the family produced nothing, which free accepts.
        free(entries[0].valueText);
        free(element.buffer);
        if (f.init == SmaInitInterface)
            SmaDeinitInterface(&line.iface);
        if (f.init == SolarmaxInitInterface)
            SolarmaxUninitInterface(&line.iface);
    }
}

TEST(InvDriversTest, AFailedAllocationLeavesNoOperation) {
    for (auto init : {SmaInitInterface, SolarmaxInitInterface}) {
        tolmtest::DriverLine line;
        tolmtest::AssertCapture asserts;
        // Armed after the line is built and directly before the initialisation, so that the
        // refused allocation is the family's own.
        InvDrivers_FailNextAllocation();
        EXPECT_EQ(0, init(&line.iface, 0));
        // A refused initialisation must leave no callable operation, since an operation would work
        // on buffers that do not exist. For Solarmax this means neither of its two buffers is left
        // behind.
        EXPECT_EQ(0u, slotsOf(line.iface));
        EXPECT_EQ(nullptr, line.iface.frameBuffer);
        EXPECT_EQ(nullptr, line.iface.specific1);
        EXPECT_EQ(nullptr, line.iface.specific2);
        // The abort event the layer made survives the refusal.
        EXPECT_EQ(U_RECORD_INITIALIZED, line.iface.abortEvent.initialized);
    }
}

TEST(InvDriversTest, ReleasingMissingSolarmaxBuffersIsAsserted) {
    ts_InvInterface iface{};
    tolmtest::AssertCapture asserts;
    // The zeroed record holds neither buffer. The call must return after the assertion, and the
    // expected text is the asserted expression itself, so rewording that expression breaks this
    // test.
    SolarmaxUninitInterface(&iface);
    EXPECT_TRUE(asserts.contains("iface->specific1 != NULL && iface->specific2 != NULL"));
}

// These functions do no work, but callers may act on their results, so the values are pinned. For
// the three without a result it is enough that they return.
TEST(InvDriversTest, TheEmptyHooksAnswerTheirFixedResults) {
    EXPECT_EQ(0, XML_INV_Decouverte_Insert());
    EXPECT_EQ(1, INV_Search_AddDevice());
    EXPECT_EQ(1, INV_DeviceList_Insert());
    INV_DeviceList_Free();
    INV_Alarm();
    INV_Alarm_GetLastStatus();
    EXPECT_EQ(2, g_ConfigIni);
}

} // namespace

} // namespace inv_drivers_test
