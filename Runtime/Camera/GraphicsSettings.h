#pragma once
#include "Runtime/BaseClasses/GameManager.h"

// The project's graphics settings. The shaders it lists for preloading come
// with the shader subsystem; until then there is nothing to load.
class GraphicsSettings : public GlobalGameManager
{
    REGISTER_DERIVED_CLASS(GraphicsSettings, GlobalGameManager, 30)
    DECLARE_OBJECT_SERIALIZE()
public:
    GraphicsSettings(MemLabelId label, ObjectCreationMode mode) : GlobalGameManager(label, mode) {}

    // Graphics start-up.
    void LoadPreloadedShaders() {}
};

// The manager-context entry 6, or null.
GraphicsSettings* GetGraphicsSettingsPtr();
