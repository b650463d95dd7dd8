// A board of `make run` in a network namespace of the test's own, so that its web port (5555,
// the board's one) is its own beside other boards' tests, and the REST login on it. The body and
// the clients it starts run in the namespace (they are started from the namespace's thread).
#pragma once

#include "support/CurlPeer.h"
#include "support/NetNamespace.h"
#include "support/RunBoardProcess.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace tolmtest {

constexpr const char* kBoardUrl = "http://127.0.0.1:5555";

// The namespace stands for a development machine, which has an Ethernet interface of its own:
// "eth0" up with an address that is not the board's (a dummy link where the kernel has them,
// else one end of a veth pair), so that a board reading the machine's interfaces in place of its
// own shows it.
constexpr const char* kMachineEth0Address = "192.0.2.2/24";

// With `mounts`, the body also has a mount namespace of its own, whose mounts (a small file
// system in place of a board folder) never reach the host's.
inline void OnABoardOfItsOwn(const std::function<void()>& body, bool mounts = false) {
    if (!NetNamespaceAllowed())
        GTEST_SKIP() << "no network namespace may be made here";
    RunInNetNamespace(
        [&](const std::string& netns) {
            ASSERT_EQ(RunIp(netns, {"link set lo up"}), 0);
            if (RunIp(netns, {"link add eth0 type dummy"}) == 0 ||
                RunIp(netns, {"link add eth0 type veth peer name eth0peer", "link set eth0peer up"}) == 0) {
                ASSERT_EQ(
                    RunIp(netns, {std::string("addr add ") + kMachineEth0Address + " dev eth0", "link set eth0 up"}),
                    0);
            }
            body();
        },
        mounts);
}

// The board's web server answers its page.
inline bool PageAnswers() {
    return Curl({std::string(kBoardUrl) + "/"}, 10000).status == 200;
}

// A REST login with the README's account into `cookies`. The page answers before the start has
// loaded the account: until then a login is asked to come back.
inline CurlReply BoardLogin(const std::string& cookies) {
    CurlReply login;
    WaitOnBoard(
        [&] {
            login = Curl(
                {"-c", cookies, "-d", R"({"user":"operator","password":"mosk"})", std::string(kBoardUrl) + "/auth"});
            return login.status != 503;
        },
        kBoardStartMs);
    return login;
}

// A REST call with the session of `cookies`; a body goes as JSON.
inline CurlReply BoardCall(const std::string& cookies, const std::string& method, const std::string& path,
                           const std::string& body = "") {
    std::vector<std::string> args = {"-b", cookies, "-X", method, std::string(kBoardUrl) + path};
    if (!body.empty())
        args.insert(args.end(), {"-H", "Content-Type: application/json", "--data-binary", body});
    return Curl(args);
}

} // namespace tolmtest
