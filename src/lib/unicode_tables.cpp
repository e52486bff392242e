// placeholder, filled in by its owner
#include "unicode_tables.h"
