// Small helpers that the sources of the base library, and of the transfer library beside it,
// share. Not part of either library's interface: no caller outside those two includes this.
//
// Plain inline functions of no state, safe from any thread.
#pragma once

#include <cstring>

namespace base_internal {

// Stores the status where the caller asked for it; a null `err` means the caller does not.
inline void SetErr(int* err, int status) {
    if (err != nullptr)
        *err = status;
}

// True for a missing or empty text.
inline bool IsEmpty(const char* text) {
    return text == nullptr || *text == '\0';
}

// True when `text` begins with `prefix` (every text begins with the empty one).
inline bool StartsWith(const char* text, const char* prefix) {
    return strncmp(text, prefix, strlen(prefix)) == 0;
}

// The part of `path` after its last "/"; the whole path when it has none.
inline const char* LastElement(const char* path) {
    const char* slash = strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

} // namespace base_internal
