#include "foundation/utils/Exceptions.h"
