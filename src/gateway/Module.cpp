#include "gateway/Module.h"
