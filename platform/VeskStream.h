// IVeskStream: an engine stream object as scripts hand it to the module: an
// engine object (IRoot first) that is an IZemStream (second base). The module
// converts the object it is given to its IZemStream base and reads through it.
#pragma once

#include "ZemStream.h"
#include "vesk.h"

struct IVeskStream : IRoot, IZemStream {};
