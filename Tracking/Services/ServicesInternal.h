#pragma once

// Shared between the services' own sources.
namespace VRIX
{
void InstallTelemetryStateHandlers();
}
