#pragma once
// The record of a failed request's size is part of the public face.
#include "orvane/memory.h"
