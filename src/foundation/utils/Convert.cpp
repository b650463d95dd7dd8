#include "foundation/utils/Convert.h"
