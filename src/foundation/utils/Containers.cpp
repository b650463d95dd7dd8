#include "foundation/utils/Containers.h"
