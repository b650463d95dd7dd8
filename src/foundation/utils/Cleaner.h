// Scope guards held as shared pointers: each returns a shared pointer to nothing whose deleter runs
// the action once, when the last copy is released, on whichever thread releases it. When the
// guard cannot be allocated, the action runs at once and std::bad_alloc goes on to the caller.
// Also the deleters that do nothing, for pointers and maps that do not own what they hold.
#pragma once

#include "foundation/utils/Invoke.h"

#include <memory>
#include <string>
#include <utility>

namespace UtilsCpp {

// The action is InvokeQuietly of the callable.
template <class F> std::shared_ptr<void> MakeCleaner(int logModule, F&& f) {
    return std::shared_ptr<void>(nullptr,
                                 [logModule, fn = std::forward<F>(f)](void*) mutable { InvokeQuietly(logModule, fn); });
}

// For a callable that does not throw; an exception from it ends the process.
template <class F> std::shared_ptr<void> MakeCleanerFromQuietFunction(F&& f) {
    return std::shared_ptr<void>(nullptr, [fn = std::forward<F>(f)](void*) mutable { fn(); });
}

// Removes the path (with `resolveRealPath`, the file a link points to) with U_FileRemoveEx;
// failures, a missing file included, are ignored.
std::shared_ptr<void> MakeFileRemover(std::string path, bool resolveRealPath);

// The deleter of shared pointers that do not own what they point to.
void Noop(void*);

// A function object whose call does nothing: the deleter of maps that never free their objects.
struct CNoop {
    template <class... T> void operator()(T&&...) const noexcept {}
};

} // namespace UtilsCpp
