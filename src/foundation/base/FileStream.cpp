#include "foundation/base/FileStream.h"
