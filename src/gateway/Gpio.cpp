#include "gateway/Gpio.h"
