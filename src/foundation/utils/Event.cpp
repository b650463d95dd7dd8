#include "foundation/utils/Event.h"
