#include "app/FwBase.h"

#include <gtest/gtest.h>
