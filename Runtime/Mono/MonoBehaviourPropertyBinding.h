#pragma once
#include "Runtime/Animation/AnimationBinding.h"

// The animated property of script components: only their enabled state
// ("m_Enabled") binds natively, as a bool. One object serves every script
// component; it exists from MonoBehaviour's class initialisation to its
// clean-up, and only when the animation module was there at initialisation.
class MonoBehaviourPropertyBinding final : public IAnimationBinding
{
public:
    float GetFloatValue(const CurveTarget& bound) const override;
    // Enables above 0.001 or below -0.001; exactly +-0.001, 0 and NaN
    // disable. Through the behaviour's own enable operation, so the change
    // has the effects of setting the property from a script.
    void SetFloatValue(const CurveTarget& bound, float value) const override;
    void SetObjectReferenceValue(const CurveTarget&, InstanceID) const override {}
    InstanceID GetObjectReferenceValue(const CurveTarget&) const override { return InstanceID(); }
    bool ParseAttributeName(const std::string& name, bool isObjectReferenceCurve,
                            GenericBinding& outBinding) const override;
    int ResolveTarget(Object&, const GenericBinding&, uint32_t&) const override { return kBindTypeBool; }
    std::string PropertyPathToAttributeName(Object*, const std::string&) const override { return std::string(); }
    std::string AttributeToPropertyPath(const CurveTarget&) const override { return std::string(); }
};

// Made and registered for class 114 under binding type 24 when GetIAnimation()
// answers; freed at the class's clean-up.
void InitializeMonoBehaviourPropertyBinding();
void CleanupMonoBehaviourPropertyBinding();
