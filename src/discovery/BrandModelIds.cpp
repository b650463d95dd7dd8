#include "discovery/BrandTemplates.h"

#include "foundation/base/Assert.h"
#include "foundation/utils/Containers.h"

namespace Scan {

namespace {

// A copy of the list, which must hold no identifier twice.
std::vector<uint32_t> checkedCopy(const std::vector<uint32_t>& ids) {
    std::vector<uint32_t> tmp = ids;
    U_ASSERT(UtilsCpp::Normalize(tmp) == 0);
    return ids;
}

} // namespace

std::vector<uint32_t> getModelIdsForHuaweiV2() {
    // The earlier register map's model designations 16 to 41, 43, 44 and 60.
    static const std::vector<uint32_t> s_ids{
        16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30,
        31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 43, 44, 60,
    };
    return checkedCopy(s_ids);
}

std::vector<uint32_t> getModelIdsForHuaweiV4() {
    // The fourth-generation map, in the maker's table order (only membership matters).
    static const std::vector<uint32_t> s_ids{
        305, 338, 304, 310, 311, 334, 339, 410, 424, 303, 45,  46,  48,  50,  51,  53,  55,  56,  59,
        70,  71,  72,  73,  74,  75,  76,  78,  79,  81,  82,  101, 102, 103, 104, 105, 106, 108, 109,
        110, 141, 142, 143, 144, 145, 300, 301, 302, 306, 307, 308, 309, 312, 313, 315, 316, 318, 319,
        321, 322, 324, 325, 330, 331, 332, 333, 335, 336, 337, 340, 341, 342, 400, 401, 402, 403, 404,
        405, 406, 407, 408, 411, 412, 413, 414, 415, 416, 417, 418, 419, 420, 421, 422, 423, 425, 426,
        427, 428, 429, 430, 431, 432, 433, 434, 435, 436, 437, 438, 439, 441, 442, 443, 444, 445, 446,
        447, 448, 449, 450, 451, 452, 453, 454, 457, 458, 459, 460, 461, 462, 463, 111, 112, 113, 146,
    };
    return checkedCopy(s_ids);
}

std::vector<uint32_t> getModelIdsForCefem() {
    // "15K HF" 1, "12K HF" 2, "10K HF" 3, "9K HF" 28, "18K HF" 29, "18KVA TL" 30, "20KVA TL" 31,
    // "25KVA TL" 32, "30KVA TL" 33, "33KVA TL" 34, "36KVA TL" 35.
    static const std::vector<uint32_t> s_ids{1, 2, 3, 28, 29, 30, 31, 32, 33, 34, 35};
    return checkedCopy(s_ids);
}

} // namespace Scan
