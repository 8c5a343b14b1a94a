// The particle module: its interface object, its frame hooks and the class
// registration.
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/BaseClasses/GlobalCallbacks.h"
#include "Runtime/BaseClasses/RuntimeModuleCallbacks.h"
#include "Runtime/Particles/ParticleSystem.h"
#include "Runtime/Particles/ParticleSystemRenderer.h"
#include "Runtime/Player/ModuleInterfaceRegistry.h"
#include "Runtime/Player/PlayerLoopCallbacks.h"

void RegisterClass_ParticleSystem();
void RegisterClass_ParticleSystemRenderer();

namespace
{
// What the rest of the engine reaches of the particles: the wait for the
// frame's jobs and the completion of the frame.
class ParticlesModule : public IParticleSystem
{
public:
    void SyncPendingUpdates() override { ParticleSystem::CompleteFrameUpdate(); }
};

ParticlesModule* g_ParticlesModule = nullptr;

// Outside the player loop, right before a scene's renderers are brought up
// to date.
void UpdateParticlesAfterSceneLoad()
{
    ParticleSystem::StartFrameUpdate();
    ParticleSystem::FinishFrameUpdate();
}

void InitializeParticlesModule()
{
    if (g_ParticlesModule != nullptr)
        return;
    g_ParticlesModule = new ParticlesModule();
    SetIParticleSystem(g_ParticlesModule);
    PlayerLoopCallbacks& slots = GetPlayerLoopCallbacks();
    slots.slots[kParticlesUpdateBegin] = &ParticleSystem::StartFrameUpdate;
    slots.slots[kParticlesUpdateEnd] = &ParticleSystem::FinishFrameUpdate;
    GetGlobalCallbacks().didLoadScene.Register(&UpdateParticlesAfterSceneLoad);
}

void CleanupParticlesModule()
{
    if (g_ParticlesModule == nullptr)
        return;
    // The hooks go with the module: nothing runs the particles after it.
    PlayerLoopCallbacks& slots = GetPlayerLoopCallbacks();
    if (slots.slots[kParticlesUpdateBegin] == &ParticleSystem::StartFrameUpdate)
        slots.slots[kParticlesUpdateBegin] = nullptr;
    if (slots.slots[kParticlesUpdateEnd] == &ParticleSystem::FinishFrameUpdate)
        slots.slots[kParticlesUpdateEnd] = nullptr;
    GetGlobalCallbacks().didLoadScene.Unregister(&UpdateParticlesAfterSceneLoad);
    if (GetIParticleSystem() == g_ParticlesModule)
        SetIParticleSystem(nullptr);
    delete g_ParticlesModule;
    g_ParticlesModule = nullptr;
}

void* ParticlesModulePass(void* value)
{
    return value;
}

void RegisterParticlesModuleCallbacks(RuntimeModuleCallbacks& callbacks)
{
    callbacks.Register(&InitializeParticlesModule, &ParticlesModulePass, &CleanupParticlesModule);
}
}

void RegisterParticleClasses()
{
    ReplacePlaceholderClass(ParticleSystem::kClassID, &RegisterClass_ParticleSystem);
    ReplacePlaceholderClass(ParticleSystemRenderer::kClassID, &RegisterClass_ParticleSystemRenderer);
    SetParticleSystemModuleRegistration(&RegisterParticlesModuleCallbacks);
}
