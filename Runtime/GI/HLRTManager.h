#pragma once
#include "Platform/Enlighten/EnlightenUpdateManager.h"
#include "Runtime/GI/GIAtlasTextures.h"

// The runtime's update manager: the kit's, except that the systems it makes
// are the engine's atlased systems (whose output goes into shared atlas
// textures).

// A radiosity system of the engine: its outputs are its rectangle of its
// atlas's shared textures (none without atlases, or when the mapping does
// not place it). Its GUID is its input system hash.
class AtlasedSystem : public Enlighten::CpuSystem
{
public:
    AtlasedSystem(const Geo::GeoGuid& guid, GIAtlasTextures* atlases) : CpuSystem(guid), m_Atlases(atlases) {}
    // Every output's reference to the set let go.
    ~AtlasedSystem() override;
    void SetUpOutput(int index) override;
    uint8_t* GetOutputPointer(int index) const override;
    int32_t GetOutputPitch(int index) const override;
    // The atlas set's pixel lock, over the update's writes.
    void BeginOutputWrite() override;
    void EndOutputWrite() override;
    // The outputs marked changed mark their atlas textures changed.
    void CommitOutput() override;
    GIAtlasTextureSet* GetAtlasSet() const { return m_Set; }
    Hash128 GetSystemHash() const { return Hash128(GetGuid().first, GetGuid().second); }

private:
    GIAtlasTextures* m_Atlases;
    GIAtlasTextureSet* m_Set = nullptr;
    GIAtlasTextureSet* m_WritingSet = nullptr;  // the set locked by BeginOutputWrite (its worker's)
    uint8_t* m_Outputs[kOutputCount] = {};
    int32_t m_Pitches[kOutputCount] = {};
};

class HLRTManager : public Enlighten::MultithreadCpuUpdateManager
{
public:
    // Through the kit's memory hook; null when it gives nothing. The kit
    // owns properties.m_ThreadGroup from here.
    static HLRTManager* Create(const Enlighten::UpdateManagerProperties& properties);
    using MultithreadCpuUpdateManager::MultithreadCpuUpdateManager;
    // An AtlasedSystem from the memory hook, or null.
    Enlighten::BaseSystem* CreateSystem(const Geo::GeoGuid& guid) override;
    // The atlases the systems made from here on write into (null: none).
    void SetAtlasTextures(GIAtlasTextures* atlases) { m_Atlases = atlases; }

private:
    GIAtlasTextures* m_Atlases = nullptr;
};

// The properties the runtime creates its manager with: the texture
// allocator, output formats 6 (cube maps then ask for texture format 3),
// byte order 1, solve type 1, dynamic-object format 4, the thread group, no
// limiter or thread-creation command, any processor.
Enlighten::UpdateManagerProperties MakeGIUpdateManagerProperties(Enlighten::IGpuTextureAllocator* allocator,
                                                                 Enlighten::IThreadGroup* group);
