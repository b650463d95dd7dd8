#include "foundation/base/Status.h"
#include "foundation/base/Assert.h"
#include "foundation/base/Log.h"
#include "foundation/base/Signal.h"
#include "support/AssertCapture.h"
#include "support/StatusCode.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>

namespace status_test {

namespace {

TEST(StatusTest, ErrorToExitStatusKeepsOnlyTheExitStatusBand) {
    struct Case {
        int status;
        int exit;
    } cases[] = {
        {0, 0},     {31000, 1}, {31001, 1}, {31002, 2}, {31254, 254}, {31255, 1},
        {30027, 1}, {EWDEF, 1}, {-5, 1},    {2, 1},     {63404, 1},   {70002, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(U_ErrorToExitStatus(c.status), c.exit) << "status " << c.status;
}

void FirstHandler(int) {}
void SecondHandler(int) {}

TEST(StatusTest, NullSignalHandlerIsRefusedAndLeavesTheDispositionAlone) {
    ASSERT_EQ(U_SetSignalHandler(SIGUSR2, FirstHandler), 0);
    EXPECT_EQ(U_SetSignalHandler(SIGUSR2, nullptr), EWINVAL);
    struct sigaction current {};
    sigaction(SIGUSR2, nullptr, &current);
    EXPECT_EQ(current.sa_handler, FirstHandler);
    signal(SIGUSR2, SIG_DFL);
}

TEST(StatusTest, SignalHandlerFailureGivesErrno) {
    // SIGKILL cannot be caught.
    EXPECT_EQ(U_SetSignalHandler(SIGKILL, FirstHandler), EINVAL);
}

TEST(StatusTest, TerminateHandlerCoversTermAndInt) {
    struct sigaction oldTerm {
    }, oldInt{};
    sigaction(SIGTERM, nullptr, &oldTerm);
    sigaction(SIGINT, nullptr, &oldInt);

    ASSERT_EQ(U_SetTerminateSignalHandler(SecondHandler), 0);
    struct sigaction term {
    }, intr{};
    sigaction(SIGTERM, nullptr, &term);
    sigaction(SIGINT, nullptr, &intr);
    EXPECT_EQ(term.sa_handler, SecondHandler);
    EXPECT_EQ(intr.sa_handler, SecondHandler);

    // A null handler fails on SIGTERM and leaves SIGINT untouched.
    EXPECT_EQ(U_SetTerminateSignalHandler(nullptr), EWINVAL);
    sigaction(SIGINT, nullptr, &intr);
    EXPECT_EQ(intr.sa_handler, SecondHandler);

    sigaction(SIGTERM, &oldTerm, nullptr);
    sigaction(SIGINT, &oldInt, nullptr);
}

int GuardedOperation(const char* arg) {
    U_ASSERT(arg != nullptr);
    if (arg == nullptr)
        return EWINVAL;
    return 0;
}

TEST(StatusTest, FailedAssertionPrintsOneLineOnStandardOutputAndGoesOn) {
    testing::internal::CaptureStdout();
    int ret = GuardedOperation(nullptr);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(ret, EWINVAL);
    EXPECT_EQ(out.rfind("***** [ASSERT] arg != nullptr failed in GuardedOperation (", 0), 0u) << out;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1);
    EXPECT_NE(out.find("StatusTest.cpp, "), std::string::npos);
}

TEST(StatusTest, AssertionFormsReachTheHookWithTheirTexts) {
    tolmtest::AssertCapture capture;
    U_ASSERT(1 + 1 == 3);
    U_ASSERT_MSG("Open failed %d", 13);
    U_ASSERT_FALSE();
    auto msgs = capture.messages();
    ASSERT_EQ(msgs.size(), 3u);
    EXPECT_EQ(msgs[0].rfind("***** [ASSERT] 1 + 1 == 3 failed in TestBody (", 0), 0u) << msgs[0];
    EXPECT_EQ(msgs[1].rfind("***** [ASSERT] Open failed 13 in TestBody (", 0), 0u) << msgs[1];
    EXPECT_EQ(msgs[2].rfind("***** [ASSERT] FALSE failed in TestBody (", 0), 0u) << msgs[2];
    for (const auto& m : msgs)
        EXPECT_EQ(m.back(), '\n');
}

TEST(StatusTest, OwnCodesHaveTheirNames) {
    const struct {
        int status;
        const char* name;
    } cases[] = {
        {EWDEF, "EWDEF"},
        {EWNOMEM, "EWNOMEM"},
        {EWINVAL, "EWINVAL"},
        {EWTIMEDOUT, "EWTIMEDOUT"},
        {EWBUF2SHORT, "EWBUF2SHORT"},
        {EWNOTJOINED, "EWNOTJOINED"},
        {0, nullptr},
        {ENOENT, nullptr},
        {30006, nullptr},
        {U_ERR_BAND_CURL + 404, nullptr},
    };
    for (const auto& c : cases) {
        const char* name = U_StatusName(c.status);
        if (c.name == nullptr)
            EXPECT_EQ(nullptr, name) << c.status;
        else
            EXPECT_STREQ(c.name, name) << c.status;
    }
}

TEST(StatusTest, TestsPrintStatusesByName) {
    EXPECT_EQ("EWTIMEDOUT (30027)", testing::PrintToString(tolmtest::StatusCode{EWTIMEDOUT}));
    EXPECT_EQ("ENOENT (2)", testing::PrintToString(tolmtest::StatusCode{ENOENT}));
    EXPECT_EQ("63404", testing::PrintToString(tolmtest::StatusCode{U_ERR_BAND_CURL + 404}));
    EXPECT_EQ("0", testing::PrintToString(tolmtest::StatusCode{0}));
}

} // namespace

} // namespace status_test
