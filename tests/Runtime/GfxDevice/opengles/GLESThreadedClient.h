#pragma once
// The threaded client over an OpenGL ES device a test made: the worker takes
// the device as its real one (and the context with it) and destroys both
// with the client.
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/GfxDevice/opengles/GfxDeviceGLES.h"
#include "Runtime/GfxDevice/threaded/GfxDeviceClient.h"
#include "Runtime/GfxDevice/threaded/GfxDeviceWorker.h"
#include "tests/support/GLTestContext.h"

namespace orvex::test
{
namespace detail
{
inline GfxDevice*& HandedGLESDevice()
{
    static GfxDevice* handed = nullptr;
    return handed;
}
inline GfxDevice* TakeHandedGLESDevice(GfxDeviceRenderer)
{
    GfxDevice* device = HandedGLESDevice();
    HandedGLESDevice() = nullptr;
    return device;
}
} // namespace detail

// Null when the worker could not start (the device is then still the test's).
inline GfxDeviceClient* StartThreadedGLESClient(GfxDeviceGLES* device,
                                                uint32_t ringSize = GfxDeviceClient::kDefaultRingSize)
{
    GLESShellCalls calls;
    calls.makeMasterContextCurrent = [] { MakeTestGLContextCurrent(); };
    SetGLESShellCalls(calls);
    detail::HandedGLESDevice() = device;
    GfxDeviceWorker::SetDeviceFactory(&detail::TakeHandedGLESDevice);
    auto* client = ORVEX_NEW(GfxDeviceClient, kMemGfxDevice)(true, false, ringSize);
    const bool started = client->StartWorker(kGfxRendererOpenGLES3x, true, false);
    GfxDeviceWorker::SetDeviceFactory(nullptr);
    if (!started)
    {
        ORVEX_DELETE(client, kMemGfxDevice);
        return nullptr;
    }
    return client;
}

// Every command has run; the worker destroys the device (the caller's
// pointer is cleared) and the context is current on this thread again. A
// client that is the current device stops being it only once the worker is
// idle: the worker reads the current device too (a sub-program's release).
inline void StopThreadedGLESClient(GfxDeviceClient* client, GfxDeviceGLES*& device)
{
    client->FinishRendering();
    if (GetGfxDevicePtr() == client)
        SetGfxDevice(nullptr);
    ORVEX_DELETE(client, kMemGfxDevice);
    device = nullptr;
    MakeTestGLContextCurrent();
}
} // namespace orvex::test
