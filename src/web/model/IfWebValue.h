// The web value interfaces: what every object shown in the web pages is to the model context.
//
// A readable value has a dotted path and publishes its state (the compact JSON text of its
// record) to the model context whenever it changes; a writable value also names the owner that
// answers the browsers' set, erase and action requests on it. Owners answer with a text: empty
// for success, otherwise the error the browser receives unchanged; the framework's own texts
// begin with "error:".
//
// IfWebValueReadable is always a virtual base, so a value reached through several templates has
// one of it. Publication and registration reach the process-wide model context (created on first
// use); they take its lock, so a caller must not hold a lock the context's callers take after it
// (a table's mutex may be held: tables lock before the context, never after).
#pragma once

#include <memory>
#include <string>

namespace UtilsCpp {
class JsonMap;
class JsonVal;
} // namespace UtilsCpp

namespace jsonCtrl {

using JsonPtr = std::shared_ptr<UtilsCpp::JsonVal>;

class IfWebValueOwner;

// The answer of every request no one implements.
inline constexpr const char* kNotImplemented = "error:not implemented";
// The text a deleted value has in place of its JSON.
inline constexpr const char* kDeletedMark = "##deleted##";

class IfWebValueReadable {
public:
    virtual ~IfWebValueReadable() = default;
    virtual std::string getPath() = 0;
    // True only for a table's template row ("_new").
    virtual bool isNew() { return false; }
    // Publishes the record's compact JSON text as the value's state.
    virtual void updated(UtilsCpp::JsonMap* record);
    // Publishes a ready JSON text as the value's state.
    virtual void updated(std::string text);
    // Marks the value's path deleted; the value stays registered.
    virtual void deleted();
};

class IfWebValueWritable : public virtual IfWebValueReadable {
public:
    virtual std::shared_ptr<IfWebValueOwner> getOwner() = 0;
    virtual void setNew() = 0;
};

class IfWebValueOwner {
public:
    virtual ~IfWebValueOwner() = default;
    virtual std::string eraseRequest(std::shared_ptr<IfWebValueWritable> value);
    virtual std::string setRequest(std::shared_ptr<IfWebValueWritable> value, JsonPtr data);
    // `result` is the reply object, into which the action may write its answer.
    virtual std::string actionRequest(JsonPtr result, std::string name, std::shared_ptr<IfWebValueWritable> value,
                                      JsonPtr data);

    // The model context's registration of a value under its path (an entry of the same path is
    // replaced), and its removal, which publishes the deletion mark.
    static void registerWebValue(std::shared_ptr<IfWebValueWritable> value);
    static void unRegisterWebValue(std::shared_ptr<IfWebValueWritable> value);
};

} // namespace jsonCtrl
