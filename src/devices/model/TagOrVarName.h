// The key of a variable in a read or write request: its text and whether the text is the
// variable's name (otherwise its tag). A plain value.
#pragma once

#include <string>

namespace si {

struct TagOrVarName {
    std::string name;
    // True: `name` is a variable name; false: a tag.
    bool isVarName = true;
};

} // namespace si
