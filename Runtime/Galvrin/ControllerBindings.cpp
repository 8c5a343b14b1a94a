/*
 * Joins the bindings of a controller's clips into one list of values that all of them write to.
 * BuildControllerBindingSet merges them in an ordered map, gives each distinct binding a type and
 * a slot, and derives the value constant, the clips' curve maps, the layer masks, the parameter
 * remap and the default values from that. The map lives only during the build, while the set keeps
 * the copied arrays until DestroyControllerBindingSet. When the binding arrays or the value
 * constant cannot be had, the set is still returned, with no bindings. The per-animator object
 * only refers to a shared set.
 */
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
// Taking kNoCurve itself as the limit keeps every mapped curve number below the marker for a value
// without a curve.
enum
{
    kTransformClassID = 4,
    kAnimatorClassID = 95,
    // An animator's own curves of this kind feed no value.
    kAnimatorMuscleCustomType = 8,
    // Value kind of a binding without a slot.
    kNoSlotType = 10,
    // Curve indices the clip maps hold; a clip with more curves gets none.
    kMappedCurveLimit = AnimationSetClip::kNoCurve
};

// The set's order: transform values by attribute and path (two of them are
// one value whatever their other fields), before every other binding,
// which goes by class, reference flag, kind, path, script and attribute.
struct BindingOrder
{
    bool operator()(const GenericBinding& a, const GenericBinding& b) const
    {
        // Transforms compare by these two fields alone, so bindings that differ elsewhere meet in
        // one entry, and MakeValueConstant can look one up from a path and an attribute.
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

// A distinct binding of the union: animated, or constant with the same
// values in every clip that has it; then its value slot.
struct UnionEntry
{
    // The state only moves forward, from new to constant to animated; once animated, no later clip
    // can make the entry constant again.
    enum State
    {
        kNew = 0,
        kConstant = 2,
        kAnimated = 3
    };
    int32_t state = kNew;
    // The values from the first clip that holds the binding as a constant; the other clips are
    // compared with them.
    float constant[4] = {};
    uint32_t type = kNoSlotType;
    // Stays -1, with the type kNoSlotType, for a binding that gets no value; the map and value
    // builders test for that.
    int32_t index = -1;
    uint32_t count = 1;
};
// Iteration follows BindingOrder, which is what puts the lists and the slot numbers in set order.
typedef std::map<GenericBinding, UnionEntry, BindingOrder> UnionEntries;

uint32_t BindingValueCount(const GenericBinding& binding)
{
    // The number of consecutive curves a binding takes in its clip. Both walks over a clip's
    // bindings advance by it, so they agree on where each binding starts.
    return binding.classID == kTransformClassID ? static_cast<uint32_t>(TransformValueCount(binding.attribute)) : 1;
}

template<class T>
const T* CopyOut(const dynamic_array<T>& from, memory::Allocator& allocator)
{
    // Null may also stand for an empty list, so the caller takes it as a failure only when there
    // was something to copy.
    T* to = memory::NewArray<T>(allocator, from.size());
    if (to != nullptr)
        std::copy(from.begin(), from.end(), to);
    return to;
}

// The clip of a slot whose bindings the union takes: a muscle constant with
// curves and bindings, and few enough curves for the maps to index.
const Clip* MappedClip(const ClipMuscleConstant* muscle, const ClipGenericBindings* generic, uint32_t slot)
{
    // The union and the curve maps both select clips through this test, so a clip is mapped only
    // if its bindings went into the union.
    const Clip* curves = muscle != nullptr ? muscle->m_Clip.Get() : nullptr;
    if (curves == nullptr || generic == nullptr || generic[slot].bindings == nullptr)
        return nullptr;
    return GetClipCurveCount(curves) < kMappedCurveLimit ? curves : nullptr;
}

// Steps 3 to 6: the distinct bindings of the mapped clips, their state
// (constant only when every clip holds the same constant for it), the list
// (animated ones, then constant ones, each in set order) and each one's
// value slot; the set's arrays filled in list order. False when its arrays
// could not be had (the set then keeps none).
bool BuildBindingUnion(AnimationSetBindings& set, UnionEntries& entries, const ClipMuscleConstant* const* clips,
                       const ClipGenericBindings* generic, uint32_t clipCount, memory::Allocator& allocator)
{
    for (uint32_t c = 0; c < clipCount; ++c)
    {
        const Clip* curves = MappedClip(clips[c], generic, c);
        if (curves == nullptr)
            continue;
        // Curves from sampled ones on are constant; their values follow.
        const uint64_t sampled =
            uint64_t(curves->m_StreamedClip.curveCount) + uint64_t(curves->m_DenseClip.m_CurveCount);
        const float* constants = curves->m_ConstantClip.data.Get();
        const uint64_t constantCount = constants != nullptr ? curves->m_ConstantClip.curveCount : 0;
        // The number of the current binding's first curve. If a position takes three curves and a
        // rotation four, a position, a rotation and a float start at 0, 3 and 7.
        uint64_t curve = 0;
        for (uint32_t b = 0; b < generic[c].count; ++b)
        {
            const GenericBinding& binding = generic[c].bindings[b];
            const uint64_t n = BindingValueCount(binding);
            // The first clip to name a binding creates its entry in the new state; later clips
            // find the same one.
            UnionEntry& entry = entries[binding];
            // A constant whose values the clip does not hold counts as animated.
            const bool constant = binding.classID == kTransformClassID && curve >= sampled &&
                                  curve - sampled + n <= constantCount;
            // One clip that samples the value is enough to make it animated for the whole set.
            // Bindings other than transforms never count as constant.
            if (!constant)
                entry.state = UnionEntry::kAnimated;
            else if (entry.state == UnionEntry::kNew)
            {
                entry.state = UnionEntry::kConstant;
                // Constants are numbered after the sampled curves: with 10 sampled curves, curve
                // 12 reads from constant 2 on. Later clips are compared byte for byte, so 0.0
                // against -0.0 counts as a difference and turns the entry animated.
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
    int32_t positions = 0, rotations = 0, scales = 0;
    // Two passes put the animated bindings first. The slot counters run on through both, so with
    // two animated positions and one constant position the constant one gets slot 2.
    for (int32_t pass : {int32_t(UnionEntry::kAnimated), int32_t(UnionEntry::kConstant)})
        for (auto& [binding, entry] : entries)
        {
            if (entry.state != pass)
                continue;
            entry.count = BindingValueCount(binding);
            if (binding.classID == kTransformClassID)
            {
                // A transform with another attribute gets no slot, but it still joins the
                // transform list below.
                switch (binding.attribute)
                {
                case kBindTransformScale:
                    entry.type = kScaleType;
                    entry.index = scales++;
                    break;
                case kBindTransformRotation:
                    entry.type = kQuaternionType;
                    entry.index = rotations++;
                    break;
                case kBindTransformPosition:
                    entry.type = kPositionType;
                    entry.index = positions++;
                    break;
                default:
                    break;
                }
                transforms.push_back(TransformBindingKey{binding.path, binding.attribute});
                // The count follows the list during the first pass and then stands still, marking
                // where the constant transforms begin. Their values are appended in the same
                // order, each as long as its own value count.
                if (pass == UnionEntry::kAnimated)
                    animated = transforms.size();
                else
                    constantValues.insert(constantValues.end(), entry.constant, entry.constant + entry.count);
            }
            else if (binding.isPPtrCurve != 0)
            {
                entry.type = kInt32Type;
                // The slot is the binding's rank in its own list, taken before the binding is
                // added.
                entry.index = static_cast<int32_t>(references.size());
                references.push_back(binding);
            }
            else if (binding.classID != kAnimatorClassID || binding.customType != kAnimatorMuscleCustomType)
            {
                // An animator's muscle binding reaches neither branch. It keeps no slot, yet its
                // curve is still counted when MapClipCurves walks the clip.
                entry.type = kFloatType;
                entry.index = static_cast<int32_t>(floats.size());
                floats.push_back(binding);
            }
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
    // The counts are written only once every array is there, so a failed build never leaves a
    // count without its array; the caller then frees the arrays that were made.
    set.floatBindingCount = floats.size();
    set.referenceBindingCount = references.size();
    set.transformBindingCount = transforms.size();
    set.animatedTransformCount = animated;
    set.constantValueCount = constantValues.size();
    return true;
}

void FreeBindingUnion(AnimationSetBindings& set, memory::Allocator& allocator)
{
    // The set exposes its arrays as const but owns them, hence the casts.
    memory::Delete(allocator, const_cast<GenericBinding*>(set.floatBindings));
    memory::Delete(allocator, const_cast<GenericBinding*>(set.referenceBindings));
    memory::Delete(allocator, const_cast<TransformBindingKey*>(set.transformBindings));
    memory::Delete(allocator, const_cast<float*>(set.constantValues));
    // The cleared set reads as one without bindings, which the build goes on to use, and a second
    // call finds no array to free again.
    set.floatBindings = set.referenceBindings = nullptr;
    set.transformBindings = nullptr;
    set.constantValues = nullptr;
    set.floatBindingCount = set.referenceBindingCount = set.transformBindingCount = 0;
    set.animatedTransformCount = set.constantValueCount = 0;
}

uint16_t* NewCurveMap(uint64_t count, memory::Allocator& allocator)
{
    // Null stands for no values of the type as well as for a failed allocation; MapClipCurves
    // leaves out a null map in either case.
    uint16_t* map = count != 0 ? memory::NewArray<uint16_t>(allocator, count) : nullptr;
    if (map != nullptr)
        std::fill(map, map + count, AnimationSetClip::kNoCurve);
    return map;
}

// Step 7: per mapped clip, each value's curve and the evaluated curve count.
void MapClipCurves(AnimationSetClip& slot, const UnionEntries& entries, const AnimationSetBindings& set,
                   const ClipGenericBindings& generic, memory::Allocator& allocator)
{
    const ValueArrayConstant* values = set.values;
    // A map has one element per value of its type, because a binding's slot is its rank within
    // that type.
    uint32_t counts[16] = {};
    for (uint32_t v = 0; values != nullptr && v < values->m_Count; ++v)
        if (values->m_ValueArray[v].m_Type < 16)
            ++counts[values->m_ValueArray[v].m_Type];
    slot.m_PositionCurves = NewCurveMap(counts[kPositionType], allocator);
    slot.m_RotationCurves = NewCurveMap(counts[kQuaternionType], allocator);
    slot.m_ScaleCurves = NewCurveMap(counts[kScaleType], allocator);
    slot.m_FloatCurves = NewCurveMap(counts[kFloatType], allocator);
    slot.m_ReferenceCurves = NewCurveMap(counts[kInt32Type], allocator);
    // Bindings past the clip's curves have none to map.
    const uint64_t curves = GetClipCurveCount(slot.m_Clip->m_Clip.Get());
    uint64_t curve = 0, evaluated = 0;
    for (uint32_t b = 0; b < generic.count; ++b)
    {
        const auto found = entries.find(generic.bindings[b]);
        // The walk ends here instead of skipping, because the position of every later binding
        // depends on this one. With 5 curves, a binding at 3 that needs 4 would end at 7.
        if (found == entries.end() || curve + found->second.count > curves)
            break;
        const UnionEntry& entry = found->second;
        // Stays null for a binding without a slot, which then only moves the curve position on.
        uint16_t* map = nullptr;
        switch (entry.type)
        {
        case kPositionType:
            map = slot.m_PositionCurves;
            break;
        case kQuaternionType:
            map = slot.m_RotationCurves;
            break;
        case kScaleType:
            map = slot.m_ScaleCurves;
            break;
        case kFloatType:
            map = slot.m_FloatCurves;
            break;
        case kInt32Type:
            map = slot.m_ReferenceCurves;
            break;
        default:
            break;
        }
        // The clip has fewer curves than the maps' limit: curve fits.
        if (map != nullptr && entry.index >= 0)
            map[entry.index] = static_cast<uint16_t>(curve);
        // The map holds just the first curve of a binding; its remaining ones follow directly.
        curve += entry.count;
        // Evaluation can stop after the last animated binding. With animated curves 0 to 2 and
        // constants 3 to 6 the count is 3; an animated float at curve 7 raises it to 8 and takes
        // the constants before it along.
        if (entry.state == UnionEntry::kAnimated)
            evaluated = curve;
    }
    int32_t human = -1;
    for (int32_t index : slot.m_Clip->m_IndexArray)
        human = index > human ? index : human;
    // The count must also cover the highest curve named in the clip's index array: index 12 needs
    // 13 curves, and an array of -1 needs none.
    const uint64_t humanCurves = static_cast<uint64_t>(int64_t(human) + 1);
    evaluated = evaluated > humanCurves ? evaluated : humanCurves;
    slot.m_TotalUsedOptimizedCurveCount = static_cast<uint32_t>(evaluated < UINT32_MAX ? evaluated : UINT32_MAX);
}

int32_t FindValueIndexByID(const ValueArrayConstant* constant, uint32_t id)
{
    // The first match wins and the type is not looked at, so callers that need a float must check
    // that themselves.
    for (uint32_t v = 0; constant != nullptr && !constant->m_ValueArray.IsNull() && v < constant->m_Count; ++v)
        if (constant->m_ValueArray[v].m_ID == id)
            return static_cast<int32_t>(v);
    return -1;
}

// Step 8: floats, references, then transforms, each entry with its slot
// (a transform of another attribute has none).
ValueArrayConstant* MakeValueConstant(const AnimationSetBindings& set, const UnionEntries& entries,
                                      memory::Allocator& allocator)
{
    const uint64_t total = set.floatBindingCount + set.referenceBindingCount + set.transformBindingCount;
    // Value counts and indices are 32 bits wide; a longer list gives null, which the caller treats
    // like a failed allocation.
    if (total > UINT32_MAX)
        return nullptr;
    ValueArrayConstant* values = CreateValueArrayConstant(kFloatType, static_cast<uint32_t>(total), allocator);
    if (values == nullptr || total == 0)
        return values;
    ValueConstant* out = values->m_ValueArray.Get();
    uint32_t at = 0;
    // Since the floats lead, a float's place in this array equals its index among the floats.
    for (uint64_t i = 0; i < set.floatBindingCount; ++i, ++at)
        out[at] = ValueConstant{set.floatBindings[i].attribute, 0, kFloatType, static_cast<uint32_t>(i)};
    for (uint64_t i = 0; i < set.referenceBindingCount; ++i, ++at)
        out[at] = ValueConstant{set.referenceBindings[i].attribute, 0, kInt32Type, static_cast<uint32_t>(i)};
    for (uint64_t i = 0; i < set.transformBindingCount; ++i, ++at)
    {
        // Class, path and attribute are enough to find the entry, as BindingOrder ignores the
        // other fields between two transforms.
        GenericBinding key;
        key.classID = kTransformClassID;
        key.path = set.transformBindings[i].path;
        key.attribute = set.transformBindings[i].attribute;
        const auto found = entries.find(key);
        const bool slot = found != entries.end() && found->second.index >= 0;
        // A transform without a slot still takes its place in the list, so the transform entries
        // stay in step with transformBindings; its index is then just that place.
        out[at] = ValueConstant{key.path, 0, slot ? found->second.type : uint32_t(kNoSlotType),
                                slot ? static_cast<uint32_t>(found->second.index) : at};
    }
    return values;
}

// Step 9: every float; any other value without a skeleton mask, else when
// a mask element weighs it (or it has no identifier) above 0.
void FillLayerMask(ValueArrayMask& mask, const ValueArrayConstant& values, const SkeletonMask* skeleton)
{
    // A missing or empty skeleton mask gives 0 weights, which below means that the layer takes
    // every value.
    const uint32_t weights = skeleton != nullptr && !skeleton->m_Data.IsNull() ? skeleton->m_Count : 0;
    for (uint32_t v = 0; !values.m_ValueArray.IsNull() && v < values.m_Count; ++v)
    {
        const ValueConstant& value = values.m_ValueArray[v];
        bool in = weights == 0 || value.m_Type == kFloatType;
        // The search ends at the first element that lets the value in. A value with ID 0 needs
        // only some element of positive weight, whatever its path.
        for (uint32_t w = 0; !in && w < weights; ++w)
            in = skeleton->m_Data[w].m_Weight > 0.0f && (value.m_ID == 0 || skeleton->m_Data[w].m_PathHash == value.m_ID);
        // The index counts within the value's type, so each case checks it against the mask's
        // count for that type. A value without a slot falls to the default and is not recorded.
        const uint32_t i = value.m_Index;
        switch (value.m_Type)
        {
        case kInt32Type:
            if (i < mask.m_IntCount)
                mask.m_IntValues[i] = in;
            break;
        case kFloatType:
            if (i < mask.m_FloatCount)
                mask.m_FloatValues[i] = in;
            break;
        case kPositionType:
            if (i < mask.m_PositionCount)
                mask.m_PositionValues[i] = in;
            break;
        case kQuaternionType:
            if (i < mask.m_QuaternionCount)
                mask.m_QuaternionValues[i] = in;
            break;
        case kScaleType:
            if (i < mask.m_ScaleCount)
                mask.m_ScaleValues[i] = in;
            break;
        default:
            break;
        }
    }
}
}

AnimationSetBindings* BuildControllerBindingSet(const ControllerConstant& controller,
                                                const ClipMuscleConstant* const* clips, uint32_t clipCount,
                                                memory::Allocator& allocator, const ClipGenericBindings* generic)
{
    // Null is returned only when this object or the animation set cannot be had; later shortages
    // leave parts of the set empty.
    AnimationSetBindings* bindings = memory::New<AnimationSetBindings>(allocator);
    AnimationSet* set = bindings != nullptr ? CreateAnimationSet(controller, clipCount, allocator) : nullptr;
    if (set == nullptr)
    {
        memory::Delete(allocator, bindings);
        return nullptr;
    }
    bindings->animationSet = set;
    UnionEntries entries;
    if (!BuildBindingUnion(*bindings, entries, clips, generic, clipCount, allocator))
    {
        FreeBindingUnion(*bindings, allocator);
        // The entries go together with the arrays, as their slots refer to those lists. The value
        // constant made next is then an empty one.
        entries.clear();
    }
    ValueArrayConstant* values = MakeValueConstant(*bindings, entries, allocator);
    if (values == nullptr)
    {
        // No values could be had: no curve binds.
        FreeBindingUnion(*bindings, allocator);
        entries.clear();
    }
    // The animation set and the bindings share this one constant. The destroy function has no
    // separate step for it, so it must not be freed through both.
    set->m_DynamicFullValuesConstant = values;
    bindings->values = values;

    // Clip slots; the mapped ones with their curve maps.
    for (uint32_t c = 0; c < set->m_ClipCount; ++c)
    {
        AnimationSetClip& slot = set->m_ClipConstant[c];
        // A missing clip keeps its place in the array, so slot numbers still match clip indices.
        if (clips[c] == nullptr)
            continue;
        // A clip whose curves the maps cannot index is left out like a missing one.
        const Clip* curves = clips[c]->m_Clip.Get();
        if (curves != nullptr && GetClipCurveCount(curves) >= kMappedCurveLimit)
            continue;
        slot.m_Clip = clips[c];
        slot.m_ClipIndex = static_cast<int32_t>(c);
        // One clip with motion curves is enough to set the flag for the whole set.
        if (HasMotionCurves(*clips[c]))
            set->m_HasRootMotion = 1;
        // A clip that gave nothing to the union still keeps its slot, but with no maps and no
        // curves to evaluate.
        if (values != nullptr && MappedClip(clips[c], generic, c) != nullptr)
            MapClipCurves(slot, entries, *bindings, generic[c], allocator);
        else
            slot.m_TotalUsedOptimizedCurveCount = 0;
    }

    // Per layer, the values it writes.
    for (uint32_t l = 0; set->m_LayerMasks != nullptr && l < set->m_LayerCount; ++l)
    {
        // The masks are sized from the value constant, so this has to come after it was made.
        ValueArrayMask* mask = CreateValueArrayMask(values, allocator);
        set->m_LayerMasks[l] = mask;
        if (mask != nullptr && values != nullptr)
            FillLayerMask(*mask, *values, controller.m_LayerArray[l]->m_SkeletonMask.Get());
    }

    // Step 10: parameters animated by an animator float curve of their ID
    // (a later curve wins).
    const ValueArrayConstant* parameters = controller.m_Values.Get();
    // Going through the floats in order lets a later binding overwrite an earlier one. The rank
    // stored is also the index of the float in a value array, which ApplyParameterDefaults relies
    // on.
    for (uint64_t i = 0; parameters != nullptr && i < bindings->floatBindingCount; ++i)
    {
        const GenericBinding& binding = bindings->floatBindings[i];
        if (binding.classID != kAnimatorClassID)
            continue;
        const int32_t p = FindValueIndexByID(parameters, binding.attribute);
        if (p >= 0 && static_cast<uint32_t>(p) < set->m_ParameterCount)
            set->m_ParameterRemap[p] = static_cast<int32_t>(i);
    }
    // Step 11: a float value only (its index among the floats).
    const int32_t gravity = FindValueIndexByID(values, GetFixedNameID(43));
    // A null value constant gives -1 from the search, so values is not read in that case. The
    // index kept is the one among the floats, not the place in the whole list.
    set->m_GravityWeightIndex = gravity >= 0 && values->m_ValueArray[gravity].m_Type == kFloatType
                                    ? static_cast<int32_t>(values->m_ValueArray[gravity].m_Index)
                                    : -1;

    // Defaults: initial values, then the defaults of the parameters bound.
    bindings->defaultValues = CreateValueArray(values, allocator);
    if (bindings->defaultValues != nullptr)
        ApplyParameterDefaults(controller, *set, *bindings->defaultValues);
    return bindings;
}

void ApplyParameterDefaults(const ControllerConstant& controller, const AnimationSet& set, ValueArray& values)
{
    const ValueArrayConstant* parameters = controller.m_Values.Get();
    const ValueArray* defaults = controller.m_DefaultValues.Get();
    if (parameters == nullptr || parameters->m_ValueArray.IsNull() || defaults == nullptr ||
        set.m_ParameterRemap == nullptr)
        return;
    // Each default moves from the parameter's float index to the bound value: if parameter 2 has
    // float index 1 and remap 5, default float 1 goes to value 5. Unbound parameters and those
    // that are not floats leave the values alone.
    for (uint32_t p = 0; p < set.m_ParameterCount && p < parameters->m_Count; ++p)
    {
        // The remap names a float binding, whose value index is its rank.
        const int32_t bound = set.m_ParameterRemap[p];
        const ValueConstant& parameter = parameters->m_ValueArray[p];
        if (bound >= 0 && parameter.m_Type == kFloatType && parameter.m_Index < defaults->m_FloatCount &&
            static_cast<uint32_t>(bound) < values.m_FloatCount)
            values.m_FloatValues[bound] = defaults->m_FloatValues[parameter.m_Index];
    }
}

void DestroyControllerBindingSet(AnimationSetBindings* bindings, memory::Allocator& allocator)
{
    if (bindings == nullptr)
        return;
    // The members go first and the object that holds their pointers last.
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
        // Only a pointer to the shared set is kept here, and destroying this object does not free
        // that set, so the shared set has to outlive it.
        bindings->shared = &shared;
        bindings->allowConstantClipSampling = allowConstantClipSampling;
        bindings->evaluated = shared;
    }
    return bindings;
}

void DestroyAnimatorControllerBindings(AnimatorControllerBindings* bindings, memory::Allocator& allocator)
{
    memory::Delete(allocator, bindings);
}
}
