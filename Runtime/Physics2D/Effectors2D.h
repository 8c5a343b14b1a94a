#pragma once
// The four 2D effectors. Area (249) and point (250) push the bodies touching
// their colliders with forces in every fixed step, plus drag; platform (251)
// and surface (252) change contacts instead: a one-way platform disables the
// contacts of bodies moving up through it for as long as they last, a surface
// drives touching bodies towards a speed along it. Main thread only.
#include <cstdint>

#include "Runtime/Physics2D/Effector2D.h"

class AreaEffector2D : public Effector2D
{
    REGISTER_DERIVED_CLASS(AreaEffector2D, Effector2D, 249)
    DECLARE_OBJECT_SERIALIZE()
public:
    AreaEffector2D(MemLabelId label, ObjectCreationMode mode) : Effector2D(label, mode) {}
    void Reset() override;
    void CheckConsistency() override;
    void OnContactBegin(const EffectorContact&) override {}
    void OnContactPreSolve(const EffectorContact&) override {}
    void FixedStep(float fixedDeltaTime) override;
    bool KeepsContacts() const override { return true; }

    bool m_UseGlobalAngle = false;
    float m_ForceAngle = 0.0f;  // degrees
    float m_ForceMagnitude = 10.0f;
    float m_ForceVariation = 0.0f;
    float m_Drag = 0.0f;
    float m_AngularDrag = 0.0f;
    uint8_t m_ForceTarget = 0;  // 0 the centre of mass, 1 the touching shape's bounds centre
};

class PointEffector2D : public Effector2D
{
    REGISTER_DERIVED_CLASS(PointEffector2D, Effector2D, 250)
    DECLARE_OBJECT_SERIALIZE()
public:
    PointEffector2D(MemLabelId label, ObjectCreationMode mode) : Effector2D(label, mode) {}
    void Reset() override;
    void CheckConsistency() override;
    void OnContactBegin(const EffectorContact&) override {}
    void OnContactPreSolve(const EffectorContact&) override {}
    void FixedStep(float fixedDeltaTime) override;
    bool KeepsContacts() const override { return true; }

    float m_ForceMagnitude = -10.0f;  // positive pushes away from the source
    float m_ForceVariation = 0.0f;
    float m_DistanceScale = 1.0f;
    float m_Drag = 0.0f;
    float m_AngularDrag = 0.0f;
    uint8_t m_ForceSource = 0;  // 0 the effector's body (or object), 1 its shape's bounds centre
    uint8_t m_ForceTarget = 0;  // 0 the other's centre of mass, 1 its shape's bounds centre
    uint8_t m_ForceMode = 0;    // 0 constant, 1 over the scaled distance, 2 over its square
};

class PlatformEffector2D : public Effector2D
{
    REGISTER_DERIVED_CLASS(PlatformEffector2D, Effector2D, 251)
    DECLARE_OBJECT_SERIALIZE()
public:
    PlatformEffector2D(MemLabelId label, ObjectCreationMode mode) : Effector2D(label, mode) {}
    void Reset() override;
    void CheckConsistency() override;
    void OnContactBegin(const EffectorContact& contact) override;
    void OnContactPreSolve(const EffectorContact&) override {}
    void FixedStep(float) override {}
    bool KeepsContacts() const override { return false; }

    bool m_UseOneWay = true;
    bool m_UseSideFriction = false;
    bool m_UseSideBounce = false;
    float m_SideAngleVariance = 0.0f;  // degrees
};

class SurfaceEffector2D : public Effector2D
{
    REGISTER_DERIVED_CLASS(SurfaceEffector2D, Effector2D, 252)
    DECLARE_OBJECT_SERIALIZE()
public:
    SurfaceEffector2D(MemLabelId label, ObjectCreationMode mode) : Effector2D(label, mode) {}
    void Reset() override;
    void CheckConsistency() override;
    void OnContactBegin(const EffectorContact& contact) override;
    void OnContactPreSolve(const EffectorContact&) override {}
    void FixedStep(float fixedDeltaTime) override;
    bool KeepsContacts() const override { return true; }

    float m_Speed = 1.0f;
    float m_SpeedVariation = 0.0f;
    float m_ForceScale = 0.1f;
    bool m_UseContactForce = false;
    bool m_UseFriction = true;
    bool m_UseBounce = true;
};
