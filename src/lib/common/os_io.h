#pragma once
// Errors the operating system reports are part of the public face.
#include "orvane/os_error.h"
