#pragma once
#include "Runtime/Animation/AnimationBinding.h"
#include "Runtime/Math/Color.h"

class Renderer;

// Object-reference curves "m_Materials.Array.data[<i>]" swap the material of
// slot i of a renderer (binding type 21, value type 21); the material count
// never changes.
class RendererAnimationBinding : public IAnimationBinding
{
public:
    float GetFloatValue(const CurveTarget&) const override { return 0.0f; }
    void SetFloatValue(const CurveTarget&, float) const override {}
    void SetObjectReferenceValue(const CurveTarget& bound, InstanceID value) const override;
    InstanceID GetObjectReferenceValue(const CurveTarget& bound) const override;
    bool ParseAttributeName(const std::string& name, bool isObjectReferenceCurve,
                            GenericBinding& outBinding) const override;
    int ResolveTarget(Object& target, const GenericBinding& binding, uint32_t& outIndex) const override;
    std::string PropertyPathToAttributeName(Object*, const std::string&) const override { return std::string(); }
    std::string AttributeToPropertyPath(const CurveTarget&) const override { return std::string(); }
};

// Float curves "material.<property>[.<component>]" write the renderer's own
// property block, never the shared materials (binding type 22, value type
// 100002). The attribute: kind in bits 30-31 (0 vector, 1 colour, 2 float),
// component in bits 28-29, and the low 28 bits of the name's CRC-32 (parsed)
// or of its property id (bound).
class RendererMaterialAnimationBinding : public IAnimationBinding
{
public:
    float GetFloatValue(const CurveTarget& bound) const override;
    void SetFloatValue(const CurveTarget& bound, float value) const override;
    void SetObjectReferenceValue(const CurveTarget&, InstanceID) const override {}
    InstanceID GetObjectReferenceValue(const CurveTarget&) const override { return 0; }
    bool ParseAttributeName(const std::string& name, bool isObjectReferenceCurve,
                            GenericBinding& outBinding) const override;
    int ResolveTarget(Object& target, const GenericBinding& binding, uint32_t& outIndex) const override;
    std::string PropertyPathToAttributeName(Object*, const std::string&) const override { return std::string(); }
    std::string AttributeToPropertyPath(const CurveTarget&) const override { return std::string(); }
};

// Made and registered for class 25 as types 21 and 22 when the animation
// module exists (the renderer's class initialisation); freed at clean-up.
void RegisterRendererAnimationBindings();
void CleanupRendererAnimationBindings();
