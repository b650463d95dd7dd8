// The lending of a configuration file's writable form: the file's changing operations live on
// one writable object, which is lent to one named borrower at a time so that two writers never
// interleave their copy, change, save and apply. Readers use the read-only form and are never
// held up by a lend.
//
// Ownership: the writable object is not owned here (it is usually the file object itself, built
// as its most derived class); the lender keeps it under key 0 for its whole life and never frees
// it. The lender must outlive every handle it gives out.
//
// Locking: the lender map's own mutex, held only for single attempts; a borrower waits with it
// released.
#pragma once

#include "foundation/base/Assert.h"
#include "foundation/utils/Cleaner.h"
#include "foundation/utils/Exceptions.h"
#include "foundation/utils/LenderMap.h"

#include <memory>
#include <string>
#include <utility>

namespace platform {

// The web text of a refused lend: the user is asked to retry, not told who holds the file.
inline constexpr const char* kConcurrentOperationWebMsg =
    "Failure because a concurrent operation is in progress. Try again...";

template <class W> class PreemptableConfigFile {
public:
    using Lender = UtilsCpp::LenderMap<int, W, UtilsCpp::CNoop>;
    using Handle = typename Lender::Handle;

    // Keeps the writable object under key 0. A null object: UtilsCpp::InvalidArgumentException.
    explicit PreemptableConfigFile(W* writable) { m_lender.Insert(kKey, typename Lender::ItemPtr(writable)); }
    virtual ~PreemptableConfigFile() = default;
    PreemptableConfigFile(const PreemptableConfigFile&) = delete;
    PreemptableConfigFile& operator=(const PreemptableConfigFile&) = delete;

    // Lends the writable object to `owner` (a name that says which operation borrows), waiting up
    // to `timeoutMs` for its return (0: one attempt). Dropping the handle gives it back. Still
    // lent at the end: UtilsCpp::TryAgainException naming both borrowers, whose web message asks
    // the user to try again.
    Handle preemptToChangeConfig(std::string&& owner, unsigned timeoutMs) {
        U_ASSERT(!owner.empty());
        try {
            return m_lender.Preempt(kKey, timeoutMs, std::move(owner));
        } catch (UtilsCpp::TryAgainException& e) {
            e.SetWebMsg("%s", kConcurrentOperationWebMsg);
            throw;
        }
    }

private:
    static constexpr int kKey = 0;
    Lender m_lender;
};

} // namespace platform
