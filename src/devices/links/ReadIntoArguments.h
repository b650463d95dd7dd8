// The arguments of a link's readInto, checked the same way by every link that reads in blocks.
#pragma once

#include <cstdint>

namespace Device {

// False when nothing is to be read (`needed` is 0). A null buffer, or a room smaller than what
// is needed, is reported through the assertion sink and refused with InvalidArgumentException.
bool ReadIntoWanted(const uint8_t* buffer, unsigned needed, unsigned room);

} // namespace Device
