// Addresses written as text in tests, and back.
#pragma once

#include "foundation/base/SockAddr.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <string>

namespace tolmtest {

// A text that does not parse fails the test but does not end it, so the caller still gets an
// address back.
inline in_addr A4(const char* text) {
    in_addr a{};
    EXPECT_EQ(inet_pton(AF_INET, text, &a), 1) << text;
    return a;
}

inline in6_addr A6(const char* text) {
    in6_addr a{};
    EXPECT_EQ(inet_pton(AF_INET6, text, &a), 1) << text;
    return a;
}

// The returned std::string copies the text before the local buffer goes out of scope.
inline std::string Text(const in_addr& a) {
    char buf[U_IP4ADDR_BUF_SZ];
    return inet_ntop(AF_INET, &a, buf, sizeof buf);
}

inline std::string Text(const in6_addr& a) {
    char buf[U_IP6ADDR_BUF_SZ];
    return inet_ntop(AF_INET6, &a, buf, sizeof buf);
}

} // namespace tolmtest
