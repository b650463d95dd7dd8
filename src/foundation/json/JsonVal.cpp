#include "foundation/json/JsonVal.h"
