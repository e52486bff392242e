// placeholder, filled in by its owner
#include "range_number.h"
