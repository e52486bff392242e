#pragma once
// The library's value-or-error type lives with its public face.
#include "orvane/expected.h"
