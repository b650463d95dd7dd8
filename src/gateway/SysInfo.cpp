#include "gateway/SysInfo.h"
