#pragma once
// The off-mesh link component (class 191): one off-mesh connection in the
// navigation mesh between the world positions of two Transforms, with its
// own area, cost, direction and activation, kept while the component is
// enabled and active. The navigation manager keeps the list of links,
// updates them once a frame and drops their connections when it clears its
// mesh. Main thread only.
#include <cstdint>

#include "Runtime/BaseClasses/Behaviour.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Math/Vector3.h"

class Transform;

class OffMeshLink : public Behaviour
{
    REGISTER_DERIVED_CLASS(OffMeshLink, Behaviour, 191)
    DECLARE_OBJECT_SERIALIZE()
public:
    OffMeshLink(MemLabelId label, ObjectCreationMode mode);

    void OnAfterLoad(int mode) override;
    void Reset() override {}
    void ResetFromContext() override {}
    void AddToManager() override;
    void RemoveFromManager() override;

    // Rebuilds the connection when enabled and active.
    void UpdateConnection();
    // Play mode, once a frame: rebuilds after a registration, or when the
    // ends moved past the tolerance (with m_AutoUpdatePositions).
    void UpdateLink();
    void RemoveConnection();
    uint64_t GetConnection() const { return m_Connection; }
    bool EndpointsMoved() const;

    int32_t& ManagerHandle() { return m_ManagerHandle; }
    int32_t GetManagerHandle() const { return m_ManagerHandle; }
    const Vector3f& GetStartPosition() const { return m_StartPosition; }
    const Vector3f& GetEndPosition() const { return m_EndPosition; }
    float GetUpdateTolerance() const { return m_UpdateTolerance; }
    bool NeedsUpdate() const { return m_NeedsUpdate; }

    uint32_t m_AreaIndex = 0;
    PPtr<Transform> m_Start;
    PPtr<Transform> m_End;
    float m_CostOverride = -1.0f;
    bool m_BiDirectional = true;
    bool m_Activated = true;
    bool m_AutoUpdatePositions = false;

private:
    void CreateConnection();

    uint64_t m_Connection = 0;
    Vector3f m_EndPosition;
    Vector3f m_StartPosition;
    float m_UpdateTolerance = 0.5f;
    int32_t m_ManagerHandle = -1;
    bool m_NeedsUpdate = false;
};
