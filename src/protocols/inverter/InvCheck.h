// The layer's conditional assertion whose report names the condition as the layer states it
// (the drivers' range checks read better than the C++ expression). Reports only.
#pragma once

#include "foundation/base/Assert.h"

// An assertion whose report names the condition as the layer states it.
#define INV_CHECK(cond, text)                                                                                          \
    do {                                                                                                               \
        if (!(cond)) {                                                                                                 \
            g_assertImpl("***** [ASSERT] %s failed in %s (%s, %d)\n", text, __func__, __FILE__, __LINE__);             \
            U_debugbreak();                                                                                            \
        }                                                                                                              \
    } while (0)
