/*
 * Gathers the start-up and shutdown callbacks of the optional modules in one shared table and runs
 * them. Modules built as separate libraries first hand in a registration function through the
 * setters, which keep it in a file-level pointer. RunModuleStaticInitialize then walks a fixed
 * array of wrappers that call those functions, and these fill the table's slots. The two Call
 * functions later run the slots in order. A setter called after that walk does not change the
 * table, because its registered flag stops a second walk.
 */
#include "Runtime/BaseClasses/RuntimeModuleCallbacks.h"

#include <cstring>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Camera/UmbraModule.h"
#include "Runtime/GfxDevice/VR/VRDevice.h"
#include "Runtime/Utilities/InitCleanup.h"

namespace
{
RuntimeModuleCallbacks* g_RuntimeModuleCallbacks = nullptr;

void FreeRuntimeModuleCallbacks(void*)
{
    if (g_RuntimeModuleCallbacks == nullptr)
        return;
    FreeWithLabel(g_RuntimeModuleCallbacks, kMemManager);
    // Clearing the pointer keeps a repeated cleanup from freeing the block twice, and lets
    // GetRuntimeModuleCallbacks build a new, empty table.
    g_RuntimeModuleCallbacks = nullptr;
}

// Created on demand, never by the init pass; freed by the cleanup pass.
InitCleanupRegistration g_RuntimeModuleCallbacksRegistration(nullptr, &FreeRuntimeModuleCallbacks, 0);

// Each module's registration: it stores its initialisation and shutdown
// callbacks. Modules that are not built yet register nothing.
void (*g_UIModuleRegistration)(RuntimeModuleCallbacks&) = nullptr;
// The array below needs a fixed address, while the pointer read here may be set at run time, up to
// the registration walk. The other pointer-based wrappers work the same way.
void RegisterModule_UI(RuntimeModuleCallbacks& callbacks)
{
    if (g_UIModuleRegistration != nullptr)
        g_UIModuleRegistration(callbacks);
}
// Called directly, with no pointer in between, so VR registers whatever the setters were given;
// occlusion culling does the same.
void RegisterModule_VR(RuntimeModuleCallbacks& callbacks)
{
    RegisterVRModule(callbacks);
}
// The VR module's second registration: its three callbacks do nothing.
void RegisterModule_VRSecond(RuntimeModuleCallbacks&) {}
void (*g_NavigationModuleRegistration)(RuntimeModuleCallbacks&) = nullptr;
void RegisterModule_Navigation(RuntimeModuleCallbacks& callbacks)
{
    if (g_NavigationModuleRegistration != nullptr)
        g_NavigationModuleRegistration(callbacks);
}
void (*g_AnimationModuleRegistration)(RuntimeModuleCallbacks&) = nullptr;
void RegisterModule_Animation(RuntimeModuleCallbacks& callbacks)
{
    if (g_AnimationModuleRegistration != nullptr)
        g_AnimationModuleRegistration(callbacks);
}
void (*g_AudioModuleRegistration)(RuntimeModuleCallbacks&) = nullptr;
void RegisterModule_Audio(RuntimeModuleCallbacks& callbacks)
{
    if (g_AudioModuleRegistration != nullptr)
        g_AudioModuleRegistration(callbacks);
}
void (*g_ParticleSystemModuleRegistration)(RuntimeModuleCallbacks&) = nullptr;
void RegisterModule_ParticleSystem(RuntimeModuleCallbacks& callbacks)
{
    if (g_ParticleSystemModuleRegistration != nullptr)
        g_ParticleSystemModuleRegistration(callbacks);
}
void (*g_LegacyParticlesModuleRegistration)(RuntimeModuleCallbacks&) = nullptr;
void RegisterModule_LegacyParticles(RuntimeModuleCallbacks& callbacks)
{
    if (g_LegacyParticlesModuleRegistration != nullptr)
        g_LegacyParticlesModuleRegistration(callbacks);
}
void (*g_PhysicsModuleRegistration)(RuntimeModuleCallbacks&) = nullptr;
void RegisterModule_Physics(RuntimeModuleCallbacks& callbacks)
{
    if (g_PhysicsModuleRegistration != nullptr)
        g_PhysicsModuleRegistration(callbacks);
}
void (*g_Physics2DModuleRegistration)(RuntimeModuleCallbacks&) = nullptr;
void RegisterModule_Physics2D(RuntimeModuleCallbacks& callbacks)
{
    if (g_Physics2DModuleRegistration != nullptr)
        g_Physics2DModuleRegistration(callbacks);
}
void (*g_TerrainModuleRegistration)(RuntimeModuleCallbacks&) = nullptr;
void RegisterModule_Terrain(RuntimeModuleCallbacks& callbacks)
{
    if (g_TerrainModuleRegistration != nullptr)
        g_TerrainModuleRegistration(callbacks);
}
void (*g_TerrainPhysicsModuleRegistration)(RuntimeModuleCallbacks&) = nullptr;
void RegisterModule_TerrainPhysics(RuntimeModuleCallbacks& callbacks)
{
    if (g_TerrainPhysicsModuleRegistration != nullptr)
        g_TerrainPhysicsModuleRegistration(callbacks);
}
void (*g_TextRenderingModuleRegistration)(RuntimeModuleCallbacks&) = nullptr;
void RegisterModule_TextRendering(RuntimeModuleCallbacks& callbacks)
{
    if (g_TextRenderingModuleRegistration != nullptr)
        g_TextRenderingModuleRegistration(callbacks);
}
void RegisterModule_OcclusionCulling(RuntimeModuleCallbacks& callbacks)
{
    RegisterUmbraModule(callbacks);
}

typedef void (*ModuleRegistration)(RuntimeModuleCallbacks&);
// The order of this array decides the order in which slots fill, and so the order of the
// callbacks. If the UI and audio registrations each call Register once, UI comes before audio at
// start-up and at shutdown too, since the shutdown list is not walked in reverse.
const ModuleRegistration kModuleRegistrations[] = {
    &RegisterModule_UI,        &RegisterModule_VR,          &RegisterModule_Navigation,
    &RegisterModule_Animation, &RegisterModule_Audio,       &RegisterModule_ParticleSystem,
    &RegisterModule_LegacyParticles, &RegisterModule_Physics, &RegisterModule_Physics2D,
    &RegisterModule_Terrain,   &RegisterModule_TerrainPhysics, &RegisterModule_TextRendering,
    &RegisterModule_OcclusionCulling, &RegisterModule_VRSecond,
};
}

// Each list is searched on its own, so the two callbacks of one call need not share an index. A
// null callback leaves its slot empty for the next registration: on an empty table, (A, null)
// followed by (B, C) gives initialize[0] = A, initialize[1] = B, but shutdown[0] = C.
void RuntimeModuleCallbacks::Register(RuntimeModuleCallback initializeCallback, RuntimeModuleCallback shutdownCallback)
{
    for (RuntimeModuleCallback& slot : initialize)
        if (slot == nullptr)
        {
            slot = initializeCallback;
            // Without this break the callback would fill every remaining empty slot and run once
            // for each.
            break;
        }
    for (RuntimeModuleCallback& slot : shutdown)
        if (slot == nullptr)
        {
            slot = shutdownCallback;
            break;
        }
}

void RuntimeModuleCallbacks::Register(RuntimeModuleCallback initializeCallback, RuntimeModulePassCallback passCallback,
                                      RuntimeModuleCallback shutdownCallback)
{
    // Reuses the two-callback form for the outer lists. The pass list then fills separately, so
    // its indexes count only the registrations that supplied a pass callback.
    Register(initializeCallback, shutdownCallback);
    for (RuntimeModulePassCallback& slot : pass)
        if (slot == nullptr)
        {
            slot = passCallback;
            break;
        }
}

// Only stores the pointer; the function runs later, inside RunModuleStaticInitialize. A second
// call before then replaces the first, and null withdraws the module. The setters below follow the
// same rule.
void SetUIModuleRegistration(void (*registration)(RuntimeModuleCallbacks&))
{
    g_UIModuleRegistration = registration;
}

void SetTextRenderingModuleRegistration(void (*registration)(RuntimeModuleCallbacks&))
{
    g_TextRenderingModuleRegistration = registration;
}

void SetParticleSystemModuleRegistration(void (*registration)(RuntimeModuleCallbacks&))
{
    g_ParticleSystemModuleRegistration = registration;
}

void SetLegacyParticlesModuleRegistration(void (*registration)(RuntimeModuleCallbacks&))
{
    g_LegacyParticlesModuleRegistration = registration;
}

void SetPhysics2DModuleRegistration(void (*registration)(RuntimeModuleCallbacks&))
{
    g_Physics2DModuleRegistration = registration;
}

void SetTerrainPhysicsModuleRegistration(void (*registration)(RuntimeModuleCallbacks&))
{
    g_TerrainPhysicsModuleRegistration = registration;
}

void SetTerrainModuleRegistration(void (*registration)(RuntimeModuleCallbacks&))
{
    g_TerrainModuleRegistration = registration;
}

void SetPhysicsModuleRegistration(void (*registration)(RuntimeModuleCallbacks&))
{
    g_PhysicsModuleRegistration = registration;
}

void SetAudioModuleRegistration(void (*registration)(RuntimeModuleCallbacks&))
{
    g_AudioModuleRegistration = registration;
}

void SetNavigationModuleRegistration(void (*registration)(RuntimeModuleCallbacks&))
{
    g_NavigationModuleRegistration = registration;
}

void SetAnimationModuleRegistration(void (*registration)(RuntimeModuleCallbacks&))
{
    g_AnimationModuleRegistration = registration;
}

RuntimeModuleCallbacks& GetRuntimeModuleCallbacks()
{
    if (g_RuntimeModuleCallbacks == nullptr)
    {
        // The label must match the one FreeRuntimeModuleCallbacks passes when it frees the block.
        void* memory = AllocateWithLabel(sizeof(RuntimeModuleCallbacks), 16, kMemManager, kAllocateOptionNone, "",
                                         __LINE__);
        // No constructor runs on this memory. The zero bytes are what make every slot null and
        // registered false, the empty state that Register and RunModuleStaticInitialize depend on.
        std::memset(memory, 0, sizeof(RuntimeModuleCallbacks));
        g_RuntimeModuleCallbacks = static_cast<RuntimeModuleCallbacks*>(memory);
    }
    return *g_RuntimeModuleCallbacks;
}

void RunModuleStaticInitialize(RuntimeModuleCallbacks& callbacks)
{
    // A second walk would append the same callbacks to the next free slots, and each would then
    // run twice.
    if (callbacks.registered)
        return;
    for (ModuleRegistration registration : kModuleRegistrations)
        registration(callbacks);
    // Comes after the walk, so an init callback already finds the modules' slots filled.
    RunInitCallbacks();
    callbacks.registered = true;
}

void CallRuntimeModuleInitializeCallbacks(RuntimeModuleCallbacks& callbacks)
{
    // Scans the whole list and skips null slots, so unused ones cost only a test.
    for (RuntimeModuleCallback callback : callbacks.initialize)
        if (callback != nullptr)
            callback();
}

void CallRuntimeModuleShutdownCallbacks(RuntimeModuleCallbacks& callbacks)
{
    for (RuntimeModuleCallback callback : callbacks.shutdown)
        if (callback != nullptr)
            callback();
}
