#include "Runtime/Camera/FlareManager.h"

#include "Runtime/BaseClasses/BaseObject.h"

int FlareManager::AddFlare()
{
    for (size_t i = 0; i < m_Flares.size(); ++i)
        if (!m_Flares[i].used)
        {
            m_Flares[i].used = true;
            return static_cast<int>(i);
        }
    m_Flares.push_back(FlareEntry());
    return static_cast<int>(m_Flares.size() - 1);
}

void FlareManager::UpdateFlare(int handle, const Object* flare, const Vector3f& position, bool directional,
                               const ColorRGBAf& color, uint32_t ownerLayerMask, uint32_t ignoreLayers,
                               float brightness, float fadeSpeed)
{
    if (handle < 0 || static_cast<size_t>(handle) >= m_Flares.size())
        return;
    FlareEntry& entry = m_Flares[static_cast<size_t>(handle)];
    entry.flare = flare != nullptr ? flare->GetInstanceID() : 0;
    entry.position = position;
    entry.directional = directional;
    entry.color = color;
    entry.ownerLayerMask = ownerLayerMask;
    entry.ignoreLayers = ignoreLayers;
    entry.brightness = brightness;
    entry.fadeSpeed = fadeSpeed;
}

void FlareManager::DeleteFlare(int handle)
{
    if (handle >= 0 && static_cast<size_t>(handle) < m_Flares.size())
        m_Flares[static_cast<size_t>(handle)].used = false;
}

const FlareEntry* FlareManager::GetFlare(int handle) const
{
    if (handle < 0 || static_cast<size_t>(handle) >= m_Flares.size())
        return nullptr;
    return &m_Flares[static_cast<size_t>(handle)];
}

FlareManager& GetFlareManager()
{
    static FlareManager manager;
    return manager;
}
