#include "foundation/base/FilePath.h"
