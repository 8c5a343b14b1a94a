#include "Runtime/Galvrin/ControllerBindings.h"
#include "Runtime/Galvrin/ClipMotion.h"

#include <algorithm>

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
}

AnimationSetBindings* BuildControllerBindingSet(const ControllerConstant& controller,
                                                const ClipMuscleConstant* const* clips, uint32_t clipCount,
                                                memory::Allocator& allocator)
{
    AnimationSetBindings* bindings = memory::New<AnimationSetBindings>(allocator);
    AnimationSet* set = bindings != nullptr ? CreateAnimationSet(controller, clipCount, allocator) : nullptr;
    if (set == nullptr)
    {
        memory::Delete(allocator, bindings);
        return nullptr;
    }
    bindings->animationSet = set;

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
