#include "app/FwBase.h"
