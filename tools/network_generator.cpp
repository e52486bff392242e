#include "network_generator.h"
