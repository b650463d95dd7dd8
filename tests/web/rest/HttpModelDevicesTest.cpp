/*
 * Sends real HTTP requests to a test board to check how field devices and I/O channels are
 * created, read, changed, renamed, copied and deleted under the same path. A typical test stores a
 * valid record, takes the stored text with devicesJson(), sends requests that must be refused,
 * then compares the text again, so a refusal that still wrote something shows up. Answers are
 * compared as JSON text, so member order and wording are part of what is fixed here. Changes go
 * through a single borrow of the configuration, which some tests hold themselves to see the server
 * answer that it is busy. The second fixture first gives the board an I/O template that the
 * channel requests can change.
 */
#include "web/rest/HttpModelDevices.h"

#include "devices/config/DaqFileConfig.h"
#include "devices/config/DeviceConfig.h"
#include "devices/config/DeviceParams.h"
#include "web/rest/RestBoard.h"

#include <gtest/gtest.h>

#include <string>

namespace http_model_devices_test {

namespace {

using tolmtest::CurlReply;

// A body that a create accepts as it stands. It gives no category, manufacturer or model: those
// seen in the answer come from the template named by defFileName.
constexpr const char* kPv1 = R"({"name":"PV1","interfaceId":"ethernet","ipAddress":"127.0.0.1","ipPort":1502,)"
                             R"("address":1,"acqPeriod":60,"defFileName":"tcp"})";
// The attributes are empty because no member of the request is at fault: the same request can
// succeed later.
constexpr const char* kBusy =
    R"({"attributes":[],"errorMessage":"Failure because a concurrent operation is in progress. Try again..."})";
// The answer for a name that is not found. A name refused for its form gets "Invalid device name"
// and the attribute "name" instead.
constexpr const char* kInvalidName = R"({"attributes":[],"errorMessage":"Invalid name"})";

class HttpModelDevicesTest : public tolmtest::RestBoard {
protected:
    // The name goes into the JSON without escaping, so a backslash sequence in it is decoded by
    // the server: the two characters \t arrive as a tab. The address is not checked here either,
    // which lets tests send 0 or 248.
    std::string rtu(const std::string& name, int address) {
        return R"({"name":")" + name + R"(","interfaceId":"serial0","address":)" + std::to_string(address) +
               R"(,"acqPeriod":60,"defFileName":"rtu"})";
    }
};

TEST_F(HttpModelDevicesTest, CreatedDeviceAnswersWhatTheTemplateSaysAndIsStored) {
    // The answer is compared whole: its members come in alphabetical order, and the two that the
    // request leaves out, respTimeout and serialNumber, are answered as 0 and as an empty text.
    CurlReply created = call("POST", "/model/devices", kPv1);
    ASSERT_EQ(created.status, 200) << created.body;
    EXPECT_EQ(created.body, R"({"acqPeriod":60,"address":1,"category":"Meter","defFileName":"tcp",)"
                            R"("interfaceId":"ethernet","ipAddress":"127.0.0.1","ipPort":1502,"isReadOnly":false,)"
                            R"("manufacturer":"Acme","model":"M1","name":"PV1","respTimeout":0,"serialNumber":""})");
    // The answer alone would not prove that the device was kept, so both the stored text and a
    // later read are checked.
    EXPECT_NE(devicesJson().find("\"PV1\""), std::string::npos);
    EXPECT_EQ(get("/model/devices/PV1").body, created.body);

    // The very same body is sent twice: only the name already being in use can make the second one
    // fail.
    CurlReply again = call("POST", "/model/devices", kPv1);
    EXPECT_EQ(again.status, 400);
    EXPECT_EQ(again.body, R"({"attributes":["name"],"errorMessage":"Name already exist"})");
}

TEST_F(HttpModelDevicesTest, LookupsOfMissingNamesAnswerInvalidName) {
    // The path without a name, with or without the final slash, is treated as a lookup that fails:
    // it gives no list of devices.
    for (const char* path : {"/model/devices/", "/model/devices", "/model/devices/nothing", "/model/devices/tic"}) {
        CurlReply reply = get(path);
        EXPECT_EQ(reply.status, 404) << path;
        EXPECT_EQ(reply.body, kInvalidName) << path;
    }
    // A PUT does not create what it does not find, even when the body holds a usable name.
    EXPECT_EQ(call("PUT", "/model/devices/nothing", R"({"name":"x"})").status, 404);
    EXPECT_EQ(call("DELETE", "/model/devices/nothing").body, kInvalidName);
}

TEST_F(HttpModelDevicesTest, BadBodiesAreRefusedAndChangeNothing) {
    // One valid device makes the stored text worth comparing, and serves as the target of the
    // refused changes at the end.
    ASSERT_EQ(call("POST", "/model/devices", rtu("Pump", 3)).status, 200);
    const std::string before = devicesJson();
    struct Case {
        std::string body;
        // An empty message means that only the status range is checked for that case.
        std::string message;
        std::string member; // the attribute the refusal names, when it names one
    };
    // Two endings for TCP bodies: the first leaves the IP address and port to the case, the second
    // stops right after "address": so that a case adds the number and the closing brace, as in
    // 256}.
    const std::string tcp = R"("interfaceId":"ethernet","address":1,"acqPeriod":60,"defFileName":"tcp")";
    const std::string tcpTo = R"("interfaceId":"ethernet","ipAddress":"127.0.0.1","ipPort":502,"acqPeriod":60,)"
                              R"("defFileName":"tcp","address":)";
    // The numeric cases sit just outside their ranges: 0 and 248 around the serial addresses 1 to
    // 247, 0 and 65536 around the ports 1 to 65535.
    const std::vector<Case> cases{
        {"not json", "", ""},
        {"[1,2]", "", ""},
        {R"({"name":"   ","interfaceId":"serial0","address":3,"acqPeriod":60,"defFileName":"rtu"})",
         "Name can't be empty", ""},
        {rtu("A", 0), "Invalid slave address", "address"},
        {rtu("A", 248), "Invalid slave address", "address"},
        {R"({"name":"T","ipAddress":"127.0.0.1","ipPort":0,)" + tcp + "}", "Invalid port", "ipPort"},
        {R"({"name":"T","ipAddress":"127.0.0.1","ipPort":65536,)" + tcp + "}", "Invalid port", "ipPort"},
        {R"({"name":"T","ipAddress":"1.2.3","ipPort":502,)" + tcp + "}", "Invalid IP address 1.2.3", "ipAddress"},
        {R"({"name":"T",)" + tcpTo + "256}", "Invalid slave address", "address"},
        {R"({"name":"S","interfaceId":"serial9","address":3,"acqPeriod":60,"defFileName":"rtu"})",
         "invalid interfaceId", "interfaceId"},
        {R"({"name":"S","interfaceId":"IO","address":3,"acqPeriod":60,"defFileName":"rtu"})", "", ""},
        {R"({"name":"S","interfaceId":"serial0","address":3,"acqPeriod":60,"defFileName":"unknown"})", "", ""},
    };
    for (const Case& c : cases) {
        CurlReply reply = call("POST", "/model/devices", c.body);
        // A bad body must end as a client error, from 400 to 499. A 500 would mean that the error
        // escaped the checks on the request.
        EXPECT_GE(reply.status, 400) << c.body.substr(0, 80);
        EXPECT_LT(reply.status, 500) << c.body.substr(0, 80) << reply.body;
        // With a member the whole answer is compared; with a message alone only that text is
        // searched for, since the attributes are then not fixed by the case.
        if (!c.member.empty()) {
            EXPECT_EQ(reply.body, R"({"attributes":[")" + c.member + R"("],"errorMessage":")" + c.message + "\"}")
                << c.body;
        } else if (!c.message.empty()) {
            EXPECT_NE(reply.body.find("\"errorMessage\":\"" + c.message + "\""), std::string::npos)
                << c.body << " " << reply.body;
        }
    }
    // One comparison after the loop is enough: a device stored by any of the cases would still be
    // there.
    EXPECT_EQ(devicesJson(), before);
    // A change of a device is refused the same way, for the member that holds the bad value.
    for (const Case& c : {Case{rtu("Pump", 0), "Invalid slave address", "address"},
                          Case{R"({"interfaceId":"ethernet","ipAddress":"127.0.0.1","ipPort":0,"defFileName":"tcp"})",
                               "Invalid port", "ipPort"}}) {
        // The second body would also move the serial device to Ethernet. Its port is refused, so
        // the change of interface must not be kept either.
        CurlReply reply = call("PUT", "/model/devices/Pump", c.body);
        EXPECT_EQ(reply.status, 400) << c.body;
        EXPECT_EQ(reply.body, R"({"attributes":[")" + c.member + R"("],"errorMessage":")" + c.message + "\"}")
            << c.body;
    }
    EXPECT_EQ(devicesJson(), before);
}

// A name becomes part of the device's dataset file names: one that is not a plain file name, or
// too long for the longest of them, is refused with a field error, by a create and by a rename.
TEST_F(HttpModelDevicesTest, NamesThatCannotNameAFileAreRefusedAndNothingIsStored) {
    ASSERT_EQ(call("POST", "/model/devices", rtu("Pump", 3)).status, 200);
    const std::string before = devicesJson();
    // The raw string needs the delimiter j because the message itself holds a closing parenthesis
    // followed by a quote, which would end a plain raw string too early.
    const std::string tooLong =
        R"j({"attributes":["name"],"errorMessage":"Device name too long (at most 216 bytes)"})j";
    const std::string invalid = R"({"attributes":["name"],"errorMessage":"Invalid device name"})";
    // The lengths start at 217, the first one over the limit of 216 bytes. The name with \t is a
    // tab once the JSON is decoded.
    const struct {
        std::string name;
        std::string answer;
    } cases[] = {
        {"a/b", invalid},
        {"../x", invalid},
        {"..", invalid},
        {".hidden", invalid},
        {"-rf", invalid},
        {"a..b", invalid},
        {"a;b", invalid},
        {R"(a\tb)", invalid},
        {std::string(217, 'n'), tooLong},
        {std::string(300, 'n'), tooLong},
        {std::string(10000, 'n'), tooLong},
    };
    for (const auto& c : cases) {
        // Address 4 is free and the rename below repeats the device's own address 3, so the name
        // is the only thing wrong in both requests.
        CurlReply created = call("POST", "/model/devices", rtu(c.name, 4));
        EXPECT_EQ(created.status, 400) << c.name.substr(0, 20);
        EXPECT_EQ(created.body, c.answer) << c.name.substr(0, 20);
        CurlReply renamed = call("PUT", "/model/devices/Pump", rtu(c.name, 3));
        EXPECT_EQ(renamed.status, 400) << c.name.substr(0, 20);
        EXPECT_EQ(renamed.body, c.answer) << c.name.substr(0, 20);
    }
    EXPECT_EQ(devicesJson(), before);
    // The longest name fits, and is found, changed and deleted by its name like any other.
    const std::string longest(216, 'n');
    // 216 bytes is the limit itself and must pass, which together with the refusal of 217 fixes
    // the bound exactly.
    CurlReply created = call("POST", "/model/devices", rtu(longest, 4));
    ASSERT_EQ(created.status, 200) << created.body.substr(0, 200);
    EXPECT_EQ(get("/model/devices/" + longest).body, created.body);
    EXPECT_EQ(call("PUT", "/model/devices/" + longest, rtu(longest, 5)).status, 200);
    // Its copy would be longer than any name may be: refused, nothing added.
    const std::string withLongest = devicesJson();
    // The copy's name adds " (copy)", 7 bytes, so it would have 216 + 7 = 223 bytes. The limit
    // thus also holds for names that the server makes up.
    CurlReply copy = get("/actions/devices/duplicate/" + longest);
    EXPECT_EQ(copy.status, 400);
    EXPECT_EQ(copy.body, tooLong);
    EXPECT_EQ(devicesJson(), withLongest);
    EXPECT_EQ(call("DELETE", "/model/devices/" + longest).status, 204);
    EXPECT_EQ(get("/model/devices/" + longest).status, 404);
}

// A text that holds a NUL would reach the checks and the C calls only up to the NUL, and the file
// with what follows it: whichever record and whichever member, the request is refused naming the
// member, and nothing is stored.
TEST_F(HttpModelDevicesTest, ATextHoldingANulIsRefusedInEveryRecordAndNothingIsStored) {
    // PV1 and the modem get valid values first, so that the refused changes have something they
    // could wrongly replace.
    ASSERT_EQ(call("POST", "/model/devices", kPv1).status, 200);
    ASSERT_EQ(call("PUT", "/model/modem", R"({"apn":"keep.fr"})").status, 200);
    const std::string before = devicesJson();
    const struct {
        const char* method;
        const char* path;
        std::string body;
        const char* member;
    } cases[] = {
        {"PUT", "/model/devices/PV1", R"({"ipAddress":"127.0.0.1\u0000x"})", "ipAddress"},
        {"PUT", "/model/devices/PV1", R"({"ipAddress":"127.0.0.2","serialNumber":"SN\u0000"})", "serialNumber"},
        {"PUT", "/model/devices/PV1", R"({"name":"PV1\u0000x"})", "name"},
        {"POST", "/model/devices",
         R"({"name":"PV2","interfaceId":"ethernet","ipAddress":"127.0.0.1\u0000","ipPort":1502,"address":1,)"
         R"("acqPeriod":60,"defFileName":"tcp"})",
         "ipAddress"},
        {"PUT", "/model/modem", R"({"apn":"m2m\u0000.fr"})", "apn"},
        {"PUT", "/model/modem", R"({"apn":"new.fr","login":"u\u0000"})", "login"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        CurlReply reply = call(c.method, c.path, c.body);
        EXPECT_EQ(reply.status, 400) << reply.body;
        // The member's name is expected twice, as the attribute and at the start of the message,
        // for example "apn holds a NUL character".
        EXPECT_EQ(reply.body, std::string(R"({"attributes":[")") + c.member + R"("],"errorMessage":")" + c.member +
                                  R"( holds a NUL character"})");
    }
    EXPECT_EQ(devicesJson(), before);
    // JSON text writes a NUL in its escaped form, so that form is what is searched for.
    EXPECT_EQ(devicesJson().find("\\u0000"), std::string::npos);
    EXPECT_EQ(get("/model/devices/PV2").status, 404);
}

// A member of the wrong JSON kind keeps the device's value and the members after it are taken;
// a create whose port is no number is refused for its port, not for the name it was given.
TEST_F(HttpModelDevicesTest, AMemberOfTheWrongKindKeepsItsValueAndTheOthersAreTaken) {
    ASSERT_EQ(call("POST", "/model/devices", kPv1).status, 200);
    // "120" is a text, not a number: the period stays 60 and the request still succeeds, while
    // respTimeout, which comes after it, becomes 500.
    CurlReply changed = call("PUT", "/model/devices/PV1", R"({"acqPeriod":"120","respTimeout":500})");
    ASSERT_EQ(changed.status, 200) << changed.body;
    EXPECT_NE(changed.body.find(R"("respTimeout":500)"), std::string::npos) << changed.body;
    // The comma belongs to the search: without it, a period of 600 would match too.
    EXPECT_NE(changed.body.find(R"("acqPeriod":60,)"), std::string::npos) << changed.body;
    EXPECT_EQ(get("/model/devices/PV1").body, changed.body);

    const std::string before = devicesJson();
    // The port would be in range as a number, so its kind alone causes the refusal. A new device
    // has no earlier port to fall back on, unlike the change above.
    CurlReply created = call("POST", "/model/devices",
                             R"({"name":"meter2","interfaceId":"ethernet","ipAddress":"127.0.0.1","ipPort":"33295",)"
                             R"("address":2,"acqPeriod":60,"defFileName":"tcp"})");
    EXPECT_EQ(created.status, 400);
    EXPECT_EQ(created.body, R"({"attributes":["ipPort"],"errorMessage":"Invalid port"})");
    EXPECT_EQ(devicesJson(), before);
}

TEST_F(HttpModelDevicesTest, RenameThenDelete) {
    ASSERT_EQ(call("POST", "/model/devices", rtu("Pump", 3)).status, 200);
    // Only the name is sent: the address 3 checked below must come from the stored device.
    CurlReply renamed = call("PUT", "/model/devices/Pump", R"({"name":"Well"})");
    ASSERT_EQ(renamed.status, 200) << renamed.body;
    EXPECT_NE(renamed.body.find(R"("address":3)"), std::string::npos) << "the other members are kept";
    EXPECT_NE(renamed.body.find(R"("name":"Well")"), std::string::npos);
    EXPECT_EQ(get("/model/devices/Pump").body, kInvalidName);
    EXPECT_EQ(get("/model/devices/Well").status, 200);

    // Blanks at the ends are turned into underscores, not cut off: " Well " becomes "_Well_". This
    // counts as a rename, so the next requests must use the new name.
    CurlReply blank = call("PUT", "/model/devices/Well", R"({"name":" Well "})");
    EXPECT_EQ(blank.status, 200) << blank.body;
    EXPECT_NE(blank.body.find(R"("name":"_Well_")"), std::string::npos) << blank.body;

    CurlReply gone = call("DELETE", "/model/devices/_Well_");
    EXPECT_EQ(gone.status, 204);
    EXPECT_EQ(gone.body, "");
    EXPECT_EQ(get("/model/devices/_Well_").status, 404);
    // Searching for "Well" also finds "_Well_", so this covers both names the device has had.
    EXPECT_EQ(devicesJson().find("Well"), std::string::npos);
}

TEST_F(HttpModelDevicesTest, ACreationWithBlanksAtTheEndsAnswersTheStoredNameAndARetryIsADuplicate) {
    // The answer must give the name as stored, since that is the one a client needs for its next
    // request.
    CurlReply created = call("POST", "/model/devices", rtu(" Tail ", 3));
    EXPECT_EQ(created.status, 200) << created.body;
    EXPECT_NE(created.body.find(R"("name":"_Tail_")"), std::string::npos) << created.body;
    EXPECT_EQ(get("/model/devices/_Tail_").status, 200);

    const std::string before = devicesJson();
    // The three spellings all become "_Tail_" once the blanks are replaced. The duplicate check
    // must therefore compare the converted name: comparing " Tail " as sent would find no match.
    for (const char* again : {" Tail ", "_Tail_", " Tail_"}) {
        CurlReply reply = call("POST", "/model/devices", rtu(again, 3));
        EXPECT_EQ(reply.status, 400) << again;
        EXPECT_EQ(reply.body, R"({"attributes":["name"],"errorMessage":"Name already exist"})") << again;
    }
    EXPECT_EQ(devicesJson(), before);
    // A retry must not be stored under a numbered variant of the name either.
    EXPECT_EQ(devicesJson().find("_Tail_0"), std::string::npos);
}

TEST_F(HttpModelDevicesTest, ChangesMeetingAnotherHolderAreRefusedAtOnceAndChangeNothing) {
    ASSERT_EQ(call("POST", "/model/devices", rtu("Pump", 3)).status, 200);
    const std::string before = devicesJson();
    {
        // The borrow lasts as long as this variable, so it needs a name and its own block: an
        // unnamed result would be given back at once and the requests below would succeed.
        auto held = file().preemptToChangeConfig("test holder", 0);
        // The duplicate is in the list although it is a GET: it adds a device, so it needs the
        // borrow like the other changes.
        const struct {
            const char* method;
            const char* path;
            std::string body;
        } cases[] = {
            {"POST", "/model/devices", rtu("Other", 4)},
            {"PUT", "/model/devices/Pump", R"({"name":"Other"})"},
            {"DELETE", "/model/devices/Pump", ""},
            {"GET", "/actions/devices/duplicate/Pump", ""},
        };
        for (const auto& c : cases) {
            CurlReply reply = call(c.method, c.path, c.body);
            // The request is sound: the client is told to come back, not that it was wrong.
            EXPECT_EQ(reply.status, 503) << c.method << " " << c.path;
            // Retry-After gives the client a delay in seconds, here one second.
            EXPECT_EQ(reply.header("retry-after"), "1") << c.method << " " << c.path;
            EXPECT_EQ(reply.body, kBusy) << c.method << " " << c.path;
        }
        EXPECT_EQ(devicesJson(), before);
    }
    EXPECT_EQ(call("DELETE", "/model/devices/Pump").status, 204) << "the holder gave it back";
}

TEST_F(HttpModelDevicesTest, AFailedChangeGivesTheBorrowBack) {
    ASSERT_EQ(call("POST", "/model/devices", rtu("Pump", 3)).status, 200);
    // The update itself throws: the address is refused by the device configuration.
    CurlReply refused = call("PUT", "/model/devices/Pump", R"({"address":0})");
    EXPECT_EQ(refused.status, 400);
    EXPECT_NE(refused.body.find("Invalid slave address"), std::string::npos) << refused.body;
    // This succeeds only if the refused request gave its borrow back while failing. Otherwise the
    // answer would be the 503 of a busy configuration, and so it would be for later changes.
    CurlReply next = call("PUT", "/model/devices/Pump", R"({"address":5})");
    EXPECT_EQ(next.status, 200) << next.body;
    // And the lend is free for another borrower.
    EXPECT_NO_THROW(file().preemptToChangeConfig("after", 0));
}

TEST_F(HttpModelDevicesTest, DuplicatesAreNumbered) {
    ASSERT_EQ(call("POST", "/model/devices", rtu("Pump", 3)).status, 200);
    CurlReply first = get("/actions/devices/duplicate/Pump");
    ASSERT_EQ(first.status, 200) << first.body;
    // The first copy has no number and counting starts with the second: "Pump (copy)", then "Pump
    // (copy 1)". The delimiter x is needed because the searched text holds a parenthesis followed
    // by a quote.
    EXPECT_NE(first.body.find(R"x("name":"Pump (copy)")x"), std::string::npos) << first.body;
    CurlReply second = get("/actions/devices/duplicate/Pump");
    EXPECT_NE(second.body.find(R"x("name":"Pump (copy 1)")x"), std::string::npos) << second.body;
    // A missing source is reported differently from a failed lookup: the status is 404 too, but
    // the answer names the attribute and has its own message.
    CurlReply missing = get("/actions/devices/duplicate/None");
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.body, R"({"attributes":["name"],"errorMessage":"device not found"})");
}

TEST_F(HttpModelDevicesTest, BodyOverTheServerLimitIsRefused) {
    // The name alone is already 4096 bytes over the limit, so the exact size of the JSON around it
    // does not matter.
    CurlReply reply = call("POST", "/model/devices", R"({"name":")" + std::string(kBodyLimit + 4096, 'x') + R"("})");
    EXPECT_EQ(reply.status, 413);
    // Nothing was created before in this test, so the stored text must still be empty after the
    // refusal.
    EXPECT_EQ(devicesJson(), "");
}

class HttpIoChannelsTest : public tolmtest::RestBoard {
protected:
    // The borrow taken here ends with the constructor. If it were kept in the fixture, the
    // requests of the tests would find the configuration held and be answered 503.
    HttpIoChannelsTest() {
        // The board's own I/O template, named after the concentrator, which the REST form changes.
        auto lent = file().preemptToChangeConfig("test", 0);
        // The configuration in force is copied, changed and then handed over through the borrow,
        // so the object in use is not modified in place.
        auto copy = std::make_shared<platform::DaqFileConfig>();
        copy->copyFrom(*file().getDaqConfig());
        copy->m_ioFileName = "C01_io.ini";
        lent->setLocalDaqFile(copy, 23);
    }
    // The action comes last and is left to the caller: the tests use 4 for a channel in service
    // and 0 for a disabled one. The object ends with its closing brace, which one test relies on
    // to insert another member.
    static std::string door(int action) {
        return R"({"interfaceId":"io","physIoType":2,"ioNumber":1,"ioType":2,"name":"door","scale":1,)"
               R"("offset":0,"unit":"","tag":"d1","action":)" +
               std::to_string(action) + "}";
    }
};

TEST_F(HttpIoChannelsTest, ChannelsAreSetFoundAndDisabled) {
    CurlReply set = call("POST", "/model/devices", door(4));
    ASSERT_EQ(set.status, 200) << set.body;
    EXPECT_NE(set.body.find(R"("interfaceId":"io")"), std::string::npos) << set.body;
    EXPECT_NE(set.body.find(R"("name":"door")"), std::string::npos) << set.body;
    // A channel is found by its name under the same path as a device, and reads back exactly as
    // the creation answered.
    EXPECT_EQ(get("/model/devices/door").body, set.body);

    // Only the unit is sent, as a change may hold just the members that differ.
    CurlReply changed = call("PUT", "/model/devices/door", R"({"unit":"V"})");
    ASSERT_EQ(changed.status, 200) << changed.body;
    EXPECT_NE(changed.body.find(R"("unit":"V")"), std::string::npos) << changed.body;

    // Stored disabled: answered as a deletion is, not as a missing name.
    CurlReply disabled = call("PUT", "/model/devices/door", R"({"action":0})");
    EXPECT_EQ(disabled.status, 204) << disabled.body;
    EXPECT_EQ(disabled.body, "");
    EXPECT_EQ(get("/model/devices/door").body, kInvalidName);
    // A creation with action 0 gets the same 204 as the change above: the request is accepted, but
    // there is no active channel to send back.
    CurlReply again = call("POST", "/model/devices", door(0));
    EXPECT_EQ(again.status, 204) << again.body;

    ASSERT_EQ(call("POST", "/model/devices", door(4)).status, 200);
    EXPECT_EQ(call("DELETE", "/model/devices/door").status, 204);
    EXPECT_EQ(get("/model/devices/door").status, 404);
    // After a deletion the channel can be set again, here without scale, offset or unit, which a
    // creation may leave out.
    CurlReply back = call("POST", "/model/devices",
                          R"({"interfaceId":"io","physIoType":2,"ioNumber":1,"ioType":2,"action":4,)"
                          R"("name":"door","tag":"d1"})");
    EXPECT_EQ(back.status, 200) << back.body;
}

TEST_F(HttpIoChannelsTest, ADeviceOfTheSameNameWinsTheLookup) {
    ASSERT_EQ(call("POST", "/model/devices", door(4)).status, 200);
    // The channel does not make the name a duplicate: the device is created, and both then answer
    // to "door".
    ASSERT_EQ(call("POST", "/model/devices",
                   R"({"name":"door","interfaceId":"serial0","address":3,"acqPeriod":60,"defFileName":"rtu"})")
                  .status,
              200);
    // The channel was sent without any defFileName, so finding "rtu" shows that the device was
    // answered.
    EXPECT_NE(get("/model/devices/door").body.find(R"("defFileName":"rtu")"), std::string::npos);
}

TEST_F(HttpIoChannelsTest, UnknownChannelIsRefused) {
    // The board has three digital inputs: a fourth is a number of a channel, of none here.
    CurlReply reply = call("POST", "/model/devices",
                           R"({"interfaceId":"io","physIoType":2,"ioNumber":4,"action":4,)"
                           R"("name":"x"})");
    EXPECT_EQ(reply.status, 400);
    // Number 4 lies within the allowed 1 to 4, so this is not the out of range refusal. Type and
    // number together designate a channel, hence the two attributes.
    EXPECT_EQ(reply.body, R"({"attributes":["physIoType","ioNumber"],"errorMessage":"Unknown io"})");
}

// A channel's numbers have the bounds of the board's channels: a change or a creation outside them,
// or with a text for one, is refused naming the member and its bounds, and nothing changes; the
// bounds themselves, and a coefficient of any finite value, are taken.
TEST_F(HttpIoChannelsTest, NumbersOutsideTheChannelsBoundsAreRefusedNamingTheMember) {
    ASSERT_EQ(call("POST", "/model/devices", door(4)).status, 200);
    const std::string before = get("/model/devices/door").body;
    // Values on either side of the bounds, plus "2" as a text: it would be in range as a number,
    // but here a wrong kind is refused, whereas a device's period of the wrong kind is ignored.
    const struct {
        const char* member;
        const char* value;
        const char* bounds;
    } cases[] = {
        {"ioNumber", "0", "1 to 4"}, {"ioNumber", "99", "1 to 4"},  {"ioType", "0", "1 to 6"},
        {"ioType", "7", "1 to 6"},   {"ioType", "\"2\"", "1 to 6"}, {"physIoType", "4", "1 to 3"},
        {"action", "-1", "0 to 10"}, {"action", "11", "0 to 10"},   {"physIoType", "-2", "1 to 3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.member) + "=" + c.value);
        // For ioType 7 this gives the message "ioType out of range (1 to 6)", with ioType as the
        // only attribute.
        const std::string expected = std::string(R"({"attributes":[")") + c.member + R"("],"errorMessage":")" +
                                     c.member + " out of range (" + c.bounds + ")\"}";
        CurlReply changed = call("PUT", "/model/devices/door", std::string("{\"") + c.member + "\":" + c.value + "}");
        EXPECT_EQ(changed.status, 400) << changed.body;
        EXPECT_EQ(changed.body, expected);
        std::string body = door(4);
        // Inserted before the closing brace, the bad value becomes a second member of the same
        // name, for example "action":4 and later "action":11. The refusal expected below requires
        // that the later one counts.
        body.insert(body.size() - 1, std::string(",\"") + c.member + "\":" + c.value);
        CurlReply created = call("POST", "/model/devices", body);
        EXPECT_EQ(created.status, 400) << created.body;
        EXPECT_EQ(created.body, expected);
        // Compared in each round, after both the change and the creation, so a value that slipped
        // through is reported with its own case.
        EXPECT_EQ(get("/model/devices/door").body, before);
    }
    // Action 10 is the upper bound itself and must pass. The scale and offset have no such bounds,
    // so even -1e300 is taken.
    CurlReply edges = call("PUT", "/model/devices/door", R"({"action":10,"scale":-1e300,"offset":-273.15})");
    ASSERT_EQ(edges.status, 200) << edges.body;
    EXPECT_NE(edges.body.find(R"("action":10)"), std::string::npos) << edges.body;
    EXPECT_NE(edges.body.find(R"("offset":-273.15)"), std::string::npos) << edges.body;
    EXPECT_EQ(call("PUT", "/model/devices/door", R"({"ioType":4,"action":2})").status, 200);
}

} // namespace

} // namespace http_model_devices_test
