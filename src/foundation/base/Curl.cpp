#include "foundation/base/Curl.h"
