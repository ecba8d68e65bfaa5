// The arity rule of script-callable methods. `total` arguments of which the
// last `optional` may be left out. On a mismatch sets the built-in TypeError:
//   too many: "Function expects 1 argument (%d optional)." (total 1) or
//             "Function expects %i arguments (%d optional)." with the
//             required count;
//   too few:  "Function expects 1 argument." (total 1) or
//             "Function expects %i arguments." with the total count.
#pragma once

#include "binding/PyCompat.h"

bool ArgumentCountCheck(PyObject* args, int total, int optional);
