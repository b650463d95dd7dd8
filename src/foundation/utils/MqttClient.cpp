#include "foundation/utils/MqttClient.h"
