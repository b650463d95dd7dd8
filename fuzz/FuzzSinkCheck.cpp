// Checks the assertion sink every fuzz target gets from FuzzQuiet.cpp, in a program that calls no
// Quieten: an assertion met before the first input is a finding (the run ends on it), and one of a
// target's allowed functions would pass. Run by ctest, which reads the finding's line.
#include "FuzzQuiet.h"

#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace {

// The abort that ends a fuzzing run, told apart from a return: ctest reads this line.
extern "C" void OnAbort(int) {
    static const char text[] = "the run ended as a finding\n";
    (void)!write(STDERR_FILENO, text, sizeof text - 1);
    _exit(0);
}

void TheInputReachedIt() {
    U_ASSERT_MSG("%s", "a precondition the input broke");
}

} // namespace

int main() {
    (void)std::signal(SIGABRT, OnAbort);
    TheInputReachedIt();
    std::printf("the assertion passed unseen\n");
    return 0;
}
