#pragma once
// UTF-8 well-formedness and decoding, shared by the argument check, the link-file reader and
// the quoted form of names; declared with the public text functions.
#include "orvane/text.h"
