#pragma once
#include <cstdint>

#include "Runtime/BaseClasses/Component.h"
#include "Runtime/BaseClasses/GameManager.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Camera/RendererScene.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Utilities/dynamic_array.h"

class Renderer;
class OcclusionPortal;
struct OcclusionData;

// The scene's precomputed visibility (class 29, manager-context entry 19):
// the occlusion data the occlusion module loaded from "m_PVSData", and the
// renderers and portals its objects and portals refer to. The renderer
// scene borrows the data and is told to drop it before it goes.
class SceneSettings : public LevelGameManager
{
    REGISTER_DERIVED_CLASS(SceneSettings, LevelGameManager, 29)
    DECLARE_OBJECT_SERIALIZE()
public:
    SceneSettings(MemLabelId label, ObjectCreationMode mode);
    ~SceneSettings() override;

    void OnAfterLoad(int mode) override;
    void CleanupBeforeDelete() override;
    bool HasSceneData() override { return m_OcclusionData != nullptr; }

    const OcclusionData* GetOcclusionData() const { return m_OcclusionData; }
    // Releases the data through the occlusion module; the renderer scene
    // drops it first when it uses it.
    void ReleaseOcclusionData();
    // Loads bytes as the scene's occlusion data (null for none), releasing
    // the current data first.
    void SetOcclusionBytes(const uint8_t* bytes, size_t size);
    dynamic_array<PPtr<Renderer>>& GetPVSObjectsArray() { return m_PVSObjectsArray; }
    dynamic_array<PPtr<OcclusionPortal>>& GetPVSPortalsArray() { return m_PVSPortalsArray; }
    // What the renderer scene and the occlusion module read; null without data.
    const SceneOcclusionSource* GetOcclusionSource();

private:
    OcclusionData* m_OcclusionData = nullptr;
    // The loaded block is its own stored form.
    dynamic_array<uint8_t> m_PVSBytes;
    dynamic_array<PPtr<Renderer>> m_PVSObjectsArray;
    dynamic_array<PPtr<OcclusionPortal>> m_PVSPortalsArray;
    dynamic_array<int32_t> m_ObjectIDs;
    dynamic_array<int32_t> m_PortalIDs;
    SceneOcclusionSource m_Source;
};

SceneSettings* GetSceneSettingsPtr();
// The loaded scene settings' source (null without data): what the class's
// start-up installs as the renderer scene's occlusion source.
const SceneOcclusionSource* GetSceneSettingsOcclusionSource();

// A box occlusion is baked for (class 192); the run time only stores it.
class OcclusionArea : public Component
{
    REGISTER_DERIVED_CLASS(OcclusionArea, Component, 192)
    DECLARE_OBJECT_SERIALIZE()
public:
    OcclusionArea(MemLabelId label, ObjectCreationMode mode);
    void Reset() override;

    Vector3f m_Size;
    Vector3f m_Center;
    bool m_IsViewVolume = true;
};

// A portal of the occlusion data (class 41): while closed, what lies behind
// it is hidden. Bound to its index in the data when the renderer scene
// rebuilds its static nodes; an inactive portal is open.
class OcclusionPortal : public Component
{
    REGISTER_DERIVED_CLASS(OcclusionPortal, Component, 41)
    DECLARE_OBJECT_SERIALIZE()
public:
    OcclusionPortal(MemLabelId label, ObjectCreationMode mode);

    void OnAfterLoad(int mode) override;
    void Deactivate(int kind) override;

    bool IsOpen() const;
    bool GetOpen() const { return m_Open; }
    // Opens or closes the portal; a bound one tells the renderer scene.
    void SetOpen(bool open);
    int GetPortalIndex() const { return m_PortalIndex; }
    void SetPortalIndex(int index) { m_PortalIndex = index; }

    Vector3f m_Center;
    Vector3f m_Size;

private:
    int32_t m_PortalIndex = -1;
    bool m_Open = true;
};
