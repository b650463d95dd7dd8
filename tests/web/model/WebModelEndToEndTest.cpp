// The web model behind the real web server on a free loopback port: curl on the legacy
// endpoints after a login through "/auth", and headless Chromium running a page of "./www" that
// polls "/status?model" and creates, changes and erases rows through "/run?model". The model
// context's 100 ms waits and the native context's 1 s waits are injected, so polls that find
// nothing new come back at once.
#include "foundation/json/JsonVal.h"
#include "support/ClientProgram.h"
#include "support/CurlPeer.h"
#include "support/WaitFor.h"
#include "support/WebServerBoard.h"
#include "web/http/Repository.h"
#include "web/model/JsonContext.h"
#include "web/model/JsonCtrl.h"
#include "web/model/ObjectRegistry.h"
#include "web/model/SampleValues.h"
#include "web/model/ZxCppWebContext.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <string>

namespace web_model_end_to_end_test {

namespace {

using tolmtest::CurlReply;
using tolmtest::Json;

// The registry is the web server's repository; the model controller is made once per process.
void InstallModel() {
    // The fixture's SetUp runs before each test of the process, so the installation sits behind a
    // flag: the first call does the work and later ones return at once.
    static std::once_flag once;
    std::call_once(once, [] {
        // The registry instance belongs to the process, so the shared pointer gets a deleter that
        // does nothing. With the default one, dropping the last reference would delete an object
        // that other code still reaches through getConcreteInstance.
        repos::Objects::install(
            std::shared_ptr<repos::Objects>(repos::ObjectRegistry::getConcreteInstance(), [](repos::Objects*) {}));
        jsonCtrl::ZxModelController::createAndRegister();
    });
}

// Two sides share this state: the test thread sets the hook and reads the count, while the
// server's threads run the injected sleep. The count is atomic and the hook is guarded by the
// mutex.
class WebModelEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        InstallModel();
        // A fresh model context: its counts start again.
        jsonCtrl::ZxModelContext::releaseInstance();
        // Fetched after the release, because a pointer taken earlier would refer to the instance
        // just given up.
        model = jsonCtrl::ZxModelContext::getConcreteInstance();
        // Stands in for the model's wait: it ignores the duration, counts the call and runs the
        // test's hook, if there is one, on the thread that serves the poll.
        model->setSleep([this](unsigned) {
            ++sleeps;
            std::function<void(int)> step;
            {
                // The hook is copied under the lock and called outside it. A hook may block, and
                // the test must still be able to take the mutex to replace it meanwhile.
                std::lock_guard<std::mutex> lock(mutex);
                step = onSleep;
            }
            // The count already includes the present wait, so after a reset the first call passes
            // 1.
            if (step)
                step(sleeps);
        });
        board.start();
        key = board.restLogin();
        // A failed login ends the setup here and the test body is skipped, as its requests would
        // all lack a valid session.
        ASSERT_EQ(key.size(), 16u);
    }
    // The order matters: the server stops first, so that no request is inside the injected sleep
    // while the hook and the sleep are taken away. Tests that stopped the server themselves come
    // through here as well, so Stop has to bear a second call.
    void TearDown() override {
        board.server->Stop();
        {
            std::lock_guard<std::mutex> lock(mutex);
            onSleep = nullptr;
        }
        // The injected function holds a pointer to this fixture, while the model context lives on
        // after the test. Left in place, it would point to a destroyed object.
        model->setSleep(nullptr);
    }
    // Sends one request through curl and gives back its status, body and exit code. The session
    // cookie can be left out to act as a caller without a login, and extra options go in before
    // the address.
    CurlReply post(const std::string& pathAndQuery, const std::string& body, bool cookie = true,
                   std::vector<std::string> extra = {}) {
        // The binary form sends the text as it is, line ends included. A body that begins with @
        // would be taken by curl as the name of a file to send.
        std::vector<std::string> args{"-X", "POST", "--data-binary", body};
        if (cookie)
            args.insert(args.end(), {"-b", "zxSessionKey=" + key});
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(board.url(pathAndQuery));
        return tolmtest::Curl(args);
    }
    // Asks for what changed since the two counters, the way the page does; poll(0, 0) sends
    // {"cpt":0,"dataSetCpt":0}. The status is checked with EXPECT because the ASSERT macros return
    // without a value and cannot be used in a function that returns one.
    std::shared_ptr<UtilsCpp::JsonVal> poll(long long cpt, long long dataSetCpt) {
        CurlReply reply = post("/status?model", "{\"cpt\":" + std::to_string(cpt) +
                                                    ",\"dataSetCpt\":" + std::to_string(dataSetCpt) + "}");
        EXPECT_EQ(reply.status, 200) << reply.body;
        return Json(reply.body);
    }

    tolmtest::WebServerBoard board;
    jsonCtrl::ZxModelContext* model = nullptr;
    std::string key;
    // Waits since the last reset, raised by server threads and reset by the test between polls.
    std::atomic<int> sleeps{0};
    std::mutex mutex;
    // Guarded by the mutex above. It may capture locals of a test, so such a test takes it out
    // before it ends.
    std::function<void(int)> onSleep;
};

// Three polls in a row: one with old counters that is answered with the data set, one with current
// counters that runs out of waits, and one that a publication cuts short.
TEST_F(WebModelEndToEnd, APollGetsTheDataSetThenWaitsAndAPublicationEndsTheWait) {
    model->updated("config.home", R"({"title":"plant"})");
    auto first = poll(0, 0);
    // Counters of zero are behind the model's, so the answer comes without a wait.
    EXPECT_EQ(sleeps, 0);
    auto status = first->getValue("status");
    // ASSERT, since the lines below index into the array and would read past its end if it were
    // missing or empty.
    ASSERT_TRUE(status && status->m_type == UtilsCpp::JsonVal::TYPE_ARRAY) << first->toJson(0);
    ASSERT_EQ(status->m_items.size(), 1u);
    EXPECT_EQ(status->getItem(0)->getString("path"), "config.home");
    // The published text travels as a string that contains JSON, not as a nested object. A client
    // has to parse it a second time, as the page below does with JSON.parse(d).
    EXPECT_EQ(status->getItem(0)->getValue("data")->m_type, UtilsCpp::JsonVal::TYPE_STRING);
    EXPECT_EQ(status->getItem(0)->getString("data"), R"({"title":"plant"})");
    const long long cpt = first->getNumber("cpt", 0);
    const long long dataSetCpt = first->getNumber("dataSetCpt", 0);

    // The counters just received are current, so there is nothing to send. The count was still 0
    // before this call, so the 19 waits are all from this poll.
    auto idle = poll(cpt, dataSetCpt);
    EXPECT_EQ(sleeps, 19);
    // Nothing new is told by a null status, not by an empty array, and both counters come back
    // unchanged for the next poll.
    EXPECT_EQ(idle->getValue("status")->m_type, UtilsCpp::JsonVal::TYPE_NULL);
    EXPECT_EQ(idle->getNumber("cpt", 0), cpt);
    EXPECT_EQ(idle->getNumber("dataSetCpt", 0), dataSetCpt);

    // Without the reset the next wait would be number 20 and the hook below, which looks for 4,
    // would not fire.
    sleeps = 0;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Publishes from inside the fourth wait, on the thread that serves the poll, so the moment
        // is exact and needs no second thread.
        onSleep = [this](int n) {
            if (n == 4)
                model->updated("status.sdcard", R"({"free":10})");
        };
    }
    auto delta = poll(cpt, dataSetCpt);
    // The poll looks at the counters after each wait and so ends with the fourth instead of using
    // up all 19.
    EXPECT_EQ(sleeps, 4);
    // A delta holds just the changed path, so config.home is absent. One publication raises cpt by
    // one and leaves dataSetCpt alone; a new dataSetCpt is what tells the page that it got a full
    // set.
    EXPECT_EQ(delta->toJson(0), "{\"cpt\":" + std::to_string(cpt + 1) +
                                    ",\"dataSetCpt\":" + std::to_string(dataSetCpt) +
                                    R"(,"status":[{"data":"{\"free\":10}","path":"status.sdcard"}]})");
}

// Pins the status and the exact text of each answer: 500 with the model's own refusal, 403 without
// a session, 404 when the query names no registered object, and 400 for a body that is not JSON.
TEST_F(WebModelEndToEnd, LegacyEndpointsAnswerTheModelsTexts) {
    struct Case {
        // Serves only to label a failure.
        const char* name;
        const char* path;
        std::string body;
        // False leaves the session cookie out of the request.
        bool cookie;
        int status;
        std::string text;
    } cases[] = {
        {"unknown path", "/run?model", R"({"path":"config.none","data":{}})", true, 500, "Source not found"},
        {"start", "/start?model", "{}", true, 500, "No start"},
        {"stop", "/stop?model", "{}", true, 500, "No stop"},
        {"no cookie", "/status?model", R"({"cpt":0,"dataSetCpt":0})", false, 403, "error:Session expired"},
        {"get", "/get?model", "{}", true, 200, "\"model\""},
        {"create", "/create?model", R"({"anything":[1]})", true, 200, "\"model\""},
        {"counter as text", "/status?model", R"({"cpt":"x","dataSetCpt":0})", true, 500, "cpt non numérique"},
        {"nobody there", "/run?contexts.nobody", "{}", true, 404, "Object not found"},
        {"dots", "/run?..", "{}", true, 404, "Object not found"},
        {"no path", "/run?", "{}", true, 404, "Object not found"},
        {"an array", "/run?model", R"([{"path":"config.none"}])", true, 500, "Source not found"},
    };
    // An object name of 4000 characters must come through the lookup like any other unknown name.
    const std::string longPath = "/run?" + std::string(4000, 'm');
    EXPECT_EQ(post(longPath, "{}").body, "Object not found");
    for (const auto& c : cases) {
        CurlReply reply = post(c.path, c.body, c.cookie);
        EXPECT_EQ(reply.status, c.status) << c.name << ": " << reply.body;
        EXPECT_EQ(reply.body, c.text) << c.name;
    }
    // Remembered so that the refused body below can be shown to have published nothing.
    const long long cpt = model->changeCounter();
    // The body breaks off after the colon, so the parser fails before the model sees a request;
    // hence 400 and not the 500 of the model's refusals.
    CurlReply notJson = post("/run?model", R"({"path":)");
    EXPECT_EQ(notJson.status, 400);
    // The parser's wording is left open; the client must merely get some text.
    EXPECT_FALSE(notJson.body.empty());
    EXPECT_EQ(model->changeCounter(), cpt);
}

// Holds a poll inside its wait until curl has given up, then lets it finish and asks the server
// for something else.
TEST_F(WebModelEndToEnd, AClientGoneDuringAWaitLeavesTheServerServing) {
    // Brings the current counters, without which the next poll would be answered at once and would
    // not reach the wait.
    auto first = poll(0, 0);
    std::mutex gate;
    std::condition_variable opened;
    bool open = false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        onSleep = [&](int) {
            std::unique_lock<std::mutex> held(gate);
            // The limit keeps a server thread from hanging for good if the gate is not opened.
            // Once it is open, the condition holds at once and further waits pass straight
            // through.
            opened.wait_for(held, std::chrono::seconds(60), [&] { return open; });
        };
    }
    // With a time limit of one second curl leaves while the poll is still held at the gate, which
    // shows as a non-zero exit code.
    CurlReply gone = post("/status?model",
                          "{\"cpt\":" + std::to_string(first->getNumber("cpt", 0)) +
                              ",\"dataSetCpt\":" + std::to_string(first->getNumber("dataSetCpt", 0)) + "}",
                          true, {"--max-time", "1"});
    EXPECT_NE(gone.exitStatus, 0);
    {
        // This lock can be had although a server thread is blocked in the hook, because the hook
        // runs outside it. Later waits of the abandoned poll then find no hook.
        std::lock_guard<std::mutex> lock(mutex);
        onSleep = nullptr;
    }
    {
        // The flag changes under the gate's mutex, so the waiting thread cannot test it, miss the
        // notification and go to sleep afterwards.
        std::lock_guard<std::mutex> lock(gate);
        open = true;
    }
    opened.notify_all();
    // An ordinary request is still answered after the poll whose reply had nobody to read it.
    EXPECT_EQ(post("/get?model", "{}").body, "\"model\"");
}

// A native context with a method that ends when told and one that throws.
class EndToEndContext : public ZxCpp::CppWebContext {
public:
    // The method objects are members with initialisers, so they exist before this body registers
    // their addresses. The id given to the base is the one that requests name in their query.
    EndToEndContext() : ZxCpp::CppWebContext("contexts.e2e") {
        registerMethod(&m_hold);
        registerMethod(&m_fail);
        setSleep([](unsigned) { std::this_thread::sleep_for(std::chrono::milliseconds(1)); });
        repos::ObjectRegistry::getConcreteInstance()->registerSharedObject(this);
    }
    // The run must end while the members are alive, as hold reads m_release and the run uses the
    // method objects. The release comes first, or stop would wait for a loop that cannot end.
    ~EndToEndContext() override {
        m_release = true;
        (void)stop(nullptr, nullptr);
    }
    // Runs until m_release is set, so the test decides how long the context is busy. The empty
    // return text means success, and the answer goes into the result object.
    std::string hold(ZxCpp::JsonPtr, ZxCpp::JsonPtr result) {
        while (!m_release)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        result->setAttribString("held", "yes");
        return {};
    }
    // The text of the exception is what a later status shows as the result of the run.
    std::string fail(ZxCpp::JsonPtr, ZxCpp::JsonPtr) { throw std::runtime_error("probe failed"); }
    // Set by the test thread and read by the thread of the run.
    std::atomic<bool> m_release{false};

private:
    // Ties a member function to the name that a request gives in its "method" member.
    ZxCpp::WebMethod<EndToEndContext> m_hold{this, &EndToEndContext::hold, "hold"};
    ZxCpp::WebMethod<EndToEndContext> m_fail{this, &EndToEndContext::fail, "fail"};
};

// One context taken through all its states over HTTP: idle, busy, finished with a result, and
// finished by an exception.
TEST_F(WebModelEndToEnd, ANativeContextRunsStartsAndStopsThroughTheLegacyEndpoints) {
    EndToEndContext context;
    EXPECT_EQ(post("/stop?contexts.e2e", "{}").body, "nothing run");
    EXPECT_EQ(post("/run?contexts.e2e", R"({"method":"none"})").body, "Method not found");
    EXPECT_EQ(post("/start?contexts.e2e", R"({"method":"hold"})").status, 200);
    // Refused for certain and not by chance of timing, because the first run cannot end before
    // m_release is set.
    CurlReply second = post("/start?contexts.e2e", R"({"method":"hold"})");
    EXPECT_EQ(second.status, 500);
    EXPECT_EQ(second.body, "Execution in progress");
    context.m_release = true;
    // The run ends on its own thread a little after the release, so the test waits for it before
    // it asks for the result.
    ASSERT_TRUE(tolmtest::WaitFor([&] { return !context.isRunning(); }, 30000));
    // A counter of 0 is behind the context's, so this is answered at once. The result stays
    // readable after the run has ended.
    auto held = Json(post("/status?contexts.e2e", R"({"cpt":0})").body);
    EXPECT_EQ(held->getString("state"), "stopped");
    EXPECT_EQ(held->getValue("result")->toJson(0), R"({"held":"yes"})");

    // The start itself succeeds, since the exception is thrown later on the run's thread; the
    // failure shows in the status alone.
    EXPECT_EQ(post("/start?contexts.e2e", R"({"method":"fail"})").status, 200);
    ASSERT_TRUE(tolmtest::WaitFor([&] { return !context.isRunning(); }, 30000));
    auto failed = Json(post("/status?contexts.e2e", R"({"cpt":0})").body);
    EXPECT_EQ(failed->getString("result"), "probe failed");
    // No request may still be in the context when it goes.
    board.server->Stop();
}

// The page logs in, then: creates a row through "_new" and waits for it, changes it and waits for
// the change, erases it and waits for the mark, then creates and erases rows until a poll brings a
// full data set, and reports after which deletion that came and whether the rows were gone.
constexpr const char* kPage = R"(<html><body><div id="out">pending</div><script>
let cpt = 0, ds = 0;
async function post(url, body) {
  const r = await fetch(url, {method: 'POST', body: JSON.stringify(body)});
  return {status: r.status, text: await r.text()};
}
async function poll() {
  const r = await post('/status?model', {cpt: cpt, dataSetCpt: ds});
  const j = JSON.parse(r.text);
  const full = j.dataSetCpt !== ds;
  cpt = j.cpt; ds = j.dataSetCpt;
  return {full: full, status: j.status || []};
}
async function until(test) {
  for (let i = 0; i < 200; ++i) {
    const p = await poll();
    const found = test(p);
    if (found !== undefined) return found;
  }
  return 'timeout';
}
function dataOf(p, path) {
  for (const e of p.status) if (e.path === path) return e.data;
  return undefined;
}
async function go() {
  const out = [];
  const auth = await fetch('/auth', {method: 'POST', body: JSON.stringify({user: 'admin', password: 'secret'})});
  out.push('auth=' + auth.status);
  await poll();
  out.push('create=' + (await post('/run?model', {path: 'config.e2e._new', data: {name: 'made'}})).status);
  out.push('row=' + await until(p => { const d = dataOf(p, 'config.e2e._1'); return d && JSON.parse(d).name; }));
  await post('/run?model', {path: 'config.e2e._1', data: {name: 'changed'}});
  out.push('change=' + await until(p => { const d = dataOf(p, 'config.e2e._1'); return d && JSON.parse(d).name; }));
  await post('/run?model', {path: 'config.e2e._1', action: '##deleted##'});
  out.push('gone=' + await until(p => dataOf(p, 'config.e2e._1')));
  let fullAfter = 0, rowsLeft = -1;
  for (let n = 2; n <= 40 && !fullAfter; ++n) {
    await post('/run?model', {path: 'config.e2e._new', data: {name: 'r' + n}});
    await until(p => dataOf(p, 'config.e2e._' + n));
    await post('/run?model', {path: 'config.e2e._' + n, action: '##deleted##'});
    await until(p => {
      if (p.full) { fullAfter = n; rowsLeft = p.status.filter(e => e.path.startsWith('config.e2e._') && e.path !== 'config.e2e._new').length; return true; }
      return dataOf(p, 'config.e2e._' + n) === '##deleted##' ? true : undefined;
    });
  }
  out.push('fullAfterDeletion=' + fullAfter);
  out.push('rowsLeft=' + rowsLeft);
  document.getElementById('out').textContent = out.join(' ');
}
go().catch(e => { document.getElementById('out').textContent = 'failed ' + e; });
</script></body></html>)";

// The page erases row _1 before its loop and then one row per round from n = 2, so n is also the
// number of deletions so far. The full data set that comes with the 31st deletion is therefore
// reported as fullAfterDeletion=31, and rowsLeft counts the rows in it other than _new.
TEST_F(WebModelEndToEnd, ChromiumSeesRowsChangeGoAndAFullDataSetAfterThe31stDeletion) {
    // Supplies the _new row that the page posts to, so it has to exist before the browser starts.
    tolmtest::SampleTable table("config.e2e.");
    board.dir().write("www/model.html", kPage);
    // The virtual time budget lets the page's script go on after loading; a DOM dumped at load
    // would still say pending. The profile goes into the board's own directory, apart from that of
    // any other browser run.
    const tolmtest::ClientRun run = tolmtest::RunClientProgram(
        "/usr/bin/chromium",
        {"--headless", "--no-sandbox", "--disable-gpu", "--user-data-dir=" + board.dir().file("chromium"),
         "--virtual-time-budget=60000", "--dump-dom", board.url("/model.html")},
        "chromium", 180000);
    // The matches point into run.output, which must stay unchanged and alive while they are read.
    std::smatch match;
    ASSERT_TRUE(std::regex_search(run.output, match, std::regex("<div id=\"out\">([^<]*)</div>"))) << run.output;
    // One string covers all steps. A step that found nothing reads timeout and an exception reads
    // failed, so a mismatch shows how far the page came.
    EXPECT_EQ(match[1].str(), "auth=200 create=200 row=made change=changed gone=##deleted## fullAfterDeletion=31 "
                              "rowsLeft=0");
    // No request may still be in the table when it goes.
    board.server->Stop();
}

} // namespace

} // namespace web_model_end_to_end_test
