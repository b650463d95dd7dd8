#include "foundation/base/Mutex.h"
