#pragma once
#include <cstdint>

#include "Runtime/Math/Color.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Utilities/dynamic_array.h"

// One halo: a disc drawn around a point.
struct HaloEntry
{
    Vector3f position = Vector3f::zero;
    ColorRGBA32 color = ColorRGBA32(0, 0, 0, 255);
    float size = 1.0f;
    int32_t handle = 0;
    uint32_t layerMask = 1;
};

// The table of every halo of the scene, kept by handle (0 is never a handle).
// Lights and halo components keep their entries here; the halo renderer
// draws them. Main thread.
class HaloManager
{
public:
    // 1 for the first entry, else one past the last entry's handle.
    int AddHalo();
    // Nothing when no entry has the handle.
    void UpdateHalo(int handle, ColorRGBA32 color, uint32_t layerMask, const Vector3f& position, float size);
    // Removes the entry, keeping the others' order; nothing when none matches.
    void DeleteHalo(int handle);

    const HaloEntry* FindHalo(int handle) const;
    size_t GetHaloCount() const { return m_Halos.size(); }

private:
    dynamic_array<HaloEntry> m_Halos{kMemRenderer};
};

// The scene's halo manager, or null when there is none.
HaloManager* GetHaloManagerPtr();
