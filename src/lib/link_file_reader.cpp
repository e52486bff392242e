// placeholder, filled in by its owner
#include "link_file_reader.h"
