// One entry of a display list of a fixed enumeration (device families, serial-port brands): the
// value with its code and label, as the web pages and REST endpoints show them. The two texts are
// views of constant tables and stay valid for the life of the program.
#pragma once

#include <string_view>

namespace UtilsCpp {

template <typename E> struct DisplayInfoForEnum {
    E value;
    std::string_view code;
    std::string_view label;
};

} // namespace UtilsCpp
