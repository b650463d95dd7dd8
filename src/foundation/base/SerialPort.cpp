#include "foundation/base/SerialPort.h"
