#include "gateway/Thread.h"
