#include "Runtime/Animation/BindingRegistry.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Animation/AnimationBinding.h"
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Galvrin/NameIDs.h"
#include "Runtime/Serialize/SerializationFlags.h"
#include "Runtime/Serialize/TypeTree.h"
#include "Runtime/Serialize/TypeTreeTransfer.h"
#include "Runtime/Transform/Transform.h"

namespace
{
enum : int
{
    kGameObjectClassID = 1,
    kTransformClassID = 4,
    kAnimatorClassID = 95,
    kScriptClassID = 114,
};
// A field its class marks as not to be animated.
constexpr uint32_t kNotAnimatedMetaFlag = 0x800000;

// Classifies a node: 5 float, 6 bool (or a byte that holds one), else 0.
int32_t FieldKind(const TypeTreeIterator& node)
{
    if (node->m_MetaFlags & kNotAnimatedMetaFlag)
        return 0;
    const char* type = node.GetTypeName();
    if (std::strcmp(type, "float") == 0)
        return 5;
    if (std::strcmp(type, "bool") == 0 || (std::strcmp(type, "UInt8") == 0 && (node->m_MetaFlags & kIntegerAsBooleanMask)))
        return 6;
    return 0;
}

// Every node below parent, depth first, by its dotted path; native fields
// only (an offset inside the managed instance has the top bit set).
void CollectFields(const TypeTreeIterator& parent, const std::string& path,
                   dynamic_array<BindingRegistry::BindableField>& fields)
{
    for (TypeTreeIterator child = parent.FirstChild(); !child.IsNull(); child = child.NextSibling())
    {
        const std::string childPath = path.empty() ? std::string(child.GetFieldName()) : path + "." + child.GetFieldName();
        const int32_t offset = child.GetByteOffset();
        const int32_t kind = FieldKind(child);
        if (kind != 0 && offset >= 0)
            fields.push_back(BindingRegistry::BindableField{galvrin::GetNameID(childPath.c_str()),
                                                             static_cast<uint32_t>(offset), kind, -1});
        CollectFields(child, childPath, fields);
    }
}

bool IsAnimatedState(float value)
{
    return value > 0.001f || value < -0.001f;
}
}

BindingRegistry::BindingRegistry()
    : m_Registrations(kMemAnimation), m_Interfaces(kMemAnimation), m_ClassFields(kMemAnimation),
      m_ActiveStateAttribute(galvrin::GetNameID("m_IsActive"))
{
    m_Interfaces.resize_initialized(kBindingKindCount, nullptr);
    m_ClassFields.resize_initialized(kClassCount, nullptr);
}

BindingRegistry::~BindingRegistry()
{
    for (dynamic_array<BindableField>* fields : m_ClassFields)
        ORVEX_DELETE(fields, kMemAnimation);
}

void BindingRegistry::RegisterBinding(int classID, int kind, IAnimationBinding* binding)
{
    if (kind < 0 || kind >= kBindingKindCount)
        return;
    m_Registrations.push_back(Registration{classID, kind});
    m_Interfaces[static_cast<size_t>(kind)] = binding;
}

IAnimationBinding* BindingRegistry::GetBinding(int kind) const
{
    return kind >= 0 && kind < kBindingKindCount ? m_Interfaces[static_cast<size_t>(kind)] : nullptr;
}

const dynamic_array<BindingRegistry::BindableField>* BindingRegistry::GetClassFields(Object& owner)
{
    const int classID = owner.GetClassID();
    if (classID < 0 || classID >= kClassCount)
        return nullptr;
    dynamic_array<BindableField>*& fields = m_ClassFields[static_cast<size_t>(classID)];
    if (fields == nullptr)
    {
        TypeTree tree(kMemTempAlloc);
        GenerateTypeTree(owner, tree);
        fields = ORVEX_NEW(dynamic_array<BindableField>, kMemAnimation)(kMemAnimation);
        CollectFields(tree.Root(), std::string(), *fields);
        std::stable_sort(fields->begin(), fields->end(),
                         [](const BindableField& a, const BindableField& b) { return a.attribute < b.attribute; });
    }
    return fields;
}

int BindingRegistry::BindCurve(const GenericBinding& binding, Transform& transform, CurveTarget& target)
{
    GameObject* gameObject = transform.GetGameObjectPtr();
    if (gameObject == nullptr)
        return -1;
    if (binding.customType != 0)
    {
        // A pluggable kind (the clip data's kind and class looked up in the
        // tables' ranges only).
        if (binding.customType >= kBindingKindCount || binding.classID >= kClassCount ||
            binding.classID == kScriptClassID)
            return -1;
        Component* owner = gameObject->QueryComponentByClassID(binding.classID);
        IAnimationBinding* kind = GetBinding(binding.customType);
        if (owner == nullptr || kind == nullptr)
            return -1;
        uint32_t index = 0;
        const int type = kind->ResolveTarget(*owner, binding, index);
        if (type == kBindTypeUnbound)
            return -1;
        target = CurveTarget::ForIndex(index, owner);
        target.kind = binding.customType;
        target.binding = kind;
        return type;
    }
    if (binding.classID == kScriptClassID)
        return -1;  // script fields are not bound yet
    if (binding.classID == kAnimatorClassID)
        return kBindTypeFloat;  // the animator's own parameters: no target
    if (binding.classID == kGameObjectClassID)
    {
        if (binding.attribute != m_ActiveStateAttribute || binding.path == 0)
            return -1;
        target = CurveTarget();
        target.kind = 7;
        target.owner = gameObject;
        return kBindTypeBool;
    }
    if (binding.classID >= kClassCount || binding.classID == kTransformClassID)
        return -1;
    Component* owner = gameObject->QueryComponentByClassID(binding.classID);
    const dynamic_array<BindableField>* fields = owner != nullptr ? GetClassFields(*owner) : nullptr;
    if (fields == nullptr)
        return -1;
    const auto found = std::lower_bound(fields->begin(), fields->end(), binding.attribute,
                                        [](const BindableField& f, uint32_t a) { return f.attribute < a; });
    if (found == fields->end() || found->attribute != binding.attribute)
    {
        target.kind = 0;
        return -1;
    }
    // A reference curve on a float or bool field binds nothing.
    if (binding.isPPtrCurve != 0)
    {
        target = CurveTarget();
        return -1;
    }
    target.owner = owner;
    target.valueAddress = reinterpret_cast<uint8_t*>(owner) + found->offset;
    target.kind = found->kind;
    target.binding = nullptr;
    return found->kind == 6 ? kBindTypeBool : kBindTypeFloat;
}

float BindingRegistry::ReadFloat(const CurveTarget& target)
{
    switch (target.kind)
    {
    case 0:
        return 0.0f;
    case 5:
        return *static_cast<const float*>(target.valueAddress);
    case 6:
        return *static_cast<const uint8_t*>(target.valueAddress) != 0 ? 1.0f : 0.0f;
    case 7:
        return static_cast<const GameObject*>(target.owner)->IsSelfActive() ? 1.0f : 0.0f;
    default:
        return target.binding != nullptr ? target.binding->GetFloatValue(target) : 0.0f;
    }
}

bool BindingRegistry::WriteFloat(const CurveTarget& target, float value)
{
    switch (target.kind)
    {
    case 0:
        return false;
    case 5:
    {
        float& field = *static_cast<float*>(target.valueAddress);
        const bool changed = field != value;
        field = value;
        return changed;
    }
    case 6:
    {
        uint8_t& field = *static_cast<uint8_t*>(target.valueAddress);
        const uint8_t state = IsAnimatedState(value) ? 1 : 0;
        const bool changed = field != state;
        field = state;
        return changed;
    }
    case 7:
        static_cast<GameObject*>(target.owner)->SetActive(IsAnimatedState(value));
        return false;
    default:
        if (target.binding != nullptr)
            target.binding->SetFloatValue(target, value);
        return false;
    }
}

int32_t BindingRegistry::ReadReference(const CurveTarget& target)
{
    // Script references (kind 9) are not bound yet; fields have no interface.
    return target.binding != nullptr ? target.binding->GetObjectReferenceValue(target) : 0;
}

bool BindingRegistry::WriteReference(const CurveTarget& target, int32_t instanceID)
{
    if (target.binding != nullptr)
        target.binding->SetObjectReferenceValue(target, instanceID);
    return false;
}

BindingRegistry& GetBindingRegistry()
{
    // Made on first use and kept for the process: the binding classes
    // register during class initialisation, before anything else runs.
    static BindingRegistry* registry = new BindingRegistry();
    return *registry;
}
