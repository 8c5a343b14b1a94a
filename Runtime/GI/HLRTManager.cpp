/*
 * Makes the kit's update manager and the systems that write their results straight into shared
 * atlas textures. CreateSystem hands the manager's current atlases to each new system; SetUpOutput
 * then gets the system its pixels there and a reference on the atlas set. Writes go between
 * BeginOutputWrite and EndOutputWrite, and CommitOutput passes the changed marks on to the set.
 */
#include "Runtime/GI/HLRTManager.h"

HLRTManager* HLRTManager::Create(const Enlighten::UpdateManagerProperties& properties)
{
    HLRTManager* manager = Enlighten::NewKitObject<HLRTManager>(properties);
    // A manager that cannot be made still ends the group it was to own.
    if (manager == nullptr && properties.m_ThreadGroup != nullptr)
        properties.m_ThreadGroup->Release();
    return manager;
}

Enlighten::BaseSystem* HLRTManager::CreateSystem(const Geo::GeoGuid& guid)
{
    // The atlases are fixed at construction, so a later SetAtlasTextures does not reach systems
    // that already exist.
    return Enlighten::NewKitObject<AtlasedSystem>(guid, m_Atlases);
}

AtlasedSystem::~AtlasedSystem()
{
    for (int i = 0; i < kOutputCount; ++i)
    {
        // One reference is given back per output that holds a pointer, matching the one
        // SetUpOutput relies on AcquireAtlasOutput to take for it.
        if (m_Set != nullptr && m_Outputs[i] != nullptr)
            m_Set->references.fetch_sub(1, std::memory_order_acq_rel);
        m_Outputs[i] = nullptr;
        m_Pitches[i] = 0;
        SetOutputChanged(i, false);
    }
}

void AtlasedSystem::SetUpOutput(int index)
{
    if (m_Atlases == nullptr || index < 0 || index >= kOutputCount)
        return;
    // Set up again: the earlier reference goes first.
    if (m_Outputs[index] != nullptr && m_Set != nullptr)
        m_Set->references.fetch_sub(1, std::memory_order_acq_rel);
    m_Outputs[index] = nullptr;
    m_Pitches[index] = m_Atlases->GetAtlasPitch(GetSystemHash());
    GIAtlasTextureSet* set = nullptr;
    m_Outputs[index] =
        m_Atlases->AcquireAtlasOutput(GetSystemHash(), set, index, GetAlbedoWidth(), GetAlbedoHeight());
    // One set serves all outputs of the system. When nothing is acquired the earlier set is kept,
    // since other outputs may still hold references to it.
    if (set != nullptr)
        m_Set = set;
}

uint8_t* AtlasedSystem::GetOutputPointer(int index) const
{
    return index >= 0 && index < kOutputCount ? m_Outputs[index] : nullptr;
}

int32_t AtlasedSystem::GetOutputPitch(int index) const
{
    return index >= 0 && index < kOutputCount ? m_Pitches[index] : 0;
}

void AtlasedSystem::BeginOutputWrite()
{
    // Remembers which set was locked, so that EndOutputWrite unlocks that same one even if m_Set
    // has been replaced in between. Without a set neither call touches a lock.
    m_WritingSet = m_Set;
    if (m_WritingSet != nullptr)
        m_WritingSet->pixels.lock();
}

void AtlasedSystem::EndOutputWrite()
{
    if (m_WritingSet != nullptr)
        m_WritingSet->pixels.unlock();
    m_WritingSet = nullptr;
}

void AtlasedSystem::CommitOutput()
{
    for (int i = 0; i < kOutputCount; ++i)
        if (IsOutputChanged(i))
        {
            SetOutputChanged(i, false);
            // Output 1 has a flag of its own, and all other outputs share flag 0. The release
            // store lets a reader that loads the flag with acquire also see the pixels written
            // before it.
            if (m_Set != nullptr)
                m_Set->changed[i == 1 ? 1 : 0].store(true, std::memory_order_release);
        }
}

Enlighten::UpdateManagerProperties MakeGIUpdateManagerProperties(Enlighten::IGpuTextureAllocator* allocator,
                                                                 Enlighten::IThreadGroup* group)
{
    Enlighten::UpdateManagerProperties properties;
    properties.m_GpuTextureAllocator = allocator;
    properties.m_IrradianceOutputFormat = 6;
    properties.m_CubemapOutputFormat = 6;
    properties.m_OutputFormatByteOrder = 1;
    properties.m_SolveType = 1;
    properties.m_DynamicObjectOutputFormat = 4;
    // The group goes along with the properties: once they are passed to HLRTManager::Create the
    // caller must not release it, even if that returns null.
    properties.m_ThreadGroup = group;
    properties.m_WorkerThreadAffinity = -1;
    return properties;
}
