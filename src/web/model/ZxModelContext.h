// The JSON web context "model", in which the pages register their values.
#pragma once

#include "gateway/Singleton.h"

namespace jsonCtrl {

class ZxModelContext : public Singleton<ZxModelContext> {};

} // namespace jsonCtrl
