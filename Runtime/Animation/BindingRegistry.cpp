/*
 * Resolves animation curves to places in live objects and reads or writes values there. BindCurve
 * picks a route by the binding's kind and class, finds the owning object, and for plain fields
 * looks up the hashed path in a sorted field list that is built from a type tree on first use and
 * kept. The filled CurveTarget then carries what the static read and write functions need, so they
 * never touch the registry. The process-wide instance holds the tables; its script lists are
 * dropped through a global callback, while the native class lists last until destruction.
 */
#include "Runtime/Animation/BindingRegistry.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Animation/AnimationBinding.h"
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GlobalCallbacks.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Mono/MonoBehaviour.h"
#include "Runtime/Mono/MonoScript.h"
#include "Runtime/Mono/MonoScriptCache.h"
#include "Runtime/Mono/ScriptingAPI.h"
#include "Runtime/Mono/ScriptingObjects.h"
#include "Runtime/Galvrin/NameIDs.h"
#include "Runtime/Serialize/SerializationFlags.h"
#include "Runtime/Serialize/TypeTree.h"
#include "Runtime/Serialize/TypeTreeTransfer.h"
#include "Runtime/Transform/Transform.h"
#include "Runtime/Utilities/InitCleanup.h"

namespace
{
enum : int
{
    kGameObjectClassID = 1,
    kTransformClassID = 4,
    kAnimatorClassID = 95,
    kScriptClassID = 114,
    kMonoScriptClassID = 115,
    // A script's field that refers to an engine object.
    kReferenceFieldKind = 9,
};
// A type tree offset inside the managed instance (bit 31 set; -1 is none).
constexpr uint32_t kManagedOffsetBit = 0x80000000u;
// A field its class marks as not to be animated.
constexpr uint32_t kNotAnimatedMetaFlag = 0x800000;

// Classifies a node: 5 float, 6 bool (or a byte that holds one), else 0.
int32_t FieldKind(const TypeTreeIterator& node)
{
    // The flag is tested before the type, so a marked float is left out too; its children are
    // still visited by the callers and judged by their own flags.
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
        // Builds the path that gets hashed: a child b of a top-level field a becomes "a.b", and
        // the root's own name is not part of it.
        const std::string childPath = path.empty() ? std::string(child.GetFieldName()) : path + "." + child.GetFieldName();
        const int32_t offset = child.GetByteOffset();
        const int32_t kind = FieldKind(child);
        // Read as signed, an offset with bit 31 set is negative, so this one test drops both
        // managed offsets and -1.
        if (kind != 0 && offset >= 0)
            fields.push_back(BindingRegistry::BindableField{galvrin::GetNameID(childPath.c_str()),
                                                             static_cast<uint32_t>(offset), kind, -1});
        CollectFields(child, childPath, fields);
    }
}

// A script component's fields (the nodes whose offsets lie in its managed
// instance): floats and bools at any depth; directly under the root, the
// managed fields that hold an engine object (not a script) by reference.
void CollectScriptFields(const TypeTreeIterator& parent, const std::string& path, int depth, ScriptingClassPtr klass,
                         dynamic_array<BindingRegistry::BindableField>& fields)
{
    for (TypeTreeIterator child = parent.FirstChild(); !child.IsNull(); child = child.NextSibling())
    {
        const std::string childPath = path.empty() ? std::string(child.GetFieldName()) : path + "." + child.GetFieldName();
        const uint32_t offset = static_cast<uint32_t>(child.GetByteOffset());
        const int32_t kind = FieldKind(child);
        const uint32_t hash = galvrin::GetNameID(childPath.c_str());
        if (kind != 0)
        {
            // -1 also has bit 31 set and must be excluded by itself; 0x80000010 passes and is
            // stored as offset 0x10 from the instance's start.
            if (offset != 0xFFFFFFFFu && (offset & kManagedOffsetBit) != 0)
                fields.push_back(BindingRegistry::BindableField{hash, offset & ~kManagedOffsetBit, kind, -1});
        }
        else if (depth == 0)
            if (ScriptingFieldPtr field = ScriptingClassGetField(klass, child.GetFieldName()))
            {
                // The name was looked up in klass itself, which fits top-level fields only; a
                // nested field's name belongs to another type.
                ScriptingTypePtr type = ScriptingFieldGetType(field);
                const int classID = ScriptingTypeGetKind(type) == mrt::kTypeClass
                                        ? EngineClassIDOfScriptClass(ScriptingTypeGetClass(type))
                                        : -1;
                const int32_t at = ScriptingFieldGetOffset(field);
                if (classID != -1 && classID != 0 && classID != kScriptClassID && at >= 0)
                    fields.push_back(BindingRegistry::BindableField{hash, static_cast<uint32_t>(at), kReferenceFieldKind,
                                                                     classID});
            }
        CollectScriptFields(child, childPath, depth + 1, klass, fields);
    }
}

// BindField's binary search relies on this order. Being stable, the sort keeps equal hashes in
// tree order, so the search lands on the field visited first.
void SortFields(dynamic_array<BindingRegistry::BindableField>& fields)
{
    std::stable_sort(fields.begin(), fields.end(), [](const BindingRegistry::BindableField& a,
                                                      const BindingRegistry::BindableField& b) {
        return a.attribute < b.attribute;
    });
}

// The first script component of the game object whose managed instance is
// of the script asset's class or derives from it; null without one (or
// when script names no script asset).
MonoBehaviour* FindScriptOwner(const GameObject& gameObject, InstanceID script)
{
    Object* asset = script != 0 ? PPtr<Object>(script).Dereference() : nullptr;
    if (asset == nullptr || !IsDerivedFrom(asset->GetClassID(), kMonoScriptClassID))
        return nullptr;
    ScriptingClassPtr klass = static_cast<MonoScript*>(asset)->GetClass();
    if (klass == nullptr)
        return nullptr;
    for (int i = 0; i < gameObject.GetComponentCount(); ++i)
    {
        Component* component = gameObject.GetComponentPtrAtIndex(i);
        if (component == nullptr || !IsDerivedFrom(component->GetClassID(), kScriptClassID))
            continue;
        ScriptingObjectPtr instance = static_cast<MonoBehaviour*>(component)->GetInstance();
        // Components are tried in index order, so with two matching scripts the one at the lower
        // index is bound.
        if (instance != nullptr && ScriptingClassIsSubclassOf(ScriptingObjectGetClass(instance), klass))
            return static_cast<MonoBehaviour*>(component);
    }
    return nullptr;
}

// The field of the attribute, bound at base inside owner: a float curve on
// a float or bool field, a reference curve on an object-reference field.
int BindField(const dynamic_array<BindingRegistry::BindableField>& fields, const GenericBinding& binding,
              Object& owner, void* base, CurveTarget& target)
{
    const auto found = std::lower_bound(fields.begin(), fields.end(), binding.attribute,
                                        [](const BindingRegistry::BindableField& f, uint32_t a) { return f.attribute < a; });
    if (found == fields.end() || found->attribute != binding.attribute)
    {
        target.kind = 0;
        return -1;
    }
    const bool reference = found->kind == kReferenceFieldKind;
    // A reference curve needs a reference field and a float curve a plain one; a mismatch would
    // have later writes treat a pointer's bytes as a number or the reverse.
    if ((binding.isPPtrCurve != 0) != reference)
    {
        target = CurveTarget();
        return -1;
    }
    target.owner = &owner;
    // A raw address inside the object: base is the component itself for native fields and the
    // managed instance for script fields. It holds only as long as that object stays where it is.
    target.valueAddress = static_cast<uint8_t*>(base) + found->offset;
    target.kind = found->kind;
    target.referencedClassID = found->referencedClassID;
    target.binding = nullptr;
    if (reference)
        return found->referencedClassID;
    return found->kind == 6 ? kBindTypeBool : kBindTypeFloat;
}

// Values within 0.001 of zero, both ends included, count as off: 0.0005 is off, 0.5 and -1 are on.
bool IsAnimatedState(float value)
{
    return value > 0.001f || value < -0.001f;
}
}

BindingRegistry::BindingRegistry()
    : m_Registrations(kMemAnimation), m_Interfaces(kMemAnimation), m_ClassFields(kMemAnimation),
      m_ScriptFields(kMemAnimation), m_ActiveStateAttribute(galvrin::GetNameID("m_IsActive"))
{
    // Both tables get their full size here, so a range-checked kind or class ID can index them
    // directly, and null means not registered or not built yet.
    m_Interfaces.resize_initialized(kBindingKindCount, nullptr);
    m_ClassFields.resize_initialized(kClassCount, nullptr);
}

BindingRegistry::~BindingRegistry()
{
    for (dynamic_array<BindableField>* fields : m_ClassFields)
        ORVEX_DELETE(fields, kMemAnimation);
    ClearScriptFields();
}

// Pointers handed out by GetScriptFields dangle after this; the next request for a class builds
// its list again.
void BindingRegistry::ClearScriptFields()
{
    for (ScriptFields& entry : m_ScriptFields)
        ORVEX_DELETE(entry.fields, kMemAnimation);
    m_ScriptFields.clear();
}

const dynamic_array<BindingRegistry::BindableField>* BindingRegistry::GetScriptFields(MonoBehaviour& owner)
{
    ScriptingObjectPtr instance = owner.GetInstance();
    ScriptingClassPtr klass = ScriptingObjectGetClass(instance);
    if (klass == nullptr)
        return nullptr;
    // Matches the exact class, so a derived script class gets a list of its own.
    for (const ScriptFields& entry : m_ScriptFields)
        if (entry.klass == klass)
            return entry.fields;
    // The tree is temporary: the list keeps only numbers (hashes, offsets, kinds and class IDs),
    // nothing that points into it.
    TypeTree tree(kMemTempAlloc);
    GenerateTypeTree(owner, tree);
    dynamic_array<BindableField>* fields = ORVEX_NEW(dynamic_array<BindableField>, kMemAnimation)(kMemAnimation);
    CollectScriptFields(tree.Root(), std::string(), 0, klass, *fields);
    SortFields(*fields);
    // The list is its own allocation, so growth of m_ScriptFields moves the pointer but not the
    // list a caller may hold.
    m_ScriptFields.push_back(ScriptFields{klass, fields});
    return fields;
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
    // A reference to the table's slot, so the assignment below stores the new list for later
    // calls. One list serves every object of the class, whichever object came first.
    dynamic_array<BindableField>*& fields = m_ClassFields[static_cast<size_t>(classID)];
    if (fields == nullptr)
    {
        TypeTree tree(kMemTempAlloc);
        GenerateTypeTree(owner, tree);
        fields = ORVEX_NEW(dynamic_array<BindableField>, kMemAnimation)(kMemAnimation);
        CollectFields(tree.Root(), std::string(), *fields);
        SortFields(*fields);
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
        // tables' ranges only); a script's kind binds on the script's component.
        if (binding.customType >= kBindingKindCount || binding.classID >= kClassCount)
            return -1;
        Component* owner = binding.classID == kScriptClassID ? FindScriptOwner(*gameObject, binding.script)
                                                             : gameObject->QueryComponentByClassID(binding.classID);
        IAnimationBinding* kind = GetBinding(binding.customType);
        if (owner == nullptr || kind == nullptr)
            return -1;
        uint32_t index = 0;
        const int type = kind->ResolveTarget(*owner, binding, index);
        if (type == kBindTypeUnbound)
            return -1;
        // The target is filled only after the interface has accepted the binding, so a refusal
        // leaves it as the caller passed it.
        target = CurveTarget::ForIndex(index, owner);
        target.kind = binding.customType;
        target.binding = kind;
        return type;
    }
    if (binding.classID == kScriptClassID)
    {
        MonoBehaviour* owner = FindScriptOwner(*gameObject, binding.script);
        ScriptingObjectPtr instance = owner != nullptr ? owner->GetInstance() : nullptr;
        // The instance is checked before GetScriptFields, which asks it for its class; the same
        // pointer is then the base for the offsets.
        const dynamic_array<BindableField>* fields = instance != nullptr ? GetScriptFields(*owner) : nullptr;
        if (fields == nullptr)
        {
            target.kind = 0;
            return -1;
        }
        return BindField(*fields, binding, *owner, instance, target);
    }
    // Succeeds with target left untouched, so a float type code does not by itself mean that there
    // is an owner to write to.
    if (binding.classID == kAnimatorClassID)
        return kBindTypeFloat;  // the animator's own parameters: no target
    if (binding.classID == kGameObjectClassID)
    {
        // Of a game object only the m_IsActive attribute binds, and not for a binding whose path
        // is 0.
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
    // GetClassFields goes by the owner's own class ID, not the binding's, so the offsets match the
    // object actually found.
    const dynamic_array<BindableField>* fields = owner != nullptr ? GetClassFields(*owner) : nullptr;
    if (fields == nullptr)
        return -1;
    return BindField(*fields, binding, *owner, owner, target);
}

// Dispatches on the kind set by BindCurve. A bool's byte reads as 1 for any nonzero value; an
// unbound target, or another kind without an interface, reads as 0.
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
        // Compared before the store, since the result tells whether anything changed; a NaN
        // compares unequal even to itself and so always reports a change.
        const bool changed = field != value;
        field = value;
        return changed;
    }
    case 6:
    {
        uint8_t& field = *static_cast<uint8_t*>(target.valueAddress);
        // The curve value is reduced to 0 or 1 before comparing: 0.5 on a cleared field stores 1
        // and returns true, and a following 0.9 returns false.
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
    if (target.kind == kReferenceFieldKind)
        return ScriptingObjectGetInstanceID(*static_cast<const ScriptingObjectPtr*>(target.valueAddress));
    return target.binding != nullptr ? target.binding->GetObjectReferenceValue(target) : 0;
}

bool BindingRegistry::WriteReference(const CurveTarget& target, int32_t instanceID)
{
    if (target.kind == kReferenceFieldKind)
    {
        // Only an object of the field's class (or none) goes in: managed code
        // reads the field as that class.
        Object* object = instanceID != 0 ? PPtr<Object>(instanceID).Dereference() : nullptr;
        // An object of the wrong class leaves the field as it was, whereas an ID of 0 or one that
        // resolves to nothing clears it.
        if (object != nullptr && !IsDerivedFrom(object->GetClassID(), target.referencedClassID))
            return false;
        ScriptingObjectPtr wrapper = object != nullptr ? GetScriptingWrapper(object) : nullptr;
        ScriptingObjectPtr& field = *static_cast<ScriptingObjectPtr*>(target.valueAddress);
        const bool changed = field != wrapper;
        field = wrapper;
        return changed;
    }
    if (target.binding != nullptr)
        target.binding->SetObjectReferenceValue(target, instanceID);
    return false;
}

namespace
{
BindingRegistry* g_BindingRegistry = nullptr;

// Global callback list 1: the managed classes may change.
void ClearScriptFieldLists()
{
    if (g_BindingRegistry != nullptr)
        g_BindingRegistry->ClearScriptFields();
}

void CreateBindingRegistry(void*)
{
    // Both steps test first, so the init pass can run after GetBindingRegistry has already made
    // the registry without making a second one or hooking the callback twice.
    if (g_BindingRegistry == nullptr)
        g_BindingRegistry = ORVEX_NEW(BindingRegistry, kMemAnimation)();
    CallbackArray<GlobalCallback>& list = GetGlobalCallbacks().list1;
    if (!list.IsRegistered(&ClearScriptFieldLists))
        list.Register(&ClearScriptFieldLists);
}

void DestroyBindingRegistry(void*)
{
    // Unhooked before the delete, and the pointer is cleared after it, so that a later
    // GetBindingRegistry builds a new registry instead of returning the freed one.
    GetGlobalCallbacks().list1.Unregister(&ClearScriptFieldLists);
    ORVEX_DELETE(g_BindingRegistry, kMemAnimation);
    g_BindingRegistry = nullptr;
}

const InitCleanupRegistration g_BindingRegistryLifetime(&CreateBindingRegistry, &DestroyBindingRegistry, 0);
}

BindingRegistry& GetBindingRegistry()
{
    // Taking this path also hooks the callback, so a registry made early still has its script
    // lists cleared.
    if (g_BindingRegistry == nullptr)
        CreateBindingRegistry(nullptr);
    return *g_BindingRegistry;
}
