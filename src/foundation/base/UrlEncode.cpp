#include "foundation/base/UrlEncode.h"
