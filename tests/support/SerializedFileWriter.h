#pragma once
// The serialized-file writer of the tools, under the tests' names.
#include "tools/PlayerData/SerializedFileWriter.h"

namespace orvex::test
{
using orvex::tools::SerializedFileWriter;
using orvex::tools::DestroyWrittenObjects;
using orvex::tools::WriteBytesFile;
using orvex::tools::WriteContainer;
using orvex::tools::PreloadedManagerClassIDs;
using orvex::tools::WriteMainData;
}
