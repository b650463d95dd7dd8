#include "gateway/Led.h"
