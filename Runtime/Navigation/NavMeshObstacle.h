#pragma once
// The obstacle component (class 208): a box or capsule that agents must not
// walk through. Each frame the navigation manager gives it one role: while
// m_Carve is set and it stands still it belongs to the carving scheduler,
// else the crowd steers agents round it. The component only follows its
// Transform, decides whether it is moving and counts a carve version that
// tells the scheduler to rebuild its footprint. Main thread only.
#include <cstdint>

#include "Runtime/BaseClasses/Behaviour.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Math/Vector3.h"

// An obstacle's world shape as the carving scheduler keeps it.
struct NavMeshCarveShape
{
    int32_t shape = 0;
    Vector3f centre = Vector3f(0, 0, 0);
    Vector3f extents = Vector3f(0, 0, 0);
    Vector3f xAxis = Vector3f(0, 0, 0);
    Vector3f yAxis = Vector3f(0, 0, 0);
    Vector3f zAxis = Vector3f(0, 0, 0);
    Vector3f boundsMin = Vector3f(0, 0, 0);
    Vector3f boundsMax = Vector3f(0, 0, 0);
};

class NavMeshObstacle : public Behaviour
{
    REGISTER_DERIVED_CLASS(NavMeshObstacle, Behaviour, 208)
    DECLARE_OBJECT_SERIALIZE()
public:
    enum Shape
    {
        kCapsule = 0,
        kBox = 1
    };
    // Change flags.
    enum
    {
        kPositionMoved = 1,
        kRotationMoved = 2,
        kScaleMoved = 4,
        kForceUpdate = 8
    };

    NavMeshObstacle(MemLabelId label, ObjectCreationMode mode);

    void OnAfterLoad(int mode) override;
    void CheckConsistency() override;
    void Reset() override;
    void ResetFromContext() override { FitToRendererBounds(); }
    uint32_t GetSupportedMessages() override { return 32; }
    void AddToManager() override;
    void RemoveFromManager() override;

    // ---- the manager's frame update
    void UpdateState();
    bool IsCarving() const { return m_Carve && m_Moving == 0; }
    Vector3f GetWorldExtents() const;
    void GetWorldCenterAndAxes(Vector3f& centre, Vector3f& xAxis, Vector3f& yAxis, Vector3f& zAxis) const;
    Vector3f GetVelocity() const { return m_Velocity; }
    int GetShape() const { return m_Shape; }
    void OnMeshCreated() {}
    void OnMeshCleared() {}

    // ---- the carving scheduler
    int32_t GetCarveVersion() const { return m_CarveVersion; }
    void GetCarveShape(NavMeshCarveShape& out) const;

    void TakeTransformSnapshot();
    bool HasMoved(float threshold) const;
    void FitToRendererBounds();

    // ---- messages
    void TransformChanged(int mask);
    void SetVelocity(const Vector3f& velocity) { m_Velocity = velocity; }

    int32_t& ManagerHandle() { return m_ManagerHandle; }
    int32_t GetManagerHandle() const { return m_ManagerHandle; }
    uint32_t GetChangeFlags() const { return m_ChangeFlags; }
    bool IsMoving() const { return m_Moving != 0; }

    int32_t m_Shape = kBox;
    Vector3f m_Extents = Vector3f(0.5f, 1.0f, 0.5f);
    float m_MoveThreshold = 0.1f;
    bool m_Carve = false;
    bool m_CarveOnlyStationary = true;
    Vector3f m_Center = Vector3f(0, 0, 0);
    float m_TimeToStationary = 0.5f;

private:
    int32_t m_ManagerHandle = -1;
    Vector3f m_Velocity = Vector3f(0, 0, 0);
    Vector3f m_LastPosition = Vector3f(0, 0, 0);
    Quaternionf m_LastRotation = Quaternionf::identity;
    Vector3f m_LastScale = Vector3f(1, 1, 1);
    float m_LastSizeSquared = 0.0f;
    uint32_t m_ChangeFlags = kForceUpdate;
    uint32_t m_Moving = 0;
    float m_StationaryTimer = 0.0f;
    int32_t m_CarveVersion = 0;
};
