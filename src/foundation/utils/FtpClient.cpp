#include "foundation/utils/FtpClient.h"
