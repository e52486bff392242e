#pragma once
// The quoted form of names is declared with the public text functions.
#include "orvane/text.h"
