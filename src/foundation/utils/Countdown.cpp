#include "foundation/utils/Countdown.h"
