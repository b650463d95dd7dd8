// The class templates by which page objects become web values over a JSON record `T` (a
// UtilsCpp::JsonFields record): readable ones that publish their record, writable ones that name
// an owner, and setting values that are their own owner and turn a browser's set request into a
// merged copy of their record handed to the page's `set`.
//
// WebSettingOwner is the forwarding owner through which a value or a table hands itself out as
// owner without holding a shared pointer to itself; its pointer is lent, so it is used only while
// the value it came from is held (as the model context's run does).
//
// Threads: requests arrive on the web server's pool threads, publications on whatever thread
// changes a value. The templates take no lock: a page guards its m_settings so that the copy a
// set request takes never overlaps a change of it.
#pragma once

#include "web/model/IfWebValue.h"

#include <memory>
#include <string>
#include <utility>

namespace jsonCtrl {

class WebSettingOwner : public IfWebValueOwner {
public:
    explicit WebSettingOwner(IfWebValueOwner* owner) : m_owner(owner) {}

    std::string eraseRequest(std::shared_ptr<IfWebValueWritable> value) override;
    std::string setRequest(std::shared_ptr<IfWebValueWritable> value, JsonPtr data) override;
    std::string actionRequest(JsonPtr result, std::string name, std::shared_ptr<IfWebValueWritable> value,
                              JsonPtr data) override;

private:
    IfWebValueOwner* m_owner; // not owned; null answers "error:not implemented"
};

template <class T> class WebSettingReadable : public virtual IfWebValueReadable {
public:
    T m_settings;
};

template <class T> class WebSettingWritable : public WebSettingReadable<T>, public virtual IfWebValueWritable {
public:
    explicit WebSettingWritable(std::shared_ptr<IfWebValueOwner> owner) : m_owner(std::move(owner)) {}

    bool isNew() override { return m_new; }
    void setNew() override { m_new = true; }
    std::shared_ptr<IfWebValueOwner> getOwner() override { return m_owner; }

protected:
    std::shared_ptr<IfWebValueOwner> m_owner;
    bool m_new = false;
};

// A setting value: its own owner through a forwarding owner made at construction.
template <class T> class WebSettingRw : public WebSettingWritable<T>, public IfWebValueOwner {
public:
    WebSettingRw() : WebSettingWritable<T>(nullptr) {
        this->m_owner = std::make_shared<WebSettingOwner>(static_cast<IfWebValueOwner*>(this));
    }

    // Merges the data into a copy of the record and hands the copy to `set`; a member the record
    // cannot take gives the reader's text and `set` is not called.
    std::string setRequest(std::shared_ptr<IfWebValueWritable>, JsonPtr data) override {
        T merged;
        merged.copyFrom(this->m_settings);
        std::string error = merged.fromJsonVal(data);
        if (!error.empty())
            return error;
        return set(&merged);
    }
    std::string actionRequest(JsonPtr result, std::string name, std::shared_ptr<IfWebValueWritable>,
                              JsonPtr data) override {
        return action(std::move(result), std::move(name), std::move(data));
    }
    std::string eraseRequest(std::shared_ptr<IfWebValueWritable>) override { return kNotImplemented; }

    // The page's named actions; may write its answer into `result`.
    virtual std::string action(JsonPtr result, std::string name, JsonPtr data) {
        (void)result;
        (void)name;
        (void)data;
        return kNotImplemented;
    }
    // The page's validation and application of the merged record: "" or its own error text.
    virtual std::string set(T* merged) {
        (void)merged;
        return kNotImplemented;
    }
};

template <class T> class WebObjectRo : public WebSettingReadable<T> {
public:
    explicit WebObjectRo(std::string path) : m_path(std::move(path)) {}
    std::string getPath() override { return m_path; }

private:
    std::string m_path;
};

template <class T> class WebObjectRw : public WebSettingRw<T> {
public:
    explicit WebObjectRw(std::string path) : m_path(std::move(path)) {}
    std::string getPath() override { return m_path; }

private:
    std::string m_path;
};

} // namespace jsonCtrl
