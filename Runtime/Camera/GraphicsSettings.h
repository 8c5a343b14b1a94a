#pragma once
#include <vector>

#include "Runtime/BaseClasses/GameManager.h"
#include "Runtime/BaseClasses/PPtr.h"

class ShaderVariantCollection;

// The project's graphics settings: so far the shader variant collections
// warmed up at graphics start-up.
class GraphicsSettings : public GlobalGameManager
{
    REGISTER_DERIVED_CLASS(GraphicsSettings, GlobalGameManager, 30)
    DECLARE_OBJECT_SERIALIZE()
public:
    GraphicsSettings(MemLabelId label, ObjectCreationMode mode) : GlobalGameManager(label, mode) {}

    // Graphics start-up: each listed collection that resolves is warmed up,
    // in order.
    void WarmUpPreloadedShaders();
    std::vector<PPtr<ShaderVariantCollection>>& GetPreloadedShaders() { return m_PreloadedShaders; }

private:
    std::vector<PPtr<ShaderVariantCollection>> m_PreloadedShaders;
};

// The manager-context entry 6, or null.
GraphicsSettings* GetGraphicsSettingsPtr();
