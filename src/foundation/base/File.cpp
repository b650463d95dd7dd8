#include "foundation/base/File.h"
