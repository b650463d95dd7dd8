#include "gateway/Mutex.h"
