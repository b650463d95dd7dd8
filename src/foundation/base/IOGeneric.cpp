#include "foundation/base/IOGeneric.h"
