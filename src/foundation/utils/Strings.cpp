#include "foundation/utils/Strings.h"
