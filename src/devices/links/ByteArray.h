// A sized byte buffer owned by the array, passed between link and protocol layers by shared
// pointer; callers read and fill the storage in place. The storage pointer is never null.
// No lock: one user at a time.
#pragma once

#include <cstdint>

class ByteArray {
public:
    // Zero-filled; a negative size is asserted ("size >= 0") and gives an empty array.
    explicit ByteArray(int size);
    // A copy of the bytes; preconditions "m_size > 0" and "data != nullptr" (asserted; a broken one
    // gives an empty array). No storage: UtilsCpp::NoMemException.
    ByteArray(const uint8_t* data, unsigned size);
    ~ByteArray();
    ByteArray(const ByteArray&) = delete;
    ByteArray& operator=(const ByteArray&) = delete;

    int getSize() const { return m_size; }
    uint8_t* getData() const { return m_data; }

private:
    uint8_t* m_data = nullptr;
    int32_t m_size = 0;
};
