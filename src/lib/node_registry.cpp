// placeholder, filled in by its owner
#include "node_registry.h"
