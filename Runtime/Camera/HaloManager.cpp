#include "Runtime/Camera/HaloManager.h"

int HaloManager::AddHalo()
{
    HaloEntry entry;
    entry.handle = m_Halos.empty() ? 1 : m_Halos.back().handle + 1;
    // A handle that wrapped would read as "none" or collide with live ones.
    if (entry.handle <= 0)
        return 0;
    m_Halos.push_back(entry);
    return entry.handle;
}

void HaloManager::UpdateHalo(int handle, ColorRGBA32 color, uint32_t layerMask, const Vector3f& position, float size)
{
    for (HaloEntry& entry : m_Halos)
        if (entry.handle == handle)
        {
            entry.position = position;
            entry.color = color;
            entry.size = size;
            entry.layerMask = layerMask;
            return;
        }
}

void HaloManager::DeleteHalo(int handle)
{
    for (size_t i = 0; i < m_Halos.size(); ++i)
        if (m_Halos[i].handle == handle)
        {
            m_Halos.erase(m_Halos.begin() + i);
            return;
        }
}

const HaloEntry* HaloManager::FindHalo(int handle) const
{
    for (const HaloEntry& entry : m_Halos)
        if (entry.handle == handle)
            return &entry;
    return nullptr;
}

HaloManager* GetHaloManagerPtr()
{
    // One scene at a time until scenes keep their own managers.
    static HaloManager manager;
    return &manager;
}
