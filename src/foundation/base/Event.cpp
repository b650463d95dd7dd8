#include "foundation/base/Event.h"
