#include "foundation/utils/SerialPort.h"
