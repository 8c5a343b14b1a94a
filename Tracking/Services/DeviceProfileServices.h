#pragma once

// The device profile's choices the services make for the graph's views
// (installed by InstallServiceHooks).
namespace VRIX
{
void InstallDeviceProfileServices();
// The platform's OS kind is read once per process; tests that answer
// another OS name make the next ask read it again.
void ForgetDeviceOsKind();
}
