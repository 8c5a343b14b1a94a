#pragma once
#include "Runtime/Animation/AnimationBinding.h"

// Animation curves named "blendShape.<channel>" drive the weights of a
// skinned mesh renderer's blend-shape channels; the stored path of a weight is
// "m_BlendShapeWeights.Array.data[<index>]". Stateless: every call reads the
// renderer's current mesh. Keys are the CRC-32 of the channel name, as the
// mesh stores its channels' name hashes.
class BlendshapePropertyBinding : public IAnimationBinding
{
public:
    float GetFloatValue(const CurveTarget& bound) const override;
    void SetFloatValue(const CurveTarget& bound, float value) const override;
    void SetObjectReferenceValue(const CurveTarget&, InstanceID) const override {}
    InstanceID GetObjectReferenceValue(const CurveTarget&) const override { return 0; }
    bool ParseAttributeName(const std::string& name, bool isObjectReferenceCurve,
                            GenericBinding& outBinding) const override;
    int ResolveTarget(Object& target, const GenericBinding& binding, uint32_t& outIndex) const override;
    std::string PropertyPathToAttributeName(Object* target, const std::string& path) const override;
    std::string AttributeToPropertyPath(const CurveTarget& bound) const override;
};

// Made and registered for class 137 under binding type 20 when the animation
// module exists; freed at class cleanup.
void InitializeBlendshapePropertyBinding();
void CleanupBlendshapePropertyBinding();
