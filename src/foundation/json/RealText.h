// The text the JSON writer gives a real, for the other writers of values (dataset lines, transfer
// files) that must read back the same number: "%.6g" when that reads back as the same double,
// otherwise the fewest more significant digits (at most 17) that do. Nothing locks or throws.
#pragma once

#include <cstddef>

namespace UtilsCpp {

// Writes the text of a finite x into buf (40 bytes always hold it) and returns its length; a
// non-finite x has no such text (the JSON writer puts null in its place).
size_t RealText(double x, char* buf, size_t size);

} // namespace UtilsCpp
