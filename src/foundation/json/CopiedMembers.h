// Members that a record owns alone, so that the compiler's copy of the record copies what they
// point to: a JSON node (JsonValCopied) and a list of records (JsonVectorOfCopies). Without them
// two copies of a record would share the node or the records, and a change made through one copy
// (a settings record being edited, a template's variables) would show in the other.
//
// Both are bound as what they derive from (the std::shared_ptr<JsonVal> of FIELD_OBJECT and
// FIELD_ARRAY, the JsonMap of FIELD_MAP), so reading and writing JSON are unchanged. Moving keeps
// the same node or records. No lock: a record is copied by the thread that holds it.
#pragma once

#include "foundation/json/JsonVal.h"
#include "foundation/json/JsonVector.h"

#include <memory>
#include <type_traits>
#include <utility>

namespace UtilsCpp {

class JsonValCopied : public std::shared_ptr<JsonVal> {
public:
    JsonValCopied() = default;
    // Takes the node itself (no copy): the record becomes its one holder.
    JsonValCopied(std::shared_ptr<JsonVal> node) : std::shared_ptr<JsonVal>(std::move(node)) {}
    // A new node, a deep copy of the other's; empty when the other is.
    JsonValCopied(const JsonValCopied& other) : std::shared_ptr<JsonVal>(copyOf(other)) {}
    JsonValCopied& operator=(const JsonValCopied& other) {
        if (this != &other)
            std::shared_ptr<JsonVal>::operator=(copyOf(other));
        return *this;
    }
    JsonValCopied(JsonValCopied&&) noexcept = default;
    JsonValCopied& operator=(JsonValCopied&&) noexcept = default;
    JsonValCopied& operator=(std::shared_ptr<JsonVal> node) {
        std::shared_ptr<JsonVal>::operator=(std::move(node));
        return *this;
    }

    // The address to bind (FIELD_OBJECT or FIELD_ARRAY).
    std::shared_ptr<JsonVal>* node() { return this; }

private:
    static std::shared_ptr<JsonVal> copyOf(const std::shared_ptr<JsonVal>& node) {
        if (!node)
            return nullptr;
        auto copy = std::make_shared<JsonVal>();
        copy->copyFrom(*node);
        return copy;
    }
};

// A list of records whose copy holds a copy of each record (an empty slot stays empty). The
// records are CopiedRecords, so that each copy is bound to its own members.
template <typename T> class JsonVectorOfCopies : public JsonVector<T> {
    static_assert(std::is_same_v<typename T::CopiesBindingsOf, T>, "the records' copies must carry their bindings");

public:
    JsonVectorOfCopies() = default;
    JsonVectorOfCopies(const JsonVectorOfCopies& other) : JsonVector<T>() { takeCopiesOf(other); }
    JsonVectorOfCopies& operator=(const JsonVectorOfCopies& other) {
        if (this != &other) {
            this->clear();
            takeCopiesOf(other);
        }
        return *this;
    }
    JsonVectorOfCopies(JsonVectorOfCopies&&) noexcept = default;
    JsonVectorOfCopies& operator=(JsonVectorOfCopies&&) noexcept = default;
    ~JsonVectorOfCopies() override = default;

private:
    void takeCopiesOf(const JsonVectorOfCopies& other) {
        this->reserve(other.size());
        for (const auto& record : other)
            this->push_back(record ? std::make_shared<T>(*record) : nullptr);
    }
};

} // namespace UtilsCpp
