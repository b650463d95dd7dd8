#include "devices/links/ByteArray.h"

#include "foundation/base/Assert.h"
#include "foundation/utils/Exceptions.h"

#include <cstring>
#include <new>

ByteArray::ByteArray(int size) {
    U_ASSERT(size >= 0);
    m_size = size < 0 ? 0 : size;
    m_data = new uint8_t[m_size > 0 ? m_size : 1]();
}

ByteArray::ByteArray(const uint8_t* data, unsigned size) {
    m_size = static_cast<int32_t>(size);
    U_ASSERT(m_size > 0);
    U_ASSERT(data != nullptr);
    if (m_size <= 0 || data == nullptr)
        m_size = 0;
    m_data = new (std::nothrow) uint8_t[m_size > 0 ? m_size : 1]();
    if (m_data == nullptr)
        throw UtilsCpp::NoMemException(UtilsCpp::GetStdExceptionMsg("ByteArray", __FILE__, __LINE__));
    if (m_size > 0)
        std::memcpy(m_data, data, static_cast<size_t>(m_size));
}

ByteArray::~ByteArray() {
    delete[] m_data;
}
