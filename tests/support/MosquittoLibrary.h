// The MQTT library's process-wide initialisation, for a test program that uses MQTT clients: the
// program is the process, so it initialises the library once before its first test and cleans it
// up after the last. Header only; include it in one source file of the program and register it:
//   const auto* const s_library = testing::AddGlobalTestEnvironment(new tolmtest::MosquittoLibrary);
#pragma once

#include <gtest/gtest.h>
#include <mosquittopp.h>

namespace tolmtest {

class MosquittoLibrary : public testing::Environment {
public:
    void SetUp() override { mosqpp::lib_init(); }
    void TearDown() override { mosqpp::lib_cleanup(); }
};

} // namespace tolmtest
