#include "foundation/base/Time.h"
