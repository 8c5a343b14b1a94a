#pragma once
#include <cstdint>

#include "Runtime/Math/Color.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Utilities/dynamic_array.h"

class Object;
typedef int32_t InstanceID;

// One lens flare: where it stands (a world point, or a direction for a flare
// infinitely far away) and how it is drawn.
struct FlareEntry
{
    ColorRGBAf color = ColorRGBAf(0.0f, 0.0f, 0.0f, 0.0f);
    Vector3f position = Vector3f::zero;
    InstanceID flare = 0;  // the flare asset, 0 for none
    uint32_t ownerLayerMask = 0xFFFFFFFFu;
    uint32_t ignoreLayers = 0xFFFFFFFFu;
    float brightness = 0.0f;
    float fadeSpeed = 3.0f;
    bool directional = false;
    bool used = true;
};

// The process's flare table; slots of deleted entries are reused. Lights and
// lens-flare components keep their entries here. Main thread.
class FlareManager
{
public:
    // The index of the entry: the first unused slot, else a new one.
    int AddFlare();
    // Nothing for a handle outside the table.
    void UpdateFlare(int handle, const Object* flare, const Vector3f& position, bool directional,
                     const ColorRGBAf& color, uint32_t ownerLayerMask, uint32_t ignoreLayers, float brightness,
                     float fadeSpeed);
    void DeleteFlare(int handle);

    // Null for a handle outside the table.
    const FlareEntry* GetFlare(int handle) const;
    size_t GetFlareCount() const { return m_Flares.size(); }

private:
    dynamic_array<FlareEntry> m_Flares{kMemRenderer};
};

// Made on first use.
FlareManager& GetFlareManager();
