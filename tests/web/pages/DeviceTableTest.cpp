// The device table over the real device configuration store, data manager and change fan-out,
// driven by curl through the web server: rows follow the store's announcements, creations,
// changes, duplicates and erasures go through the borrowed store, and a store lent to another
// writer refuses at once with nothing changed.
#include "DevicePagesBoard.h"

#include "data/DataManager.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace device_table_test {

namespace {

using tolmtest::CurlReply;
using tolmtest::Row;

// The store numbers devices from 1 in order of creation, so the tests can name a row before it
// exists.
std::string PathOf(uint64_t number) {
    return "config.devices." + Row(number);
}
// The template row: a set on this path creates a device instead of changing one.
const std::string kNew = "config.devices._new";

// create() goes straight to the store and run() goes through the web server, while published texts
// are read from the model in this process.
class DeviceTablePage : public tolmtest::DevicePagesBoard {
protected:
    DeviceTablePage() { startServer(); }

    // Reads the published row and not the store, so a match also shows that the change was
    // announced.
    std::string nameOf(uint64_t number) { return member(PathOf(number), "name"); }
};

TEST_F(DeviceTablePage, TheFirstPollListsTheDevicesAndTheTemplateRow) {
    // The row numbered 10000 checked below stands for this template's device.
    ASSERT_TRUE(manager().getTemplateVorna("C01_IO.csv")) << "the board's own I/O template";
    ASSERT_EQ(create("A"), "");
    // Address 2 differs from the default 1, so the checks on this row cannot pass on a default.
    ASSERT_EQ(create("B", "rtu", 2), "");
    const auto rows = firstPoll();
    EXPECT_TRUE(rows.count(PathOf(1)));
    EXPECT_TRUE(rows.count(PathOf(2)));
    EXPECT_TRUE(rows.count(PathOf(10000))) << "the board's own I/O";
    // Asserted, because rows.at() below throws on a missing path.
    ASSERT_TRUE(rows.count(kNew));
    const auto templateRow = tolmtest::ParsedJson(rows.at(kNew));
    EXPECT_EQ(templateRow->getNumber("acqPeriod", 0), 600);
    EXPECT_EQ(templateRow->getNumber("address", 0), 1);
    EXPECT_EQ(templateRow->getNumber("ipPort", 0), 502);
    EXPECT_EQ(templateRow->getString("paramType"), "device");
    EXPECT_EQ(templateRow->getString("daqId"), "_new");
    // The keys in byte order, as the browser's diff expects them.
    const std::string& text = rows.at(kNew);
    size_t last = 0;
    // Only some of the keys, in the order they must appear. The empty key comes first, as it sorts
    // before any other.
    for (const char* key : {"\"\":", "\"acqPeriod\"", "\"address\"", "\"canCreateDevice\"", "\"daqId\"", "\"ipPort\"",
                            "\"modelId\"", "\"respTimeout\""}) {
        // Searches the raw text from its start, since parsing would lose the order; each key must
        // not stand before the previous one.
        const size_t at = text.find(key);
        ASSERT_NE(at, std::string::npos) << key << " in " << text;
        EXPECT_GE(at, last) << key;
        last = at;
    }
    const auto device = tolmtest::ParsedJson(rows.at(PathOf(2)));
    EXPECT_EQ(device->getString("name"), "B");
    EXPECT_TRUE(device->getBool("isValid", false));
    EXPECT_EQ(device->getString("protocolType"), "modbusRTU");
    EXPECT_EQ(device->getNumber("address", 0), 2);
    ASSERT_TRUE(device->getValue("modbusRTU"));
    // The address appears twice in a row: as the common "address" and as "slave" under the member
    // named after the protocol.
    EXPECT_EQ(device->getValue("modbusRTU")->getNumber("slave", 0), 2);
}

TEST_F(DeviceTablePage, ACreationOnTheTemplateRowAddsAPollableRowAtOnce) {
    ASSERT_EQ(create("A"), "");
    // Same template, interface and address as "A": only the names differ, and that is enough for
    // the store.
    ASSERT_EQ(create("B"), "") << "the web store does not refuse a second device";
    // Numbers 1 and 2 are taken, so this device becomes row 3.
    CurlReply created = run(kNew, "",
                            R"({"name":"Pump","defFile":"rtu","deviceInterface":"serial0",)"
                            R"("protocolType":"modbusRTU","address":9,"modbusRTU":{"respTimeout":700}})");
    EXPECT_EQ(created.status, 200) << created.body;
    // Read straight after the reply with no wait, so a row published later would fail here.
    EXPECT_EQ(nameOf(3), "Pump") << "published before the answer";
    EXPECT_EQ(member(PathOf(3), "address"), "9");
    EXPECT_EQ(member(kNew, "name"), "") << "the template row is never changed by a creation";
    // The creation has also reached the configuration text, not just the table.
    EXPECT_NE(devicesJson().find("Pump"), std::string::npos);

    // Both ways to name a definition file are empty, so there is no template to build the device
    // from.
    CurlReply refused = run(kNew, "", R"({"name":"X","defFile":"","defFileIndex":""})");
    EXPECT_EQ(refused.status, 500);
    EXPECT_EQ(refused.body, "Invalid definition file.");
}

TEST_F(DeviceTablePage, ANameWithBlanksAtItsEndsIsCheckedAsItIsStored) {
    // Begins with the quote that closes the name, so the blank before it in the joined text still
    // belongs to the name.
    const std::string body = R"(","defFile":"rtu","deviceInterface":"serial0","protocolType":"modbusRTU","address":9})";
    CurlReply created = run(kNew, "", R"({"name":" Tail )" + body);
    EXPECT_EQ(created.status, 200) << created.body;
    // The blanks at both ends are stored as underscores.
    EXPECT_EQ(nameOf(1), "_Tail_");
    const std::string before = devicesJson();
    // The sent form and the stored form must both collide: " Tail " becomes "_Tail_" before it is
    // compared with the existing names.
    for (const char* again : {" Tail ", "_Tail_"}) {
        CurlReply refused = run(kNew, "", R"({"name":")" + std::string(again) + body);
        EXPECT_EQ(refused.status, 500) << again;
        EXPECT_EQ(refused.body, "Device name already exists") << again;
    }
    EXPECT_EQ(devicesJson(), before) << "no second device \"_Tail_0\" on the same meter";
}

TEST_F(DeviceTablePage, DuplicatesAreNamedCopyThenCopyOne) {
    ASSERT_EQ(create("A"), "");
    EXPECT_EQ(run(PathOf(1), "##duplicate##", "{}").status, 200);
    EXPECT_EQ(nameOf(2), "A (copy)");
    // "A (copy)" is taken by now, so the second copy gets a number, starting at 1.
    EXPECT_EQ(run(PathOf(1), "##duplicate##", "{}").status, 200);
    EXPECT_EQ(nameOf(3), "A (copy 1)");
    // The template row has no device behind it to copy.
    EXPECT_EQ(run(kNew, "##duplicate##", "{}").body, "Device doesn't exists");
}

TEST_F(DeviceTablePage, ErasuresRemoveTheRowAndTheTemplateRowIsNoDevice) {
    ASSERT_EQ(create("A"), "");
    ASSERT_EQ(create("B"), "");
    CurlReply erased = run(PathOf(1), "##deleted##", "{}");
    EXPECT_EQ(erased.status, 200) << erased.body;
    // The path stays published with this marker, which tells the browser to drop the row, while
    // the table itself no longer holds it.
    EXPECT_EQ(published(PathOf(1)), "##deleted##");
    EXPECT_EQ(devices->row(Row(1)), nullptr);
    // The remaining device keeps number 2; numbers do not move up after an erasure.
    EXPECT_EQ(nameOf(2), "B");
    CurlReply templateRow = run(kNew, "##deleted##", "{}");
    EXPECT_EQ(templateRow.status, 500);
    EXPECT_EQ(templateRow.body, "Device doesn't exists");
    // Sent to a row that still exists, so the refusal is about the action and not the device.
    EXPECT_EQ(run(PathOf(2), "nothing", "{}").body, "error:unknown action");
}

TEST_F(DeviceTablePage, AStoreLentToAnotherWriterRefusesAndChangesNothing) {
    ASSERT_EQ(create("A"), "");
    const std::string before = devicesJson();
    {
        // Holds the store until the end of this block; its destruction gives the store back.
        auto lent = http::borrowDeviceConfig("another writer");
        CurlReply refused = run(PathOf(1), "", R"({"name":"Renamed"})");
        EXPECT_EQ(refused.status, 500);
        EXPECT_EQ(refused.body, "error:Failure because a concurrent operation is in progress. Try again...");
        // A creation needs the store as much as a change does, and is refused with the same text.
        EXPECT_EQ(run(kNew, "", R"({"name":"New","defFile":"rtu"})").body,
                  "error:Failure because a concurrent operation is in progress. Try again...");
    }
    EXPECT_EQ(devicesJson(), before);
    EXPECT_EQ(nameOf(1), "A");
    // The same request as the first refused one now passes, so the loan alone was the reason.
    EXPECT_EQ(run(PathOf(1), "", R"({"name":"Renamed"})").status, 200);
    EXPECT_EQ(nameOf(1), "Renamed");
}

// What the browser may send wrong: each refused with a text, the device and its file unchanged.
TEST_F(DeviceTablePage, BadSetsAreRefusedAndChangeNothing) {
    ASSERT_EQ(create("A"), "");
    // "B" exists so that one case below can try to take its name.
    ASSERT_EQ(create("B"), "");
    const std::string before = devicesJson();
    struct Case {
        std::string data;
        std::string answer;
    };
    // 1099511627776 is 2 to the power 40, whose low 32 bits are all zero, so it must be refused
    // before any narrowing. 217 bytes is one past the longest name.
    const std::vector<Case> cases{
        {R"({"acqPeriod":"often"})", "acqPeriod non numérique"},
        {R"({"acqPeriod":0})", "Invalid acquisition period"},
        {R"({"acqPeriod":-5})", "Invalid acquisition period"},
        {R"({"acqPeriod":1099511627776})", "Invalid acquisition period"},
        {R"({"name":"B"})", "Device name already exists"},
        {"{\"name\":\"a\\u0007b\"}", "Invalid device name"},
        {R"({"name":"a;b"})", "Invalid device name"},
        // A name becomes part of the device's dataset file names.
        {R"({"name":"a/b"})", "Invalid device name"},
        {R"({"name":"../x"})", "Invalid device name"},
        {R"({"name":""})", "Name can't be empty"},
        {R"({"name":")" + std::string(217, 'n') + R"("})", "Device name too long (at most 216 bytes)"},
        {R"({"address":"x"})", "address non numérique"},
    };
    // All cases go to row 1, and the configuration text is compared once after the last of them.
    for (const Case& c : cases) {
        CurlReply reply = run(PathOf(1), "", c.data);
        EXPECT_EQ(reply.status, 500) << c.data;
        EXPECT_EQ(reply.body, c.answer) << c.data;
    }
    // Name rules hold below the web layer too: create() expects the parameters to be read without
    // error, so this refusal comes from the store.
    EXPECT_EQ(create("a/b"), "Invalid device name");
    EXPECT_EQ(create(std::string(217, 'n')), "Device name too long (at most 216 bytes)");
    EXPECT_EQ(devicesJson(), before);
    // Another row's number in the data changes the row's own device, never the other one.
    EXPECT_EQ(run(PathOf(1), "", R"({"daqId":")" + Row(2) + R"(","name":"C"})").status, 200);
    EXPECT_EQ(nameOf(1), "C");
    EXPECT_EQ(nameOf(2), "B");
    // A NUL never reaches a name: the JSON reader keeps it, and the record refuses a text holding
    // one, naming the member.
    CurlReply nul = run(PathOf(2), "", "{\"name\":\"x\\u0000y\"}");
    EXPECT_EQ(nul.status, 500);
    EXPECT_EQ(nul.body, "name holds a NUL character");
    EXPECT_EQ(nameOf(2), "B");
    // The longest name is kept as sent; one that is not UTF-8 would break every JSON text, file
    // list and broker message it reaches: refused, naming the member.
    const std::string longName(216, 'n');
    // 216 bytes is the accepted side of the limit whose other side, 217, was refused above.
    EXPECT_EQ(run(PathOf(2), "", R"({"name":")" + longName + R"("})").status, 200);
    EXPECT_EQ(nameOf(2), longName);
    // The bytes 0xff and 0xfe occur in no UTF-8 text; they are sent raw, not as a JSON escape.
    CurlReply latin = run(PathOf(2), "", "{\"name\":\"\xff\xfe\"}");
    EXPECT_EQ(latin.status, 500);
    EXPECT_EQ(latin.body, "name is not valid UTF-8");
    EXPECT_EQ(nameOf(2), longName);
}

TEST_F(DeviceTablePage, ValuesAreReadFromTheDataManager) {
    ASSERT_EQ(create("A"), "");
    // Asks the data manager for the variables of device 1, so the test does not depend on how many
    // the template defines.
    const size_t variables = sidata::DataManager::getConcreteInstance()
                                 ->getVariablesValues([] {
                                     UtilsCpp::JsonIndex index;
                                     index.setId(1);
                                     return index;
                                 }())
                                 .size();
    CurlReply all = run(PathOf(1), "refreshDataDevice", "{}");
    ASSERT_EQ(all.status, 200) << all.body;
    auto values = tolmtest::ParsedJson(all.body)->getValue("values");
    ASSERT_TRUE(values);
    // The values are an object with one member for each variable, hence a count of attributes and
    // not of items.
    EXPECT_EQ(values->m_attribs.size(), variables);
    // With no variables there is no "_1" member to look at.
    if (variables > 0) {
        auto first = values->getValue("_1");
        ASSERT_TRUE(first);
        EXPECT_EQ(first->getString("timestamp"), "never");
        EXPECT_EQ(first->getString("last_alarm"), "never");
    }
    // Unlike the refresh, which lists each variable even when it was never read, this action
    // returns only values that have been read, as an array.
    CurlReply valid = run(PathOf(1), "readDataDevice", "{}");
    EXPECT_EQ(valid.body, R"({"values":[]})") << "nothing read yet";
    // The raw read's refusal also comes back through the web server.
    EXPECT_EQ(run(PathOf(1), "readRequest", R"({"protocol":"x","parameters":{}})").body, "Protocol not handled");
}

} // namespace

} // namespace device_table_test
