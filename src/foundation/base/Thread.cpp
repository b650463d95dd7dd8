#include "foundation/base/Thread.h"
