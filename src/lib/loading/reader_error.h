#pragma once
// The reader's errors are part of the public face.
#include "orvane/reader_error.h"
