#pragma once
#include "Runtime/BaseClasses/Component.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Wind/SpeedTreeLocalWind.h"

class Renderer;
class SpeedTreeWindAsset;

// The component (class 193) of tree prefabs and their scene instances: before
// the object's renderer draws it feeds the renderer's property block with
// wind. A tree naming a SpeedTree wind asset shares the wind of the first
// same-asset tree of its LOD group (the master), computed once per frame
// time; any other tree gets the wind zones' force at its bounds as "_Wind".
// Main thread only.
class Tree : public Component
{
    REGISTER_DERIVED_CLASS(Tree, Component, 193)
    DECLARE_OBJECT_SERIALIZE()
public:
    Tree(MemLabelId label, ObjectCreationMode mode);
    ~Tree() override;

    static void PostInitializeClass();

    uint32_t GetSupportedMessages() override;
    void Deactivate(int kind) override;

    void UpdateTreeWind();
    PPtr<SpeedTreeWindAsset> GetSpeedTreeWindAsset() const { return m_SpeedTreeWindAsset; }
    void SetSpeedTreeWindAsset(PPtr<SpeedTreeWindAsset> asset) { m_SpeedTreeWindAsset = asset; }
    float GetLastWindTime() const { return m_LastWindTime; }
    bool HasWindInstance() const { return m_WindInstance != nullptr; }

private:
    bool UpdateSpeedTreeWind(SpeedTreeWindAsset& asset, Renderer& renderer);
    void ReleaseWind();

    PPtr<SpeedTreeWindAsset> m_SpeedTreeWindAsset;
    float m_LastWindTime = -1.0f;
    LocalWindRecord* m_WindInstance = nullptr;
    TreeWindPhases m_WindState;
};
