#pragma once
// The loopback HTTP server of the tools, under the tests' names.
#include "tools/LoopbackServer/LoopbackHttpServer.h"

namespace orvex::test
{
using orvex::tools::HttpRoute;
using orvex::tools::HttpRecordedRequest;
using orvex::tools::LoopbackHttpServer;
}
