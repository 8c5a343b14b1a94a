#pragma once

// The kit's services reach the lower areas through hooks those areas call:
// the telemetry logger's and uploader's state handlers (the base library's
// logger) and the device profile's sensor operations (the graph's provider).
// The kit's start-up installs them before any graph is built.
namespace VRIX
{
void InstallServiceHooks();
}
