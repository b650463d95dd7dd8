/*
 * Drives the scan, creation and detection endpoints against a scripted scanner that records each
 * call as one line of text, so the tests compare both the reply and what reached the scanner. A
 * scan or creation is answered at once and goes on in the background, so a test polls the status
 * and then waits until the board is idle before it starts the next. Scan results are stored for
 * the later creation, while a detection leaves them and the progress untouched. The last test
 * feeds reports straight into a handler, without a server.
 */
#include "web/rest/HttpScanDeviceActions.h"

#include "hal/ScannedDevices.h"
#include "web/http/RequestLogger.h"
#include "web/rest/ScanBoard.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace http_scan_device_actions_test {

namespace {

using tolmtest::CurlReply;

// The status before any scan. It must also still be the answer after refused starts and after a
// detection, since neither touches the progress.
constexpr const char* kIdle = R"({"inProgress":0,"progress":""})";
constexpr const char* kDone = R"({"inProgress":0,"progress":"Scan done"})";

class HttpScanDeviceActionsTest : public tolmtest::ScanBoard {
protected:
    CurlReply start(const std::string& body) { return post("/actions/scan/start", body); }
    // A scan of serial 1 for the SunSpec family, waited for to its end.
    void scanSerial() {
        ASSERT_EQ(start(R"({"searchType":"GENERIC_SUNSPEC","interfaceId":"serial0"})").body, "OK");
        ASSERT_TRUE(statusBecomes(kDone)) << get("/actions/scan/status").body;
        // The final text alone does not show that the work has ended, so idleness is awaited too;
        // a start made too early could be refused as concurrent.
        ASSERT_TRUE(tolmtest::WaitFor([this] { return idle(); }, 20000));
    }
};

TEST_F(HttpScanDeviceActionsTest, BeforeAnyScanAndForUnknownActions) {
    EXPECT_EQ(get("/actions/scan/status").body, kIdle);
    // With no scan yet the reply is null; a scan that found nothing gives an empty object instead.
    EXPECT_EQ(get("/actions/scan/devices").body, "null");
    // The start action exists only for POST, so GET treats it like an unknown name. The two
    // methods differ in the first letter of their message.
    for (const char* path : {"/actions/scan/start", "/actions/scan/x", "/actions/scan"}) {
        CurlReply reply = get(path);
        EXPECT_EQ(reply.status, 404) << path;
        EXPECT_EQ(reply.body, R"({"attributes":[],"errorMessage":"Unknown action"})") << path;
    }
    for (const char* path : {"/actions/scan/status", "/actions/scan/", "/actions/scan/x"}) {
        CurlReply reply = post(path, "{}");
        EXPECT_EQ(reply.status, 404) << path;
        EXPECT_EQ(reply.body, R"({"attributes":[],"errorMessage":"unknown action"})") << path;
    }
    EXPECT_EQ(call("PUT", "/actions/scan/start", "{}").status, 400);
    EXPECT_EQ(start("{").status, 400);
    EXPECT_TRUE(calls().empty());
}

TEST_F(HttpScanDeviceActionsTest, AScanRunsToItsEndAndItsResultsStay) {
    scanSerial();
    // The record lists interface, family, time-out, device limit and slave, then another number,
    // the IP address and the port. The time-out of 1000 and the limit of 1 are what an otherwise
    // bare request gets; the double space is the empty address.
    EXPECT_EQ(calls(), std::vector<std::string>{"scan serial0 GENERIC_SUNSPEC 1000 1 -1 -1  502"});
    CurlReply devices = get("/actions/scan/devices");
    EXPECT_NE(devices.body.find(R"({"serial1_3":{"address":3,)"), std::string::npos) << devices.body;
    EXPECT_NE(devices.body.find(R"("serial":"SN-42")"), std::string::npos) << devices.body;
    // The results stay readable while a later scan runs, until it delivers its own.
    {
        // The scanner reads this flag from another thread, hence the lock. The inner scope
        // releases it before the request, so the scan is not blocked on it.
        std::lock_guard<std::mutex> lock(script->mutex);
        script->hold = true;
    }
    ASSERT_EQ(start(R"({"searchType":"GENERIC_SUNSPEC","interfaceId":"ethernet1","timeout":500})").body, "OK");
    ASSERT_TRUE(statusBecomes(R"({"inProgress":1,"progress":"Scanning"})"));
    // Compared while the second scan is held, so the body must still be that of the first.
    EXPECT_EQ(get("/actions/scan/devices").body, devices.body);
    ASSERT_EQ(get("/actions/scan/abort").body, "OK");
    ASSERT_TRUE(statusBecomes(R"({"inProgress":0,"progress":"No device found"})"));
    // The aborted scan delivers an empty result, and that replaces the earlier devices.
    EXPECT_EQ(get("/actions/scan/devices").body, "{}");
    // The interface ethernet1 reaches the scanner as ethernet with 0 in the field after the slave,
    // where the serial scan has -1.
    EXPECT_EQ(calls()[1], "scan ethernet GENERIC_SUNSPEC 500 1 -1 0  502");
}

// A value out of range is not clamped to the nearest bound: 255 gives 1 and not 254, and so does a
// value that is no number.
TEST_F(HttpScanDeviceActionsTest, MaxDevicesOutsideOneTo254IsOne) {
    const struct {
        const char* value;
        const char* taken;
    } cases[] = {{"0", "1"}, {"255", "1"}, {"-3", "1"}, {R"("x")", "1"}, {"254", "254"}, {"7", "7"}};
    for (const auto& c : cases) {
        // Clears the record so that the comparison below sees the one call of this round.
        script->clear();
        ASSERT_EQ(start(std::string(R"({"searchType":"GENERIC_SUNSPEC","interfaceId":"serial0","maxDevices":)") +
                        c.value + "}")
                      .body,
                  "OK")
            << c.value;
        ASSERT_TRUE(statusBecomes(kDone));
        // Without this wait the next round could meet a scan still running and be refused.
        ASSERT_TRUE(tolmtest::WaitFor([this] { return idle(); }, 20000));
        EXPECT_EQ(calls(),
                  std::vector<std::string>{std::string("scan serial0 GENERIC_SUNSPEC 1000 ") + c.taken + " -1 -1  502"})
            << c.value;
    }
}

// The interface is checked before the family: the row with both wrong reports the interface. The
// time-out 4294967296 is 2^32, which would turn into 0 if it were cut to 32 bits.
TEST_F(HttpScanDeviceActionsTest, RefusedStartsNeverReachTheScanner) {
    const struct {
        const char* body;
        int status;
        const char* message;
    } cases[] = {
        {R"({"searchType":"GENERIC_SUNSPEC","interfaceId":"ethernet"})", 404, "Interface Error"},
        {R"({"searchType":"NOPE","interfaceId":"nowhere"})", 404, "Interface Error"},
        {R"({"searchType":"NOPE","interfaceId":"ethernet1"})", 404, "deviceFamily Error"},
        {R"({"searchType":"","interfaceId":"serial0"})", 404, "deviceFamily Error"},
        {R"({"searchType":"GENERIC_SUNSPEC","interfaceId":"serial0","timeout":-1})", 400, "Invalid time-out"},
        {R"({"searchType":"GENERIC_SUNSPEC","interfaceId":"serial0","timeout":4294967296})", 400, "Invalid time-out"},
    };
    for (const auto& c : cases) {
        CurlReply reply = start(c.body);
        EXPECT_EQ(reply.status, c.status) << c.body;
        // The pattern includes both quotes around the message, so a longer text with the same
        // start would not match.
        EXPECT_NE(reply.body.find(std::string(R"("errorMessage":")") + c.message + "\""), std::string::npos)
            << c.body << " " << reply.body;
    }
    EXPECT_TRUE(calls().empty());
    EXPECT_EQ(get("/actions/scan/status").body, kIdle);
}

TEST_F(HttpScanDeviceActionsTest, AStartTheScannerRefusesReportsItsFailureAndAnAbortReentersFromTheCaller) {
    {
        std::lock_guard<std::mutex> lock(script->mutex);
        // Holding the first scan keeps it running for as long as the test needs, so the second
        // start surely meets it.
        script->hold = true;
    }
    ASSERT_EQ(start(R"({"searchType":"GENERIC_SUNSPEC","interfaceId":"serial0"})").body, "OK");
    ASSERT_TRUE(statusBecomes(R"({"inProgress":1,"progress":"Scanning"})"));
    CurlReply second = start(R"({"searchType":"GENERIC_SUNSPEC","interfaceId":"serial0"})");
    EXPECT_EQ(second.status, 500);
    EXPECT_NE(second.body.find("Concurrent operation already running"), std::string::npos) << second.body;
    // The refusal goes through the same progress record, so it replaces the text of the scan that
    // is still held.
    EXPECT_EQ(get("/actions/scan/status").body,
              R"({"inProgress":0,"progress":"Concurrent operation already running"})");
    // The family scanner reports "Scan aborted" from inside the abort, on the request's thread.
    ASSERT_EQ(get("/actions/scan/abort").body, "OK");
    ASSERT_TRUE(statusBecomes(R"({"inProgress":0,"progress":"No device found"})"));
    // The refused start left no line of its own: the record holds the first scan and the abort.
    EXPECT_EQ(calls().size(), 2u);
    EXPECT_EQ(calls()[1], "abort");
    // Nothing runs: the abort only logs.
    EXPECT_EQ(get("/actions/scan/abort").body, "OK");
}

TEST_F(HttpScanDeviceActionsTest, CreationWorksOnTheStoredResultsWithTheirInterfaceAndFamily) {
    // With no stored results there is nothing to create from, whatever the body names.
    CurlReply none = post("/actions/scan/createDevices", R"({"serial1_3":"tcp"})");
    EXPECT_EQ(none.status, 404);
    EXPECT_EQ(none.body, R"({"attributes":[],"errorMessage":"No scan results"})");
    scanSerial();
    // A refused start changes nothing the creation uses.
    EXPECT_EQ(start(R"({"searchType":"KACO","interfaceId":"ethernet"})").status, 404);
    // Only members with a string value are passed on, so c, d and e are dropped. The name b is
    // kept although no scan found it, and the pairs are recorded in name order.
    ASSERT_EQ(post("/actions/scan/createDevices", R"({"serial1_3":"tcp","b":"other","c":5,"d":null,"e":{}})").body,
              "OK");
    ASSERT_TRUE(statusBecomes(R"({"inProgress":0,"progress":"Creation done"})"));
    ASSERT_TRUE(tolmtest::WaitFor([this] { return idle(); }, 20000));
    // A body that holds no usable pair is still accepted and starts a creation with an empty
    // selection.
    for (const char* body : {"[1]", "{}", R"("serial1_3")"}) {
        ASSERT_EQ(post("/actions/scan/createDevices", body).body, "OK") << body;
        ASSERT_TRUE(tolmtest::WaitFor([this] { return idle(); }, 20000));
    }
    // The creations carry serial0 although the last start named ethernet: the interface and family
    // belong to the stored results, and a refused start does not change them.
    const std::vector<std::string> expected{
        "scan serial0 GENERIC_SUNSPEC 1000 1 -1 -1  502",
        "create serial0 GENERIC_SUNSPEC devices b=other serial1_3=tcp", "create serial0 GENERIC_SUNSPEC devices",
        "create serial0 GENERIC_SUNSPEC devices", "create serial0 GENERIC_SUNSPEC devices"};
    EXPECT_EQ(calls(), expected);
}

TEST_F(HttpScanDeviceActionsTest, TicStatusFollowsTheTicLayerAndIgnoresTheBody) {
    EXPECT_EQ(post("/actions/scan/getTicDeviceStatus", "not json").body, "[false]");
    tic->ticPortPresent = true;
    EXPECT_EQ(post("/actions/scan/getTicDeviceStatus", "").body, "[true]");
    // From here on there is no scanner at all: the TIC question is answered with false, while a
    // start fails with 500.
    http::installDeviceScannerSource([] { return nullptr; });
    EXPECT_EQ(post("/actions/scan/getTicDeviceStatus", "").body, "[false]");
    CurlReply start = post("/actions/scan/start", R"({"searchType":"GENERIC_SUNSPEC","interfaceId":"serial0"})");
    EXPECT_EQ(start.status, 500);
    EXPECT_NE(start.body.find("No device scanner"), std::string::npos) << start.body;
}

// The reply for a device that was not found. It comes with status 200, so a client has to read the
// status field in the body.
constexpr const char* kNoDevice = R"({"defFileName":"","deviceCategory":"","deviceModel":"",)"
                                  R"("deviceSerialNumber":"","errorMessage":"No device is responding",)"
                                  R"("regCapabilities":false,"status":false})";

// A detection answers in the request itself. It scans for one device at the given slave and then
// runs a creation of templates, which the record marks as "templates" and not "devices".
TEST_F(HttpScanDeviceActionsTest, DetectionFindsOneDeviceAndLeavesTheStoredResults) {
    CurlReply found =
        post("/actions/scan/detectOneDevice", R"({"searchType":"GENERIC_SUNSPEC","interfaceId":"serial0","slave":3})");
    ASSERT_EQ(found.status, 200) << found.body;
    EXPECT_EQ(found.body, R"({"defFileName":"tcp","deviceCategory":"Inverter","deviceModel":"PV-5000",)"
                          R"("deviceSerialNumber":"SN-42","errorMessage":"","regCapabilities":false,"status":true})");
    EXPECT_EQ(calls(), (std::vector<std::string>{"scan serial0 GENERIC_SUNSPEC 1000 1 3 -1  502",
                                                 "create serial0 GENERIC_SUNSPEC templates"}));
    EXPECT_EQ(get("/actions/scan/devices").body, "null");
    EXPECT_EQ(get("/actions/scan/status").body, kIdle);
    script->clear();
    // Over Ethernet, the family's port and the time-out given.
    ASSERT_EQ(post("/actions/scan/detectOneDevice", R"({"searchType":"GENERIC_SUNSPEC","interfaceId":"ethernet",)"
                                                    R"("slave":1,"ipAddress":"10.0.0.7","timeout":700})")
                  .status,
              200);
    // The request gave no port, so 502 is filled in; the address and the time-out of 700 arrive as
    // sent.
    EXPECT_EQ(calls()[0], "scan ethernet GENERIC_SUNSPEC 700 1 1 -1 10.0.0.7 502");
}

// The limit on the slave depends on the interface: 248 is refused on the serial line, and 256 on
// Ethernet. The value 4294967297 is 2^32 + 1, which would pass as slave 1 if it were cut to 32
// bits before the check.
TEST_F(HttpScanDeviceActionsTest, NumbersOutOfRangeAreRefusedAndUnknownNamesNeverReachTheScanner) {
    const struct {
        const char* action;
        const char* body;
        const char* message;
    } refused[] = {
        {"detectOneDevice", R"({"searchType":"GENERIC_SUNSPEC","interfaceId":"serial0","slave":0})",
         "Invalid slave address"},
        {"detectOneDevice", R"({"searchType":"GENERIC_SUNSPEC","interfaceId":"serial0","slave":248})",
         "Invalid slave address"},
        {"detectOneDevice", R"({"searchType":"GENERIC_SUNSPEC","interfaceId":"ethernet","slave":256})",
         "Invalid slave address"},
        {"detectOneDevice", R"({"searchType":"GENERIC_SUNSPEC","interfaceId":"ethernet","slave":4294967297})",
         "Invalid slave address"},
        {"detectOneDevice", R"({"searchType":"GENERIC_SUNSPEC","interfaceId":"ethernet","slave":1,"ipPort":65536})",
         "Invalid port"},
        {"detectOneDevice", R"({"searchType":"GENERIC_SUNSPEC","interfaceId":"ethernet","slave":1,"ipPort":-1})",
         "Invalid port"},
        {"detectOneDevice", R"({"searchType":"GENERIC_SUNSPEC","interfaceId":"ethernet","slave":1,"timeout":-5})",
         "Invalid time-out"},
        {"checkOneDevice", R"({"defFileName":"rtu","interfaceId":"serial0","slave":0})", "Invalid slave address"},
        {"checkOneDevice", R"({"defFileName":"tcp","interfaceId":"ethernet","slave":-1})", "Invalid slave address"},
        {"checkOneDevice", R"({"defFileName":"tcp","interfaceId":"ethernet","slave":1,"ipPort":70000})",
         "Invalid port"},
    };
    for (const auto& c : refused) {
        CurlReply reply = post(std::string("/actions/scan/") + c.action, c.body);
        EXPECT_EQ(reply.status, 400) << c.body;
        EXPECT_NE(reply.body.find(std::string(R"("errorMessage":")") + c.message + "\""), std::string::npos)
            << c.body << " " << reply.body;
    }
    // These bodies hold no number out of range but name an unknown interface, family or file, or
    // have the wrong type. They get the same answer as a silent device and not an error status.
    const struct {
        const char* action;
        const char* body;
    } unknown[] = {
        {"detectOneDevice", R"({"searchType":"GENERIC_SUNSPEC","interfaceId":"ethernet1","slave":1})"},
        {"detectOneDevice", R"({"searchType":"NOPE","interfaceId":"serial0","slave":1})"},
        {"detectOneDevice", "[]"},
        {"checkOneDevice", R"({"defFileName":"none","interfaceId":"ethernet","slave":1})"},
        {"checkOneDevice", R"({"defFileName":"tcp","interfaceId":"ethernet1","slave":1})"},
        {"checkOneDevice", R"({"defFileName":"tcp","interfaceId":"ethernet","slave":"1","ipAddress":5})"},
    };
    for (const auto& c : unknown) {
        CurlReply reply = post(std::string("/actions/scan/") + c.action, c.body);
        EXPECT_EQ(reply.status, 200) << c.body;
        EXPECT_EQ(reply.body, kNoDevice) << c.body;
    }
    EXPECT_TRUE(calls().empty());
    // A check does not go through the scanner's record, so the serial master is asked as well: no
    // register was read.
    EXPECT_TRUE(serialMaster->reads().empty());
    EXPECT_EQ(post("/actions/scan/checkOneDevice", "{").status, 400);
}

// The progress record as the scanner's reports leave it, without a scan.
TEST(ScanProgress, ShortReportsAppendLongOnesReplaceAndTheTextIsCapped) {
    // The handler is used directly, so each report takes effect before the next line and no
    // waiting is needed.
    http::iHttpScanDeviceActions handler;
    const auto none = Common::InterfaceType::EOL;
    const auto family = Scan::DeviceFamily::EOL;
    handler.RefreshWebNG(1, "Scanning", true, nullptr, none, family);
    // A one-character report without the flag is appended to the text, so two dots give
    // "Scanning..".
    handler.RefreshWebNG(1, ".", false, nullptr, none, family);
    handler.RefreshWebNG(1, ".", false, nullptr, none, family);
    EXPECT_EQ(handler.statusJson(), R"({"inProgress":1,"progress":"Scanning.."})");
    // An empty text changes only the state and leaves the progress text, even with the flag set.
    handler.RefreshWebNG(-2, "", true, nullptr, none, family);
    EXPECT_EQ(handler.statusJson(), R"({"inProgress":-2,"progress":"Scanning.."})");
    handler.RefreshWebNG(1, std::string("a\x01\nb"), false, nullptr, none, family);
    EXPECT_EQ(handler.statusJson(), R"({"inProgress":1,"progress":"a??b"})");
    handler.RefreshWebNG(1, "\t", false, nullptr, none, family);
    EXPECT_EQ(handler.statusJson(), R"({"inProgress":1,"progress":"a??b?"})");
    // This report fills the text exactly to its limit, so each star that follows has to push
    // something out.
    handler.RefreshWebNG(1, std::string(http::iHttpScanDeviceActions::kProgressLimit, 'x'), false, nullptr, none,
                         family);
    for (int i = 0; i < 3; ++i)
        handler.RefreshWebNG(1, "*", false, nullptr, none, family);
    // The cap drops characters from the front: after three stars the text has three fewer x and
    // ends with the newest reports.
    const std::string capped = R"({"inProgress":1,"progress":")" +
                               std::string(http::iHttpScanDeviceActions::kProgressLimit - 3, 'x') + R"(***"})";
    EXPECT_EQ(handler.statusJson(), capped);
}

} // namespace

} // namespace http_scan_device_actions_test
