#include "foundation/utils/Runnable.h"
