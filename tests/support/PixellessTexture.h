#pragma once
// The demo's pixel-less texture, under the tests' names.
#include "tools/Demo/PixellessTexture.h"

namespace orvex::test
{
using orvex::tools::PixellessTexture;
}
