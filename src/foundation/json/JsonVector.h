// Collections of field-mapped records converted as a whole: JsonVector, a list of records
// written as a JSON array, and JsonStringMap, records under text keys written as a JSON object.
//
// Reading always empties the collection first and stops at the first faulty record, whose problem
// text passes through unchanged; the records read before it stay. A caller that must keep its
// previous contents reads into a fresh collection and swaps it in on success. An empty collection
// is written as JSON null, and null reads back as an empty collection.
#pragma once

#include "foundation/json/JsonFields.h"
#include "foundation/json/JsonVal.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace UtilsCpp {

template <typename T> class JsonVector : public JsonMap, public std::vector<std::shared_ptr<T>> {
public:
    std::string fromJsonVal(const std::shared_ptr<JsonVal>& value) override {
        this->clear();
        if (!value || value->m_type == JsonVal::TYPE_NULL)
            return {};
        if (value->m_type != JsonVal::TYPE_ARRAY)
            return "Not an array";
        for (const auto& item : value->m_items) {
            auto record = std::make_shared<T>();
            std::string problem = record->fromJsonVal(item);
            if (!problem.empty())
                return problem;
            this->push_back(std::move(record));
        }
        return {};
    }

    std::shared_ptr<JsonVal> toJsonVal() override {
        auto tree = std::make_shared<JsonVal>();
        for (const auto& record : *this)
            tree->addItem(record ? record->toJsonVal() : std::shared_ptr<JsonVal>());
        return tree;
    }
};

template <typename T> class JsonStringMap : public JsonMap, public std::map<std::string, std::shared_ptr<T>> {
public:
    std::string fromJsonVal(const std::shared_ptr<JsonVal>& value) override {
        this->clear();
        if (!value || value->m_type == JsonVal::TYPE_NULL)
            return {};
        if (value->m_type != JsonVal::TYPE_OBJECT)
            return "Not an object";
        for (const auto& [key, member] : value->m_attribs) {
            auto record = std::make_shared<T>();
            std::string problem = record->fromJsonVal(member);
            if (!problem.empty())
                return problem;
            this->emplace(key, std::move(record));
        }
        return {};
    }

    std::shared_ptr<JsonVal> toJsonVal() override {
        auto tree = std::make_shared<JsonVal>();
        for (const auto& [key, record] : *this)
            tree->setAttribObject(key, record ? record->toJsonVal() : std::shared_ptr<JsonVal>());
        return tree;
    }
};

} // namespace UtilsCpp
