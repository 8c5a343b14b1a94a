#pragma once
// A float as printf's "%f" writes it (the float widened to a double, six
// decimals, its exact binary value rounded half to even), without printf's
// arbitrary-precision path: a map package's description holds millions of
// them. Not finite, or 2^42 and beyond: through snprintf itself.
#include <cstddef>

namespace VRIX
{
// The characters (at most 63, no terminating zero) into out; their count.
size_t FormatFixed6(float value, char out[64]);
}
