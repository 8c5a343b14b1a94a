#pragma once
#include <cstdint>

#include <string>

class Object;
typedef int32_t InstanceID;

// What the animation system's custom bindings carry. The
// renderer, sprite and blend-shape bindings implement IAnimationBinding and
// register it with IAnimation::RegisterAnimationBinding(class ID, binding
// type) when the animation module exists; without it nothing is registered.

// The attribute that IAnimationBinding::GenerateBinding fills.
struct GenericBinding
{
    uint32_t attribute = 0;
};

// A curve bound to its target: the bound attribute and the object.
struct BoundCurve
{
    uint32_t customBinding = 0;
    Object* targetObject = nullptr;
};

// Binding types the renderers use.
enum
{
    kBindBlendShapeWeight = 20,    // skinned mesh blend shapes, class 137
    kBindRendererMaterial = 21,    // renderer materials, class 25
    kBindMaterialProperty = 22,    // material properties, class 25
    kBindSpriteRendererSprite = 23 // sprite of the sprite renderer, class 212
};

class IAnimationBinding
{
public:
    virtual ~IAnimationBinding() {}
    virtual float GetFloatValue(const BoundCurve& bind) const = 0;
    virtual void SetFloatValue(const BoundCurve& bind, float value) const = 0;
    virtual void SetPPtrValue(const BoundCurve& bind, InstanceID value) const = 0;
    virtual InstanceID GetPPtrValue(const BoundCurve& bind) const = 0;
    virtual bool GenerateBinding(const std::string& attribute, bool pptrCurve, GenericBinding& outBinding) const = 0;
    // The value type: for object-reference curves the class ID of the
    // referenced objects; -1 when the attribute cannot be bound.
    virtual int BindValue(Object& target, const GenericBinding& binding, BoundCurve& outBound) const = 0;
    virtual std::string PropertyPathToAttribute(const GenericBinding& binding) const = 0;
    virtual std::string AttributeToPropertyPath(const std::string& attribute) const = 0;
};
