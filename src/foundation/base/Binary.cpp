#include "foundation/base/Binary.h"
