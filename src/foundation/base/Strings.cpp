#include "foundation/base/Strings.h"
