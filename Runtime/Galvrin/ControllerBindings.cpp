#include "Runtime/Galvrin/ControllerBindings.h"
#include "Runtime/Galvrin/ClipMotion.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "Runtime/Animation/AnimationBinding.h"
#include "Runtime/Animation/TransformPaths.h"

#include "Runtime/Animation/ClipMuscleConstant.h"
#include "Runtime/Animation/ControllerConstant.h"
#include "Runtime/Animation/GalvrinMemory.h"
#include "Runtime/Galvrin/ControllerRecords.h"
#include "Runtime/Galvrin/NameIDs.h"
#include "Runtime/Utilities/dynamic_array.h"

namespace galvrin
{
namespace
{
// (ID, kind) of a value: the key values are merged and found by.
uint64_t ValueKey(uint32_t id, uint32_t type)
{
    return (static_cast<uint64_t>(id) << 32) | type;
}

bool HasStorage(uint32_t type)
{
    switch (type)
    {
    case kFloatType:
    case kInt32Type:
    case kBoolType:
    case kTriggerType:
    case kPositionType:
    case kQuaternionType:
    case kScaleType:
        return true;
    default:
        return false;
    }
}

// Row of a kind in a ValueArray (bools and triggers share one).
int RowOf(uint32_t type)
{
    return type == kTriggerType ? static_cast<int>(kBoolType) : static_cast<int>(type);
}

const ValueArrayConstant* BindingOf(const ClipMuscleConstant* clip)
{
    const Clip* curves = clip != nullptr ? clip->m_Clip.Get() : nullptr;
    return curves != nullptr ? curves->m_Binding.Get() : nullptr;
}

uint32_t EntriesOf(const ValueArrayConstant* constant)
{
    return constant != nullptr && !constant->m_ValueArray.IsNull() ? constant->m_Count : 0;
}

enum
{
    kTransformClassID = 4,
    kAnimatorClassID = 95,
    // An animator's own curves of this kind feed no value.
    kAnimatorMuscleCustomType = 8
};

// The set's order: transform values by attribute and path (two of them are
// one value whatever their other fields), before every other binding,
// which goes by class, reference flag, kind, path, script and attribute.
struct BindingOrder
{
    bool operator()(const GenericBinding& a, const GenericBinding& b) const
    {
        if (a.classID == kTransformClassID && b.classID == kTransformClassID)
            return a.attribute != b.attribute ? a.attribute < b.attribute : a.path < b.path;
        const int32_t ca = a.classID == kTransformClassID ? -1 : a.classID;
        const int32_t cb = b.classID == kTransformClassID ? -1 : b.classID;
        if (ca != cb)
            return ca < cb;
        if (a.isPPtrCurve != b.isPPtrCurve)
            return a.isPPtrCurve < b.isPPtrCurve;
        if (a.customType != b.customType)
            return a.customType < b.customType;
        if (a.path != b.path)
            return a.path < b.path;
        if (a.script != b.script)
            return a.script < b.script;
        return a.attribute < b.attribute;
    }
};

// A distinct binding while the union is built: animated, or constant with
// the same values in every clip that has it.
struct UnionEntry
{
    enum State
    {
        kNew = 0,
        kConstant = 2,
        kAnimated = 3
    };
    int32_t state = kNew;
    float constant[4] = {};
};

template<class T>
const T* CopyOut(const dynamic_array<T>& from, memory::Allocator& allocator)
{
    T* to = memory::NewArray<T>(allocator, from.size());
    if (to != nullptr)
        std::copy(from.begin(), from.end(), to);
    return to;
}

// The union of the clips' generic bindings (clips without a muscle constant
// add none): floats and references, and the transform values, animated
// ones first, then those every clip holds at one constant, with those
// constants. False when its arrays could not be had (the set keeps none).
bool BuildBindingUnion(AnimationSetBindings& set, const ClipMuscleConstant* const* clips,
                       const ClipGenericBindings* generic, uint32_t clipCount, memory::Allocator& allocator)
{
    std::map<GenericBinding, UnionEntry, BindingOrder> entries;
    for (uint32_t c = 0; c < clipCount; ++c)
    {
        const Clip* curves = clips[c] != nullptr ? clips[c]->m_Clip.Get() : nullptr;
        if (curves == nullptr || generic[c].bindings == nullptr)
            continue;
        // Curves from sampled ones on are constant; their values follow.
        const uint64_t sampled =
            uint64_t(curves->m_StreamedClip.curveCount) + uint64_t(curves->m_DenseClip.m_CurveCount);
        const float* constants = curves->m_ConstantClip.data.Get();
        const uint64_t constantCount = constants != nullptr ? curves->m_ConstantClip.curveCount : 0;
        uint64_t curve = 0;
        for (uint32_t b = 0; b < generic[c].count; ++b)
        {
            const GenericBinding& binding = generic[c].bindings[b];
            const bool transform = binding.classID == kTransformClassID;
            const uint64_t n = transform ? static_cast<uint64_t>(TransformValueCount(binding.attribute)) : 1;
            UnionEntry& entry = entries[binding];
            // A constant whose values the clip does not hold counts as animated.
            const bool constant = transform && curve >= sampled && curve - sampled + n <= constantCount;
            if (!constant)
                entry.state = UnionEntry::kAnimated;
            else if (entry.state == UnionEntry::kNew)
            {
                entry.state = UnionEntry::kConstant;
                std::memcpy(entry.constant, constants + (curve - sampled), n * sizeof(float));
            }
            else if (entry.state == UnionEntry::kConstant &&
                     std::memcmp(entry.constant, constants + (curve - sampled), n * sizeof(float)) != 0)
                entry.state = UnionEntry::kAnimated;
            curve += n;
        }
    }

    dynamic_array<GenericBinding> floats(kMemTempAlloc), references(kMemTempAlloc);
    dynamic_array<TransformBindingKey> transforms(kMemTempAlloc);
    dynamic_array<float> constantValues(kMemTempAlloc);
    uint64_t animated = 0;
    for (int32_t pass : {int32_t(UnionEntry::kAnimated), int32_t(UnionEntry::kConstant)})
        for (const auto& [binding, entry] : entries)
        {
            if (entry.state != pass)
                continue;
            if (binding.classID == kTransformClassID)
            {
                transforms.push_back(TransformBindingKey{binding.path, binding.attribute});
                if (pass == UnionEntry::kAnimated)
                    animated = transforms.size();
                else
                    constantValues.insert(constantValues.end(), entry.constant,
                                          entry.constant + TransformValueCount(binding.attribute));
            }
            else if (binding.isPPtrCurve != 0)
                references.push_back(binding);
            else if (binding.classID != kAnimatorClassID || binding.customType != kAnimatorMuscleCustomType)
                floats.push_back(binding);
        }

    set.floatBindings = CopyOut(floats, allocator);
    set.referenceBindings = CopyOut(references, allocator);
    set.transformBindings = CopyOut(transforms, allocator);
    set.constantValues = CopyOut(constantValues, allocator);
    if ((!floats.empty() && set.floatBindings == nullptr) ||
        (!references.empty() && set.referenceBindings == nullptr) ||
        (!transforms.empty() && set.transformBindings == nullptr) ||
        (!constantValues.empty() && set.constantValues == nullptr))
        return false;
    set.floatBindingCount = floats.size();
    set.referenceBindingCount = references.size();
    set.transformBindingCount = transforms.size();
    set.animatedTransformCount = animated;
    set.constantValueCount = constantValues.size();
    return true;
}

void FreeBindingUnion(AnimationSetBindings& set, memory::Allocator& allocator)
{
    memory::Delete(allocator, const_cast<GenericBinding*>(set.floatBindings));
    memory::Delete(allocator, const_cast<GenericBinding*>(set.referenceBindings));
    memory::Delete(allocator, const_cast<TransformBindingKey*>(set.transformBindings));
    memory::Delete(allocator, const_cast<float*>(set.constantValues));
    set.floatBindings = set.referenceBindings = nullptr;
    set.transformBindings = nullptr;
    set.constantValues = nullptr;
    set.floatBindingCount = set.referenceBindingCount = set.transformBindingCount = 0;
    set.animatedTransformCount = set.constantValueCount = 0;
}
}

AnimationSetBindings* BuildControllerBindingSet(const ControllerConstant& controller,
                                                const ClipMuscleConstant* const* clips, uint32_t clipCount,
                                                memory::Allocator& allocator, const ClipGenericBindings* generic)
{
    AnimationSetBindings* bindings = memory::New<AnimationSetBindings>(allocator);
    AnimationSet* set = bindings != nullptr ? CreateAnimationSet(controller, clipCount, allocator) : nullptr;
    if (set == nullptr)
    {
        memory::Delete(allocator, bindings);
        return nullptr;
    }
    bindings->animationSet = set;
    if (generic != nullptr && !BuildBindingUnion(*bindings, clips, generic, clipCount, allocator))
        FreeBindingUnion(*bindings, allocator);

    // The distinct values of every clip's curves, ordered by key: one sort
    // (the IDs come from files), then binary searches.
    dynamic_array<uint64_t> keys(kMemTempAlloc);
    for (uint32_t c = 0; c < clipCount; ++c)
    {
        const ValueArrayConstant* binding = BindingOf(clips[c]);
        for (uint32_t v = 0; v < EntriesOf(binding); ++v)
        {
            const ValueConstant& value = binding->m_ValueArray[v];
            if (HasStorage(value.m_Type))
                keys.push_back(ValueKey(value.m_ID, static_cast<uint32_t>(RowOf(value.m_Type))));
        }
    }
    std::sort(keys.begin(), keys.end());
    keys.resize_uninitialized(static_cast<size_t>(std::unique(keys.begin(), keys.end()) - keys.begin()));
    auto lookup = [&](uint64_t key) -> int32_t {
        auto at = std::lower_bound(keys.begin(), keys.end(), key);
        return at != keys.end() && *at == key ? static_cast<int32_t>(at - keys.begin()) : -1;
    };
    ValueArrayConstant* values = memory::New<ValueArrayConstant>(allocator);
    ValueConstant* entries = keys.empty() ? nullptr : memory::NewArray<ValueConstant>(allocator, keys.size());
    if (values != nullptr && (keys.empty() || entries != nullptr))
    {
        uint32_t perRow[16] = {};
        for (size_t i = 0; i < keys.size(); ++i)
        {
            ValueConstant& entry = entries[i];
            entry.m_ID = static_cast<uint32_t>(keys[i] >> 32);
            entry.m_Type = static_cast<uint32_t>(keys[i] & 0xFFFFFFFFu);
            entry.m_Index = perRow[entry.m_Type]++;
        }
        values->m_Count = static_cast<uint32_t>(keys.size());
        values->m_ValueArray.Set(entries);
    }
    else
    {
        // No values could be had: no curve binds.
        memory::Delete(allocator, values);
        values = nullptr;
        keys.clear();
    }
    set->m_DynamicFullValuesConstant = values;
    bindings->values = values;
    const ValueArrayConstant* all = values;

    // Clip slots and each clip's curves mapped onto the values.
    for (uint32_t c = 0; c < set->m_ClipCount; ++c)
    {
        AnimationSetClip& slot = set->m_ClipConstant[c];
        slot.m_Clip = clips[c];
        slot.m_ClipIndex = clips[c] != nullptr ? static_cast<int32_t>(c) : -1;
        if (clips[c] == nullptr)
            continue;
        const ValueArrayConstant* binding = BindingOf(clips[c]);
        const uint32_t curves = EntriesOf(binding);
        slot.m_TotalUsedOptimizedCurveCount = curves;
        slot.m_CurveValueIndex = curves != 0 ? memory::NewArray<int32_t>(allocator, curves) : nullptr;
        for (uint32_t v = 0; slot.m_CurveValueIndex != nullptr && v < curves; ++v)
        {
            const ValueConstant& value = binding->m_ValueArray[v];
            slot.m_CurveValueIndex[v] =
                HasStorage(value.m_Type) ? lookup(ValueKey(value.m_ID, static_cast<uint32_t>(RowOf(value.m_Type)))) : -1;
        }
        if (HasMotionCurves(*clips[c]))
            set->m_HasRootMotion = 1;
    }

    // Parameters animated by curves of the same ID and kind.
    const ValueArrayConstant* parameters = controller.m_Values.Get();
    for (uint32_t p = 0; p < set->m_ParameterCount; ++p)
    {
        const ValueConstant& parameter = parameters->m_ValueArray[p];
        set->m_ParameterRemap[p] =
            HasStorage(parameter.m_Type) ? lookup(ValueKey(parameter.m_ID, static_cast<uint32_t>(RowOf(parameter.m_Type)))) : -1;
    }
    set->m_GravityWeightIndex = lookup(ValueKey(GetFixedNameID(43), kFloatType));

    // Per layer, the values it writes: all of them without a skeleton mask,
    // else those whose ID the mask weighs above 0.
    for (uint32_t l = 0; set->m_LayerMasks != nullptr && l < set->m_LayerCount; ++l)
    {
        ValueArrayMask* mask = CreateValueArrayMask(all, allocator);
        set->m_LayerMasks[l] = mask;
        if (mask == nullptr || all == nullptr)
            continue;
        const SkeletonMask* skeleton = controller.m_LayerArray[l]->m_SkeletonMask.Get();
        const uint32_t weights = skeleton != nullptr && !skeleton->m_Data.IsNull() ? skeleton->m_Count : 0;
        uint32_t perRow[16] = {};
        for (uint32_t v = 0; v < EntriesOf(all); ++v)
        {
            const ValueConstant& value = all->m_ValueArray[v];
            bool in = weights == 0;
            for (uint32_t w = 0; !in && w < weights; ++w)
                in = skeleton->m_Data[w].m_PathHash == value.m_ID && skeleton->m_Data[w].m_Weight > 0.0f;
            const uint32_t at = perRow[value.m_Type]++;
            switch (value.m_Type)
            {
            case kInt32Type:
                mask->m_IntValues[at] = in;
                break;
            case kFloatType:
                mask->m_FloatValues[at] = in;
                break;
            case kPositionType:
                mask->m_PositionValues[at] = in;
                break;
            case kQuaternionType:
                mask->m_QuaternionValues[at] = in;
                break;
            case kScaleType:
                mask->m_ScaleValues[at] = in;
                break;
            default:
                break;
            }
        }
    }

    // Defaults: initial values, then the defaults of the parameters bound.
    bindings->defaultValues = CreateValueArray(all, allocator);
    const ValueArray* parameterDefaults = controller.m_DefaultValues.Get();
    if (bindings->defaultValues != nullptr && parameterDefaults != nullptr && all != nullptr)
        for (uint32_t p = 0; p < set->m_ParameterCount; ++p)
        {
            const int32_t bound = set->m_ParameterRemap[p];
            if (bound < 0)
                continue;
            const ValueConstant& parameter = parameters->m_ValueArray[p];
            const uint32_t to = all->m_ValueArray[bound].m_Index;
            ValueArray& out = *bindings->defaultValues;
            switch (RowOf(parameter.m_Type))
            {
            case kFloatType:
                if (parameter.m_Index < parameterDefaults->m_FloatCount && to < out.m_FloatCount)
                    out.m_FloatValues[to] = parameterDefaults->m_FloatValues[parameter.m_Index];
                break;
            case kInt32Type:
                if (parameter.m_Index < parameterDefaults->m_IntCount && to < out.m_IntCount)
                    out.m_IntValues[to] = parameterDefaults->m_IntValues[parameter.m_Index];
                break;
            case kBoolType:
                if (parameter.m_Index < parameterDefaults->m_BoolCount && to < out.m_BoolCount)
                    out.m_BoolValues[to] = parameterDefaults->m_BoolValues[parameter.m_Index];
                break;
            default:
                break;
            }
        }
    return bindings;
}

void DestroyControllerBindingSet(AnimationSetBindings* bindings, memory::Allocator& allocator)
{
    if (bindings == nullptr)
        return;
    FreeBindingUnion(*bindings, allocator);
    DestroyValueArray(bindings->defaultValues, allocator);
    DestroyAnimationSet(bindings->animationSet, allocator);
    memory::Delete(allocator, bindings);
}

AnimatorControllerBindings* CreateAnimatorControllerBindings(const AnimationSetBindings& shared,
                                                             bool allowConstantClipSampling,
                                                             memory::Allocator& allocator)
{
    AnimatorControllerBindings* bindings = memory::New<AnimatorControllerBindings>(allocator);
    if (bindings != nullptr)
    {
        bindings->shared = &shared;
        bindings->allowConstantClipSampling = allowConstantClipSampling;
    }
    return bindings;
}

void DestroyAnimatorControllerBindings(AnimatorControllerBindings* bindings, memory::Allocator& allocator)
{
    memory::Delete(allocator, bindings);
}
}
