#include "foundation/utils/Mutex.h"
