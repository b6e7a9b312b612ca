// SPDX-License-Identifier: MIT
// The header as callers named it before it had a folder of its own in the
// include path: <uHigh.h>, which works beside <uhigh/uHigh.h>.
#include <uHigh.h>

static_assert(uhigh::record_size == 25, "<uHigh.h> is the library's header");
