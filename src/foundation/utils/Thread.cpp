#include "foundation/utils/Thread.h"
