#pragma once
#include <cstdint>

#include <string>

class Object;
typedef int32_t InstanceID;

// What the animation system's custom bindings carry. The
// renderer, sprite and blend-shape bindings implement IAnimationBinding and
// register it with IAnimation::RegisterAnimationBinding(class ID, binding
// type) when the animation module exists; without it nothing is registered.

// The attribute key that IAnimationBinding::ParseAttributeName fills.
struct GenericBinding
{
    uint32_t attribute = 0;
};

// A curve bound to its target: the 32-bit index ResolveTarget gave, and the
// object.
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

// Value types ResolveTarget answers besides class IDs of referenced objects.
enum
{
    kBindTypeUnbound = -1,
    kBindTypeBool = 100001,
    kBindTypeFloat = 100002
};

class IAnimationBinding
{
public:
    virtual ~IAnimationBinding() {}
    virtual float GetFloatValue(const BoundCurve& bound) const = 0;
    virtual void SetFloatValue(const BoundCurve& bound, float value) const = 0;
    virtual void SetObjectReferenceValue(const BoundCurve& bound, InstanceID value) const = 0;
    virtual InstanceID GetObjectReferenceValue(const BoundCurve& bound) const = 0;
    virtual bool ParseAttributeName(const std::string& name, bool isObjectReferenceCurve,
                                    GenericBinding& outBinding) const = 0;
    // The value type: for object-reference curves the class ID of the
    // referenced objects; kBindTypeUnbound when the attribute cannot be bound.
    virtual int ResolveTarget(Object& target, const GenericBinding& binding, uint32_t& outIndex) const = 0;
    virtual std::string PropertyPathToAttributeName(Object* target, const std::string& path) const = 0;
    virtual std::string AttributeToPropertyPath(const BoundCurve& bound) const = 0;
};
