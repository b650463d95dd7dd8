#include "foundation/base/Convert.h"
