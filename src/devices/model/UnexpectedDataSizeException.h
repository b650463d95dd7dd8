// A buffer of a size other than the one its kind needs: code 30050, tag "[MalformedDataException]",
// message "<expected> bytes expected but <provided> bytes provided".
#pragma once

#include "foundation/utils/Exceptions.h"

#include <cstddef>
#include <string>

namespace si {

class UnexpectedDataSizeException : public UtilsCpp::MalformedDataException {
public:
    UnexpectedDataSizeException(size_t expected, size_t provided)
        : UtilsCpp::MalformedDataException(std::to_string(expected) + " bytes expected but " +
                                               std::to_string(provided) + " bytes provided",
                                           30050, "[MalformedDataException]") {}
};

} // namespace si
