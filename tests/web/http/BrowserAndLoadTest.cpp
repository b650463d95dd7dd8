// The web server with the clients users meet: headless Chromium logging in from a page of
// "./www" and calling a REST route, and a bounded load of ab.
#include "support/ClientProgram.h"
#include "support/CurlPeer.h"
#include "support/WebServerBoard.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace browser_and_load_test {

namespace {

// The calls are awaited one after the other, so the cookie set by the login is there for the
// second request, which the browser adds it to by itself. The text of the div is replaced once, at
// the end: "pending" in the output means the script did not finish, "failed" that a call threw.
constexpr const char* kPage = R"(<html><body><div id="out">pending</div><script>
async function go() {
  const out = [];
  const auth = await fetch('/auth', {method: 'POST', body: JSON.stringify({user: 'admin', password: 'secret'})});
  out.push('auth=' + auth.status);
  out.push('key=' + (await auth.json()).length);
  const stub = await fetch('/model/devices/1');
  out.push('stub=' + stub.status);
  out.push('cookie=[' + document.cookie + ']');
  document.getElementById('out').textContent = out.join(' ');
}
go().catch(e => { document.getElementById('out').textContent = 'failed ' + e; });
</script></body></html>)";

TEST(Browser, ChromiumLogsInAndCallsARouteWhileThePageCannotReadTheKey) {
    tolmtest::WebServerBoard board;
    // Not "login.html": "/login" would serve it (prefixes need no "/" boundary).
    board.dir().write("www/signin.html", kPage);
    board.start();
    // The program prints the page as it stands after the script has run, and the result is read
    // from that text. The profile lies in the board's own directory, so no cookie of another run
    // can take part.
    const tolmtest::ClientRun run = tolmtest::RunClientProgram(
        "/usr/bin/chromium",
        {"--headless", "--no-sandbox", "--disable-gpu", "--user-data-dir=" + board.dir().file("chromium"),
         "--virtual-time-budget=5000", "--dump-dom", board.url("/signin.html")},
        "chromium", 120000);
    std::smatch match;
    ASSERT_TRUE(std::regex_search(run.output, match, std::regex("<div id=\"out\">([^<]*)</div>"))) << run.output;
    // The 16 is the length of the key in the JSON reply; the empty brackets show that
    // document.cookie hides it from the script.
    EXPECT_EQ(match[1].str(), "auth=200 key=16 stub=400 cookie=[]") << "the session cookie reached the server "
                                                                       "(400 is the stub past its session check)";
    board.server->Stop();
}

TEST(Load, BoundedAbLoopHasNoFailedRequests) {
    tolmtest::WebServerBoard board;
    board.start();
    const std::string key = board.restLogin();
    ASSERT_EQ(key.size(), 16u);
    // The first two routes are loaded without a session, the third with the key as a cookie.
    struct Case {
        const char* path;
        std::vector<std::string> extra;
    } cases[] = {
        {"/", {}},
        {"/auth", {}},
        {"/status?x.y", {"-C", "zxSessionKey=" + key}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{"-n", "2000", "-c", "20", "-s", "60"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        args.push_back(board.url(c.path));
        const tolmtest::ClientRun run = tolmtest::RunClientProgram("/usr/bin/ab", args, "apache2-utils", 300000);
        EXPECT_EQ(run.exitStatus, 0) << run.output;
        // The spaces are those of ab's own report and must match exactly.
        EXPECT_NE(run.output.find("Complete requests:      2000"), std::string::npos) << run.output;
        // A count such as 10 does not match, as its first digit is not 0. ab also counts a reply
        // whose length differs from the first one as failed, so each route must answer with a
        // constant size.
        EXPECT_NE(run.output.find("Failed requests:        0"), std::string::npos) << run.output;
    }
    board.server->Stop();
}

} // namespace

} // namespace browser_and_load_test
