// The base of the system pages that are setting values: a WebSettingRw whose record is guarded by
// one mutex of the page, held while a set request copies the record and while the page changes
// and publishes it, so that a request on a pool thread never reads a record half written by a
// settings thread. The page's `set` runs without the mutex (it may store settings whose listeners
// come back to the page).
//
// Locking: the page mutex, then the model context's lock inside `publish`; nothing else is taken
// under it.
#pragma once

#include "gateway/Mutex.h"
#include "web/model/WebSetting.h"

#include <memory>
#include <string>
#include <utility>

namespace Pages {

template <class T> class GuardedSettingRw : public jsonCtrl::WebSettingRw<T> {
public:
    // A page whose path is fixed by the derived class, or a given one.
    GuardedSettingRw() = default;
    explicit GuardedSettingRw(std::string path) : m_path(std::move(path)) {}

    std::string getPath() override { return m_path; }

    // As the framework's, with the copy of the record taken under the page mutex.
    std::string setRequest(std::shared_ptr<jsonCtrl::IfWebValueWritable>, jsonCtrl::JsonPtr data) override {
        T merged;
        {
            LockScope lock(m_mutex);
            merged.copyFrom(this->m_settings);
        }
        std::string error = merged.fromJsonVal(data);
        if (!error.empty())
            return error;
        return this->set(&merged);
    }

protected:
    // Publishes the record as it stands.
    void publish() {
        LockScope lock(m_mutex);
        this->updated(&this->m_settings);
    }

    Mutex m_mutex{Mutex::MUTEX_TYPE_PLAIN};

private:
    std::string m_path;
};

} // namespace Pages
