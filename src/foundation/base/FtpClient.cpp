#include "foundation/base/FtpClient.h"
