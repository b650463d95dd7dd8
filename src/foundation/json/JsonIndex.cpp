#include "foundation/json/JsonIndex.h"

#include "foundation/json/JsonVal.h"

namespace UtilsCpp {

void JsonIndex::setNew() {
    m_id = NEW_ID;
    m_index = "_new";
}

void JsonIndex::setId(uint64_t id) {
    m_index = JsonVal::getIndexFromId(id);
    m_id = id;
}

void JsonIndex::setIndex(const std::string& index) {
    // Convert first: a refused text throws before anything is changed.
    uint64_t id = JsonVal::getIdFromIndex(index);
    m_index = index;
    m_id = id;
}

} // namespace UtilsCpp
