#include "foundation/utils/MsgQueue.h"
