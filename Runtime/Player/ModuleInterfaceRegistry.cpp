/*
 * Keeps one untyped pointer per optional module in a shared array indexed by the entry enum, with
 * typed getters and setters over it. A setter overwrites its slot without freeing the previous
 * object, so ownership stays outside the registry.
 */
#include "Runtime/Player/ModuleInterfaceRegistry.h"

#include "Runtime/Dynamics/IPhysics.h"

namespace
{
// Zero from program load: every module absent until its initialiser runs.
void* g_ModuleInterfaces[kModuleInterfaceEntryCount];

// The cast is unchecked: T must be the very pointer type that was stored, or the address may be
// wrong for a class with several bases.
template<class T>
T* ModuleEntry(ModuleInterfaceEntry entry)
{
    return static_cast<T*>(g_ModuleInterfaces[entry]);
}
}

// One TYPE serves both functions, so a derived object is converted to TYPE* at the setter call,
// before it becomes void*.
#define ORVEX_MODULE_ENTRY(TYPE, GETTER, SETTER, ENTRY)                                \
    TYPE* GETTER() { return ModuleEntry<TYPE>(ENTRY); }                                \
    void SETTER(TYPE* module) { g_ModuleInterfaces[ENTRY] = module; }

ORVEX_MODULE_ENTRY(IAnimationStateNetworkProvider, GetIAnimationStateNetworkProvider,
                   SetIAnimationStateNetworkProvider, kAnimationStateNetworkProviderEntry)
ORVEX_MODULE_ENTRY(IAnimation, GetIAnimation, SetIAnimation, kAnimationEntry)
ORVEX_MODULE_ENTRY(IEnlighten, GetIEnlighten, SetIEnlighten, kEnlightenEntry)
ORVEX_MODULE_ENTRY(IPhysics2D, GetIPhysics2D, SetIPhysics2D, kPhysics2DEntry)
ORVEX_MODULE_ENTRY(IPhysics, GetIPhysics, SetIPhysics, kPhysicsEntry)
ORVEX_MODULE_ENTRY(TextRendering::ITextRendering, GetITextRendering, SetITextRendering, kTextRenderingEntry)
ORVEX_MODULE_ENTRY(IRaycast, GetIRaycast, SetIRaycast, kRaycastEntry)
ORVEX_MODULE_ENTRY(ITerrainManager, GetITerrainManager, SetITerrainManager, kTerrainManagerEntry)
ORVEX_MODULE_ENTRY(ITerrainPhysics, GetITerrainPhysics, SetITerrainPhysics, kTerrainPhysicsEntry)
ORVEX_MODULE_ENTRY(IAudio, GetIAudio, SetIAudio, kAudioEntry)
ORVEX_MODULE_ENTRY(IUmbra, GetIUmbra, SetIUmbra, kUmbraEntry)
ORVEX_MODULE_ENTRY(IParticleSystem, GetIParticleSystem, SetIParticleSystem, kParticleSystemEntry)
ORVEX_MODULE_ENTRY(IVRDevice, GetIVRDevice, SetIVRDevice, kVRDeviceEntry)

#undef ORVEX_MODULE_ENTRY

IOptionalModule2* GetOptionalModule2()
{
    // A declared but undefined class is enough here, since casting void* to a class pointer needs
    // no complete type.
    return ModuleEntry<IOptionalModule2>(kOptionalModule2Entry);
}

IFrameTimeGate* GetOptionalModule12()
{
    return ModuleEntry<IFrameTimeGate>(kFrameTimeGateEntry);
}
