#pragma once
// The built-in resources writer of the tools, under the tests' names.
#include "tools/PlayerData/BuiltinResourceFiles.h"

namespace orvex::test
{
using orvex::tools::BuiltinObject;
using orvex::tools::WriteBuiltinResourcesFile;
using orvex::tools::UseBuiltinResourcesFile;
using orvex::tools::StopUsingBuiltinResourcesFile;
}
