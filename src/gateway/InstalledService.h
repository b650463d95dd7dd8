// The process-wide slot of a service that one folder declares as an interface and a later folder
// implements: the application shell installs the implementation at start-up, tests install
// fakes, and until then callers get a stand-in that does nothing.
//
// One slot and one mutex per service type. `get` hands out a shared pointer, so an
// implementation replaced while a caller uses it lives until that caller lets go; the mutex is
// held only to copy or swap the pointer, never while the service runs.
#pragma once

#include "gateway/Mutex.h"

#include <memory>

template <class Service> class InstalledService {
public:
    // The installed implementation, or the one shared `Fallback` (made on first use) when none is.
    template <class Fallback> static std::shared_ptr<Service> get() {
        {
            LockScope lock(s_mutex);
            if (slot())
                return slot();
        }
        static const std::shared_ptr<Service> fallback = std::make_shared<Fallback>();
        return fallback;
    }

    // Installs `service` (null: back to the fallback); returns the one it replaces.
    static std::shared_ptr<Service> swap(std::shared_ptr<Service> service) {
        LockScope lock(s_mutex);
        slot().swap(service);
        return service;
    }

private:
    // Guarded by s_mutex.
    static std::shared_ptr<Service>& slot() {
        static std::shared_ptr<Service> installed;
        return installed;
    }
    static inline constinit Mutex s_mutex{Mutex::MUTEX_TYPE_PLAIN};
};
