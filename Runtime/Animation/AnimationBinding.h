#pragma once
#include <cstddef>
#include <cstdint>

#include <string>

class Object;
typedef int32_t InstanceID;

// What the animation system's custom bindings carry. The
// renderer, sprite and blend-shape bindings implement IAnimationBinding and
// register it with IAnimation::RegisterAnimationBinding(class ID, binding
// type) when the animation module exists; without it nothing is registered.

// The identity of one animated value, never a pointer or a string: the hash
// of the transform path below the animated root (0: the root itself); the
// attribute (for a Transform, class 4, kBindTransformPosition, Rotation or
// Scale; for a GameObject, class 1, the CRC-32 of "m_IsActive"; for fields
// the CRC-32 of the dotted property path; for a custom kind what its
// IAnimationBinding::ParseAttributeName chose); the script of a script
// field (an InstanceID, 0 otherwise); the class of the value's owner; the
// custom binding kind (0: built in); whether the curve animates object
// references. Two bindings are one value when all six are equal. Stored as
// "path", "attribute", "script" (PPtr<Object>), "classID" (UInt16),
// "customType" and "isPPtrCurve" (UInt8), with its Transfer defined in the
// animation module (Runtime/Animation/GenericBinding.cpp).
struct GenericBinding
{
    uint32_t path = 0;
    uint32_t attribute = 0;
    InstanceID script = 0;
    uint16_t classID = 0;
    uint8_t customType = 0;
    uint8_t isPPtrCurve = 0;

    bool operator==(const GenericBinding& other) const
    {
        return path == other.path && attribute == other.attribute && script == other.script &&
               classID == other.classID && customType == other.customType && isPPtrCurve == other.isPPtrCurve;
    }
    bool operator!=(const GenericBinding& other) const { return !(*this == other); }

    static const char* GetTypeString() { return "GenericBinding"; }
    static constexpr bool kMightContainPPtr = true;
    // 4 + 4 + 12 (a persistent reference) + 2 + 1 + 1.
    static constexpr size_t kMinimumByteSize = 24;
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);
};

class IAnimationBinding;

// The value one curve drives (BindingRegistry::BindCurve fills it): the
// field's address inside its owner, or for a pluggable kind the word that
// kind chose (an index: GetIndex); the kind (0 unbound, 5 float field, 6
// bool field, 7 the owner game object's active state, 9 a script's object
// reference, 20-24 a pluggable kind); the pluggable kind's interface; the
// object that holds the value. Zeroed, it is unbound: reads and writes
// skip it.
struct CurveTarget
{
    void* valueAddress = nullptr;
    int32_t kind = 0;
    // For a script's object reference (kind 9): the engine class the field
    // holds, which a written object must derive from (the managed code
    // reading the field trusts its type).
    int32_t referencedClassID = -1;
    IAnimationBinding* binding = nullptr;
    Object* owner = nullptr;

    uint32_t GetIndex() const { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(valueAddress)); }
    void SetIndex(uint32_t index) { valueAddress = reinterpret_cast<void*>(static_cast<uintptr_t>(index)); }
    // A pluggable kind's target: its index and owner.
    static CurveTarget ForIndex(uint32_t index, Object* owner)
    {
        CurveTarget target;
        target.SetIndex(index);
        target.owner = owner;
        return target;
    }
};

// Binding types the renderers use.
enum
{
    kBindBlendShapeWeight = 20,    // skinned mesh blend shapes, class 137
    kBindRendererMaterial = 21,    // renderer materials, class 25
    kBindMaterialProperty = 22,    // material properties, class 25
    kBindSpriteRendererSprite = 23, // sprite of the sprite renderer, class 212
    kBindMonoBehaviourProperty = 24 // enabled state of script components, class 114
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
    virtual float GetFloatValue(const CurveTarget& bound) const = 0;
    virtual void SetFloatValue(const CurveTarget& bound, float value) const = 0;
    virtual void SetObjectReferenceValue(const CurveTarget& bound, InstanceID value) const = 0;
    virtual InstanceID GetObjectReferenceValue(const CurveTarget& bound) const = 0;
    virtual bool ParseAttributeName(const std::string& name, bool isObjectReferenceCurve,
                                    GenericBinding& outBinding) const = 0;
    // The value type: for object-reference curves the class ID of the
    // referenced objects; kBindTypeUnbound when the attribute cannot be bound.
    virtual int ResolveTarget(Object& target, const GenericBinding& binding, uint32_t& outIndex) const = 0;
    virtual std::string PropertyPathToAttributeName(Object* target, const std::string& path) const = 0;
    virtual std::string AttributeToPropertyPath(const CurveTarget& bound) const = 0;
};
