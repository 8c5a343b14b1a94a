#pragma once
// The engine the OpenGL ES render benchmarks draw with: the object model with
// the shader, settings, mesh and texture classes registered first, the
// temporary render-texture pool, the time manager and the camera registry,
// then the device over the tests' GL context at the given level.
#include <string>

#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/GfxDevice/opengles/GfxDeviceGLES.h"
#include "Runtime/Lighting/CameraRegistry.h"
#include "Runtime/Meshes/MeshRegistration.h"
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/Settings/SettingsRegistration.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Textures/RenderBufferManager.h"
#include "Runtime/Textures/Texture2D.h"
#include "bench/support/ObjectModelEngine.h"
#include "tests/support/GLTestContext.h"
#include "tests/support/LogCapture.h"

namespace orvex::bench
{
// Once per process; the classes replace their placeholders before the
// engine's classes register.
inline void StartGLRenderEngine()
{
    static const bool started = [] {
        RegisterScriptingClasses();
        RegisterShaderClasses();
        RegisterSettingsClasses();
        RegisterMeshClasses();
        RegisterTextureClasses();
        StartObjectModelEngine();
        CreateTempBufferManager();
        SetManagerInContext(kTimeManager, Object::Produce(TimeManager::kClassID, 0, kMemBaseObject, kCreateDefault));
        if (GetCameraRegistry() == nullptr)
            CreateCameraRegistry();
        return true;
    }();
    (void)started;
}

// The device made current (its identification lines kept off the figures),
// or null with the reason in error.
inline GfxDeviceGLES* StartGLRenderDevice(int level, std::string& error)
{
    StartGLRenderEngine();
    if (!orvex::test::MakeTestGLContextCurrent())
    {
        error = "no OpenGL ES context";
        return nullptr;
    }
    GfxDeviceGLES* device = nullptr;
    {
        orvex::test::LogCapture quiet;
        device = static_cast<GfxDeviceGLES*>(CreateGfxDeviceGLES(level));
    }
    if (device == nullptr)
    {
        error = "no OpenGL ES device";
        return nullptr;
    }
    SetGfxDevice(device);
    return device;
}
}
