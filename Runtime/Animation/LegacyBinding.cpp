/*
 * Turns curve identities into records that say where a value goes, and writes floats through those
 * records. Identities are collected in a hash set that gives each one a slot; BindLegacyCurves
 * then walks the set, finds each target under a root and fills the record at that slot. The
 * record's kind and value are packed differently for fields, blend shapes and materials, so the
 * binding functions and ApplyLegacyFloat must change together. Records keep raw pointers and
 * addresses, so they are usable only while their targets stay alive and in place.
 */
#include "Runtime/Animation/LegacyBinding.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Mono/MonoBehaviour.h"
#include "Runtime/Mono/MonoScript.h"
#include "Runtime/Mono/ScriptingAPI.h"
#include "Runtime/Renderers/Renderer.h"
#include "Runtime/Serialize/TypeTree.h"
#include "Runtime/Serialize/TypeTreeTransfer.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/SkinnedMesh/SkinnedMeshRenderer.h"
#include "Runtime/Transform/Transform.h"
#include "Runtime/Utilities/InitCleanup.h"

namespace
{
enum : int
{
    kGameObjectClass = 1,
    kTransformClass = 4,
    kMaterialClass = 21,
    kRendererClass = 25,
    kMonoBehaviourClass = 114,
    kSkinnedMeshRendererClass = 137,
};
// Meta flag of a UInt8 field that holds a bool.
constexpr uint32_t kBoolByteFlag = 0x100;
// The byte offset of a field of a script's managed instance.
constexpr uint32_t kScriptOffsetBit = 0x80000000u;

StaticObjectHolder<LegacyTypeTreeCache> g_TypeTreeCache(kMemAnimation, "LegacyTypeTreeCache", "Animation");

// Each step shifts in four bits and folds the top four back into bits 4 to 7, so h stays below
// 2^28 and the next shift loses nothing. For "ab": 0x61, then 0x610 + 0x62 = 0x672.
uint32_t ElfHash(const char* text)
{
    uint32_t h = 0;
    // Characters are read as signed on every platform, so a byte of 0x80 or more is added as a
    // negative number. Plain char would make such hashes depend on the platform.
    for (const signed char* c = reinterpret_cast<const signed char*>(text); *c != 0; ++c)
    {
        h = (h << 4) + static_cast<uint32_t>(static_cast<int32_t>(*c));
        const uint32_t g = h & 0xF0000000u;
        h ^= g >> 24;
        h &= ~g;
    }
    return h;
}

bool StartsWith(const char* text, const char* prefix)
{
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

uint64_t AddressOf(const void* field)
{
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(field));
}

// A material attribute: "[index]rest" or "rest"; rest is a float property, or
// "property.c..." naming a vector component (x y z w, r g b a) or a texture's
// scale (s...x / s...y) or offset (o...x / o...y).
bool BindMaterialAttribute(const char* attribute, uint64_t& value, uint32_t& kind)
{
    // An attribute without a bracket means the first material.
    int64_t materialIndex = 0;
    const char* rest = attribute;
    if (attribute[0] == '[')
    {
        // A decimal index of 32 bits, not negative: anything else would reach
        // outside the renderer's materials.
        const char* digits = attribute + 1;
        const char* end = digits;
        while (*end >= '0' && *end <= '9')
            ++end;
        // At most ten digits, so strtoll cannot overflow 64 bits; the range test after it then
        // cuts the index down to 32 bits.
        if (end == digits || end - digits > 10 || *end != ']')
            return false;
        materialIndex = std::strtoll(digits, nullptr, 10);
        if (materialIndex > INT32_MAX)
            return false;
        // The rest starts after the first dot, and what stands between the bracket and that dot is
        // skipped. "[2]._Color.g" gives index 2 and rest "_Color.g", then property "_Color" and
        // component 1.
        const char* dot = std::strchr(attribute, '.');
        if (dot == nullptr)
            return false;
        rest = dot + 1;
    }
    const char* dot = std::strchr(rest, '.');
    uint32_t curveKind = kLegacyMaterialFloat;
    uint32_t component = 0;
    std::string property;
    if (dot == nullptr)
        property = rest;
    else
    {
        property.assign(rest, dot);
        const char c = dot[1];
        const size_t length = std::strlen(rest);
        const char last = length != 0 ? rest[length - 1] : 0;
        curveKind = kLegacyMaterialVector;
        switch (c)
        {
            case 'x': component = 0; break;
            case 'r':
                if (dot[2] != 0)
                    return false;
                component = 0;
                break;
            case 'g':
            case 'y': component = 1; break;
            case 'b':
            case 'z': component = 2; break;
            case 'a':
            case 'w': component = 3; break;
            // Scale and offset share one set of four components: scale x and y are 0 and 1, offset
            // x and y are 2 and 3. Only the attribute's last character picks the axis, so
            // "_MainTex.offset.y" gives 3, and an ending other than x counts as y.
            case 's':
                curveKind = kLegacyMaterialScaleOffset;
                component = last == 'x' ? 0 : 1;
                break;
            case 'o':
                curveKind = kLegacyMaterialScaleOffset;
                component = last == 'x' ? 2 : 3;
                break;
            default:
                return false;
        }
    }
    const uint32_t propertyID = static_cast<uint32_t>(FastPropertyName::FromText(property.c_str()));
    // Bits 0 to 3 hold the curve kind, 4 to 27 the low part of the property ID and 28 upwards the
    // component, so a curve kind must stay below 16.
    kind = curveKind | ((propertyID & 0xFFFFFFu) << 4) | (component << 28);
    // The whole ID beside the index: built-in property IDs need more than
    // the kind word's 24 bits.
    value = static_cast<uint64_t>(static_cast<uint32_t>(materialIndex)) | static_cast<uint64_t>(propertyID) << 32;
    return true;
}

// Finds a serialized field by its path in the class's type tree and turns its byte offset into an
// address. Fields other than floats, bools and material or sprite references are refused, and
// value and kind are written only on success.
bool BindField(LegacyTypeTreeCache& cache, int classID, Object& target, const char* attribute, uint64_t& value,
               uint32_t& kind)
{
    const TypeTree* tree = cache.Find(classID);
    // Declared out here because tree may point to it, and the node found below is used until the
    // end of the function.
    TypeTree generated;
    if (tree == nullptr)
    {
        GenerateTypeTree(target, generated);
        // A script's tree is not kept: the cache is keyed by class ID alone, and scripts with
        // different fields share this one.
        if (classID != kMonoBehaviourClass)
        {
            TypeTree* kept = new TypeTree();
            *kept = generated;
            // From here the cache owns the tree and deletes it.
            cache.Add(classID, kept);
            tree = kept;
        }
        else
            tree = &generated;
    }
    const TypeTreeIterator node = FindNodeByPath(tree->Root(), attribute);
    // The -1 must be caught here: as an unsigned number it has kScriptOffsetBit set and would be
    // taken for a script field.
    if (node.IsNull() || node.GetByteOffset() == -1)
        return false;
    const char* type = node.GetTypeName();
    uint32_t fieldKind = kLegacyUnbound;
    if (std::strcmp(type, "float") == 0)
        fieldKind = kLegacyFloatField;
    else if (std::strcmp(type, "bool") == 0 ||
             (std::strcmp(type, "UInt8") == 0 && (node->m_MetaFlags & kBoolByteFlag) != 0))
        fieldKind = kLegacyBoolField;
    else if (std::strcmp(type, "PPtr<Material>") == 0)
        fieldKind = kLegacyMaterialField;
    else if (std::strcmp(type, "PPtr<Sprite>") == 0)
        fieldKind = kLegacySpriteField;
    if (fieldKind == kLegacyUnbound)
        return false;
    const uint32_t offset = static_cast<uint32_t>(node.GetByteOffset());
    const char* base = reinterpret_cast<const char*>(&target);
    // The top bit chooses the base: 0x80000018 means 24 bytes into the managed instance, 0x18
    // means 24 bytes into the native object. The bit is masked off before the offset is added.
    if ((offset & kScriptOffsetBit) != 0)
    {
        ScriptingObjectPtr instance =
            classID == kMonoBehaviourClass ? static_cast<MonoBehaviour&>(target).GetInstance() : nullptr;
        if (instance == nullptr)
            return false;
        base = reinterpret_cast<const char*>(instance);
    }
    value = AddressOf(base + (offset & ~kScriptOffsetBit));
    kind = fieldKind;
    return true;
}

// The object of the identity's class on the transform's game object.
Object* FindTarget(Transform& transform, const LegacyCurveID& id)
{
    GameObject* gameObject = transform.GetGameObjectPtr();
    if (gameObject == nullptr)
        return nullptr;
    if (id.classID == kGameObjectClass)
        return gameObject;
    // Material curves get the renderer as their target; ApplyLegacyFloat casts it back and picks
    // the material by index.
    if (id.classID == kMaterialClass)
        return gameObject->QueryComponentByClassID(kRendererClass);
    if (id.classID == kMonoBehaviourClass)
    {
        if (id.script == nullptr)
            return nullptr;
        ScriptingClassPtr wanted = id.script->GetClass();
        if (wanted == nullptr)
            return nullptr;
        // The first match in component order wins, so further components of the same script on
        // this object are not bound. Behaviours without a managed instance are passed over.
        for (int i = 0; i < gameObject->GetComponentCount(); ++i)
        {
            if (!IsDerivedFrom(gameObject->GetComponentClassIDAtIndex(i), kMonoBehaviourClass))
                continue;
            MonoBehaviour& behaviour = static_cast<MonoBehaviour&>(gameObject->GetComponentAtIndex(i));
            ScriptingObjectPtr instance = behaviour.GetInstance();
            if (instance != nullptr && ScriptingClassIsSubclassOf(ScriptingObjectGetClass(instance), wanted))
                return &behaviour;
        }
        return nullptr;
    }
    return gameObject->QueryComponentByClassID(id.classID);
}
}

// The results 0 and 1 are moved to 2, because InitLegacyCurveIDSet uses those hashes for the empty
// and deleted keys. An identity whose path and attribute are the same text hashes to 4.
uint32_t LegacyCurveHash(const char* path, const char* attribute)
{
    const uint32_t hash = ElfHash(path) ^ 4u ^ ElfHash(attribute);
    return hash <= 1 ? 2 : hash;
}

// The slot is left out of the comparison, so an identity looked up again matches the entry that
// already has one. Comparing the hash first also keeps real identities apart from the set's two
// marker keys.
bool LegacyCurveIDEqual::operator()(const LegacyCurveID& a, const LegacyCurveID& b) const
{
    // The same texts are mostly the same pointers (every empty bucket holds
    // the empty key's): compared as text only when they differ.
    return a.hash == b.hash && a.classID == b.classID && a.script == b.script &&
           (a.path == b.path || std::strcmp(a.path, b.path) == 0) &&
           (a.attribute == b.attribute || std::strcmp(a.attribute, b.attribute) == 0);
}

// Must run before the first insertion, since the table needs its empty key to tell free buckets
// from used ones. The two marker keys differ only in their hash.
void InitLegacyCurveIDSet(LegacyCurveIDSet& set)
{
    LegacyCurveID empty;
    empty.classID = -1;
    empty.hash = 0;
    LegacyCurveID deleted = empty;
    deleted.hash = 1;
    set.set_empty_key(empty);
    set.set_deleted_key(deleted);
    // Grown as identities come: every walk of the set visits all its
    // buckets, and a table sized for 1024 made binding a rig of 60 curves
    // cost four times finding its targets.
    set.resize(64);
}

// A new identity gets the current size as its slot; for one already present, insert keeps the old
// entry and its slot is returned. After three different identities, a fourth gets 3, while
// repeating the second gives 1. Slots stay dense only as long as nothing is erased. The caller
// fills in the hash beforehand.
int32_t InsertLegacyCurveID(LegacyCurveIDSet& set, LegacyCurveID id)
{
    id.slot = static_cast<int32_t>(set.size());
    return set.insert(id).first->slot;
}

LegacyTypeTreeCache::~LegacyTypeTreeCache()
{
    for (auto& entry : m_Trees)
        delete entry.second;
}

// The tree still belongs to the cache, and the pointer is good until Add replaces that class's
// entry or the cache is destroyed.
const TypeTree* LegacyTypeTreeCache::Find(int classID) const
{
    const auto found = m_Trees.find(classID);
    return found != m_Trees.end() ? found->second : nullptr;
}

// Takes ownership of the tree. An earlier tree of the same class is deleted, which invalidates
// pointers Find gave out for it.
void LegacyTypeTreeCache::Add(int classID, TypeTree* tree)
{
    auto [at, added] = m_Trees.emplace(classID, tree);
    if (!added)
    {
        delete at->second;
        at->second = tree;
    }
}

LegacyTypeTreeCache* GetLegacyTypeTreeCache()
{
    return g_TypeTreeCache.Get();
}

// Tries the special attributes of each class first and leaves the rest to BindField. On failure
// value is 0 and kind is kLegacyUnbound.
bool BindLegacyCurve(LegacyTypeTreeCache& cache, int classID, Object& target, const char* attribute,
                     uint64_t& value, uint32_t& kind)
{
    value = 0;
    kind = kLegacyUnbound;
    if (classID == kSkinnedMeshRendererClass && StartsWith(attribute, "blendShape."))
    {
        SkinnedMeshRenderer& renderer = static_cast<SkinnedMeshRenderer&>(target);
        const Mesh* mesh = renderer.GetMesh();
        // The 11 skips "blendShape.". An unknown channel or a missing mesh gives -1, and the
        // attribute is then tried as an ordinary field.
        const int index = mesh != nullptr ? mesh->GetBlendShapes().FindChannelByName(attribute + 11) : -1;
        if (index >= 0)
        {
            // The channel index sits above the four kind bits: channel 3 adds 48, and
            // ApplyLegacyFloat gets 3 back by shifting right by 4.
            kind = static_cast<uint32_t>(index) * 16 + kLegacyBlendShape;
            value = AddressOf(&renderer);
            return true;
        }
    }
    else if (classID == kGameObjectClass && std::strcmp(attribute, "m_IsActive") == 0)
    {
        kind = kLegacyActive;
        value = AddressOf(&target);
        return true;
    }
    else if (classID == kTransformClass)
    {
        Transform& transform = static_cast<Transform&>(target);
        if (std::strcmp(attribute, "m_LocalPosition") == 0)
        {
            kind = kLegacyLocalPosition;
            value = AddressOf(&transform.GetLocalPosition());
            return true;
        }
        if (std::strcmp(attribute, "m_LocalScale") == 0)
        {
            kind = kLegacyLocalScale;
            value = AddressOf(&transform.GetLocalScale());
            return true;
        }
        if (std::strcmp(attribute, "m_LocalRotation") == 0)
        {
            kind = kLegacyLocalRotation;
            value = AddressOf(&transform.GetLocalRotation());
            return true;
        }
    }
    else if (classID == kMaterialClass)
        return BindMaterialAttribute(attribute, value, kind);
    return BindField(cache, classID, target, attribute, value, kind);
}

// Rebuilds the records, the list of animated transforms and the channel bits from scratch. The
// set's order does not matter, because each record is placed by its identity's slot.
void BindLegacyCurves(LegacyTypeTreeCache& cache, const LegacyCurveIDSet& set, Transform& root,
                      dynamic_array<LegacyBoundCurve>& records, dynamic_array<Transform*>& animatedTransforms,
                      uint32_t& channels)
{
    records.clear_keep_capacity();
    records.resize_initialized(set.size());
    animatedTransforms.clear_keep_capacity();
    channels = 0;
    // The animated transforms, by instance ID (a list of the walk's own
    // rather than a mark bit on the transforms), sorted before the search.
    dynamic_array<int32_t> marked(kMemTempAlloc);
    for (const LegacyCurveID& id : set)
    {
        if (id.slot < 0 || static_cast<size_t>(id.slot) >= records.size())
            continue;
        LegacyBoundCurve& record = records[static_cast<size_t>(id.slot)];
        // Reset before the lookups, so a curve whose transform, target or attribute is not found
        // leaves a default record in its slot.
        record = LegacyBoundCurve();
        Transform* transform = id.path[0] == 0 ? &root : FindRelativeTransformWithPath(&root, id.path, false);
        if (transform == nullptr)
            continue;
        Object* target = FindTarget(*transform, id);
        if (target == nullptr)
            continue;
        uint64_t value = 0;
        uint32_t kind = 0;
        if (!BindLegacyCurve(cache, id.classID, *target, id.attribute, value, kind))
            continue;
        // Reached only by curves that did bind, so a failed one neither marks its transform nor
        // sets a channel bit.
        if (id.classID == kTransformClass)
        {
            marked.push_back(transform->GetInstanceID());
            // Position sets 1, rotation 2 and scale 8, so position and scale curves together give
            // 9. The test is on the prefix, so a bound attribute naming a single component counts
            // as well.
            if (StartsWith(id.attribute, "m_LocalRotation"))
                channels |= 2;
            else if (StartsWith(id.attribute, "m_LocalPosition"))
                channels |= 1;
            else if (StartsWith(id.attribute, "m_LocalScale"))
                channels |= 8;
        }
        record.targetInstanceID = target->GetInstanceID();
        record.value = value;
        record.kind = kind;
        record.activeStateMask = 0;
        record.target = target;
    }
    if (marked.empty())
        return;
    // The binary search below needs sorted IDs. A transform with several curves is in the list
    // several times, which does no harm because the walk meets it once.
    std::sort(marked.begin(), marked.end());
    // The topmost marked transforms, depth first with a stack of its own.
    dynamic_array<Transform*> stack(kMemTempAlloc);
    stack.push_back(&root);
    while (!stack.empty())
    {
        Transform* at = stack.back();
        stack.pop_back();
        if (std::binary_search(marked.begin(), marked.end(), at->GetInstanceID()))
        {
            animatedTransforms.push_back(at);
            // Its children are not pushed, so a marked transform below another marked one is left
            // out of the list.
            continue;
        }
        // Pushed last to first, so that the first child is popped first.
        for (int i = at->GetChildrenCount() - 1; i >= 0; --i)
            if (Transform* child = at->GetChildPtr(i))
                stack.push_back(child);
    }
}

// Writes one float through a bound record and returns whether it was handled. Kinds without a case
// here, such as whole positions, rotations and object references, return false.
bool ApplyLegacyFloat(const LegacyBoundCurve& record, float value)
{
    const uint32_t kind = LegacyKindOf(record.kind);
    // Meaningful only for the kinds that store an address; for material kinds value holds the
    // index and property ID, and address is not used.
    void* address = reinterpret_cast<void*>(static_cast<uintptr_t>(record.value));
    switch (kind)
    {
        case kLegacyFloatField:
            *static_cast<float*>(address) = value;
            return true;
        // Values from -0.001 to 0.001 count as false, so 0.0005 stores 0 and -1 stores 1. NaN
        // fails both comparisons and stores 0.
        case kLegacyBoolField:
            *static_cast<uint8_t*>(address) = value > 0.001f || value < -0.001f ? 1 : 0;
            return true;
        case kLegacyBlendShape:
            static_cast<SkinnedMeshRenderer*>(record.target)->SetBlendShapeWeight(record.kind >> 4, value);
            return true;
        case kLegacyActive:
            static_cast<GameObject*>(record.target)->SetActive(value > 0.001f || value < -0.001f);
            return true;
        case kLegacyMaterialFloat:
        case kLegacyMaterialVector:
        case kLegacyMaterialScaleOffset:
        {
            Renderer* renderer = static_cast<Renderer*>(record.target);
            // The cast keeps the low half of value, the material index, and drops the property ID.
            const uint32_t materialIndex = static_cast<uint32_t>(record.value);
            // Binding does not compare the index with the renderer's material count, so it is
            // checked on each write against the count at that time.
            if (renderer == nullptr || materialIndex >= static_cast<uint32_t>(renderer->GetMaterialCount()))
                return false;
            Orvex::Material* material = renderer->GetMaterialInstance(static_cast<int>(materialIndex));
            if (material == nullptr)
                return false;
            // Taken from value's upper half, because the kind word holds only 24 bits of the ID.
            const int property = static_cast<int>(static_cast<uint32_t>(record.value >> 32));
            const int component = static_cast<int>((record.kind >> 28) & 3);
            if (kind == kLegacyMaterialFloat)
                material->SetFloat(property, value);
            else if (kind == kLegacyMaterialVector)
                material->SetColorComponent(property, component, value);
            else
                material->SetTextureScaleOffsetComponent(property, component, value);
            return true;
        }
        default:
            return false;
    }
}
