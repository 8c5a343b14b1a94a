#pragma once
// The byte swap along type trees of the tools, under the tests' names.
#include "tools/PlayerData/TypeTreeByteSwap.h"

namespace orvex::test
{
using orvex::tools::SwapBytesAlongTypeTree;
using orvex::tools::SwappedAlongTypeTree;
}
