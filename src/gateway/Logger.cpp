#include "gateway/Logger.h"
