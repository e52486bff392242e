// placeholder, filled in by its owner
#include "route_search.h"
