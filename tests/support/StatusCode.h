// A status code as tests compare and print it: GoogleTest shows it by its name and number
// ("EWTIMEDOUT (30027)", "ENOENT (2)", "63404" for a band code), not as a bare number.
//
//     EXPECT_EQ(tolmtest::StatusCode{EWTIMEDOUT}, tolmtest::StatusCode{e.GetCode()});
#pragma once

#include <ostream>
#include <string>

namespace tolmtest {

struct StatusCode {
    int value;

    friend bool operator==(StatusCode a, StatusCode b) { return a.value == b.value; }
};

// "NAME (number)" for a code of the library or an errno value, the bare number otherwise.
std::string StatusText(int status);

// GoogleTest's printer for StatusCode.
void PrintTo(StatusCode status, std::ostream* out);

} // namespace tolmtest
