// The process-wide objects of the system (modules, stores, registries), each reached from
// anywhere by its class. A singleton class derives from its template instance:
//
//     class ConfigManager : public Singleton<ConfigManager, ConfigManager> { ... };
//     ConfigManager* manager = ConfigManager::getConcreteInstance();
//
// Singleton<T, Impl> creates one Impl (T itself or a class derived from it) on first use and
// hands out a plain pointer; SharedSingleton<T> creates one T and hands out shared pointers.
// Concurrent first calls build exactly one object; a constructor that throws publishes nothing,
// and the next call tries again. The accessors guard only creation and release: the objects
// protect their own state. The application shell releases the few singletons that are released
// at all, in its fixed order, after stopping them; the others live until the process ends.
#pragma once

#include "gateway/Mutex.h"

#include <atomic>
#include <memory>
#include <mutex>

template <class T, class Impl = T> class Singleton {
public:
    // After the first call this is one atomic read.
    static Impl* getConcreteInstance() {
        Impl* instance = _singleton.load();
        if (instance != nullptr)
            return instance;
        std::lock_guard<std::mutex> lock(_mutex); // a failed lock throws std::system_error
        instance = _singleton.load();
        if (instance == nullptr) {
            instance = new Impl(); // a throwing constructor frees the memory and publishes nothing
            _singleton.store(instance);
        }
        return instance;
    }

    // Destroys the object, if any; a later getConcreteInstance builds a new one. Must not run
    // while other threads still use the object.
    static void releaseInstance() {
        Impl* instance = nullptr;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            instance = _singleton.exchange(nullptr);
        }
        // Destroyed outside the lock: a destructor that reaches singletons cannot dead-lock here.
        delete instance;
    }

protected:
    Singleton() = default;
    ~Singleton() = default;

private:
    static inline constinit std::atomic<Impl*> _singleton{nullptr};
    static inline constinit std::mutex _mutex;
};

template <class T> class SharedSingleton {
public:
    static std::shared_ptr<T> getInstance() {
        LockScope scope(_mutex);
        if (!_singleton)
            _singleton = std::shared_ptr<T>(new T()); // the object apart from its control block
        return _singleton;
    }

    // Lets go of the process's reference: the object dies when the last holder lets go, and a
    // later getInstance builds a new, separate one.
    static void releaseInstance() {
        std::shared_ptr<T> released;
        {
            LockScope scope(_mutex);
            released.swap(_singleton);
        }
    }

protected:
    SharedSingleton() = default;
    ~SharedSingleton() = default;

private:
    static inline constinit std::shared_ptr<T> _singleton;
    static inline constinit Mutex _mutex{Mutex::MUTEX_TYPE_PLAIN};
};
