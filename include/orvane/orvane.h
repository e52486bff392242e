#pragma once
// The whole public face of the orvane library: load a network once from its three link files,
// then route over it as often as you like, from as many threads as you like (one Searcher
// each).

#include "orvane/expected.h"
#include "orvane/image.h"
#include "orvane/load_error.h"
#include "orvane/memory.h"
#include "orvane/network.h"
#include "orvane/node.h"
#include "orvane/os_error.h"
#include "orvane/query_pairs.h"
#include "orvane/reader_error.h"
#include "orvane/search.h"
#include "orvane/text.h"
#include "orvane/version.h"
