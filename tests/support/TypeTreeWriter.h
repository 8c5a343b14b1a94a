#pragma once
// The type-tree writer of the tools, under the tests' names.
#include "tools/PlayerData/TypeTreeWriter.h"

namespace orvex::test
{
using orvex::tools::AppendTypeTreeBlob;
using orvex::tools::AppendTypeTreeRecursive;
using orvex::tools::AppendTypeTree;
}
