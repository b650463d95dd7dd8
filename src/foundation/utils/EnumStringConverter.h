// The converter between an enumeration whose values run from 0 and a fixed list of texts (fewer
// than 20), the list being a static vector named by the template. No state of its own; the list
// must not change once in use.
#pragma once

#include "foundation/base/Assert.h"
#include "foundation/base/Status.h"
#include "foundation/utils/Convert.h"
#include "foundation/utils/StringToNum.h"
#include "foundation/utils/Strings.h"

#include <string>
#include <string_view>
#include <vector>

namespace UtilsCpp {

// Maps the enumeration value i to the i-th text of the list *Codes (fewer than 20 texts).
template <class E, const std::vector<std::string>* Codes> class PureListEnumStringConverter : public TypeConverter {
public:
    virtual ~PureListEnumStringConverter() = default;

    // The value's text; EmptyString for a value outside the list.
    const std::string& To(E value) const {
        const auto* codes = Codes;
        int nbCodes = CheckedCount();
        auto i = static_cast<long long>(value);
        if (i < 0 || i >= nbCodes)
            return EmptyString;
        return (*codes)[static_cast<size_t>(i)];
    }

    // The value whose text equals `str` exactly; when none does, the value equal to the list's
    // length and `err` (may be null) EWINVAL, else 0.
    E From(std::string_view str, int* err = nullptr) const {
        const auto* codes = Codes;
        int nbCodes = CheckedCount();
        for (int i = 0; i < nbCodes; ++i) {
            if ((*codes)[static_cast<size_t>(i)] == str) {
                if (err != nullptr)
                    *err = 0;
                return static_cast<E>(i);
            }
        }
        if (err != nullptr)
            *err = EWINVAL;
        return static_cast<E>(nbCodes);
    }

private:
    static int CheckedCount() {
        const auto* codes = Codes;
        U_ASSERT(IsNumberInRangeOf<int>(codes->size()));
        int nbCodes = static_cast<int>(codes->size());
        U_ASSERT(nbCodes >= 0 && nbCodes < 20);
        return nbCodes;
    }
};

} // namespace UtilsCpp
