// The heap's free pages handed back to the system.
#pragma once

#include <malloc.h>

// What the process frees between blocks still in use (an exchange with a server, the start) lies
// where glibc never trims by itself, and stays resident until something asks: on a board with 100
// devices and transfers to two servers each minute, about 1.7 MB between the transfers. A pass
// costs about a millisecond.
inline void U_ReleaseFreeHeapPages() {
    (void)malloc_trim(0);
}
