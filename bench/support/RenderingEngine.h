#pragma once
// The engine brought up for a benchmark that renders through it: the
// scripting, shader, settings, mesh and texture classes in place of their
// placeholders before the engine's classes register, the object model, and
// the pool of temporary render textures. Header-only: the programs that use
// it link those modules themselves.
#include "Runtime/Meshes/MeshRegistration.h"
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Settings/SettingsRegistration.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Textures/RenderBufferManager.h"
#include "Runtime/Textures/Texture2D.h"
#include "bench/support/ObjectModelEngine.h"

namespace orvex::bench
{
inline void StartRenderingEngine()
{
    RegisterScriptingClasses();
    RegisterShaderClasses();
    RegisterSettingsClasses();
    RegisterMeshClasses();
    RegisterTextureClasses();
    StartObjectModelEngine();
    CreateTempBufferManager();
}
}
