/*
 * Decides, for each camera and LOD group, which detail levels are drawn and how far a cross-fade
 * between two of them has come. Group settings are turned into flat records of level distances and
 * fade slots, with a second set of columns holding just what dismisses far groups. A camera's
 * request finds or creates its mask and fade arrays and, when they are stale, runs one pass over
 * the groups: columns first, full level selection for the rest. Animated fades advance from the
 * previous masks, so these arrays are state as well as output. Records, columns and camera arrays
 * share one index per group and must grow, shrink and move together.
 */
#include "Runtime/Camera/LODGroupManager.h"

#include <cmath>
#include <cstring>
#include <limits>
#if defined(__SSE__)
#include <xmmintrin.h>
#endif

#include "Platform/Prefetch.h"
#include "Runtime/Allocator/HandleAllocator.h"
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Camera/CullResults.h"
#include "Runtime/Camera/LODGroup.h"
#include "Runtime/Player/ModuleInterfaceRegistry.h"
#include "Runtime/Renderers/Renderer.h"
#include "Runtime/Utilities/InitCleanup.h"
#include "Runtime/Utilities/PlatformUtilities.h"

namespace
{
const int kBillboardRendererClassID = 227;

// Process-wide: every manager's index comes from here, and culling sizes its
// per-manager arrays by its slot count. Main thread.
HandleAllocator& GetManagerIndexAllocator()
{
    // A function-local static is built on first use, so a manager constructed during start-up
    // finds the allocator ready whatever the order of static initialisation.
    static HandleAllocator allocator(kMemRenderer);
    return allocator;
}

LODGroupManager* g_GlobalManager = nullptr;

void CreateGlobalLODGroupManager(void*)
{
    // A repeated call keeps the existing manager, and with it the index and the groups it already
    // holds.
    if (g_GlobalManager == nullptr)
        g_GlobalManager = ORVEX_NEW(LODGroupManager, kMemRenderer)(kMemRenderer);
}

void DestroyGlobalLODGroupManager(void*)
{
    // The destructor returns the manager's index to the allocator, so the delete has to come
    // before the allocator is cleared.
    ORVEX_DELETE(g_GlobalManager, kMemRenderer);
    g_GlobalManager = nullptr;
    GetManagerIndexAllocator().Clear();
}

InitCleanupRegistration g_LODGroupManagerRegistration(&CreateGlobalLODGroupManager, &DestroyGlobalLODGroupManager, 0);

// Slots are compared as bits because a float comparison cannot tell the markers apart: negative
// zero equals 0.0f, so a Percentage level would look like one with no fade. The copy through
// memcpy avoids reading a float through an integer pointer, which the aliasing rules forbid.
uint32_t SlotBits(float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    return bits;
}

float SlotFromBits(uint32_t bits)
{
    float value;
    std::memcpy(&value, &bits, sizeof(value));
    return value;
}

// Bit i set when lane i of the comparison result is all ones.
inline uint32_t LaneBits(int32_t __attribute__((vector_size(16))) lanes)
{
#if defined(__SSE__)
    // movemask gathers the top bit of each lane, which stands for the whole lane only because a
    // comparison leaves lanes all ones or all zero.
    __m128 as;
    std::memcpy(&as, &lanes, sizeof(as));
    return static_cast<uint32_t>(_mm_movemask_ps(as));
#else
    // With each lane all ones or all zero, masking lane i with 1 << i already puts its answer in
    // the right bit, and no shifts are needed.
    return (static_cast<uint32_t>(lanes[0]) & 1u) | (static_cast<uint32_t>(lanes[1]) & 2u) |
           (static_cast<uint32_t>(lanes[2]) & 4u) | (static_cast<uint32_t>(lanes[3]) & 8u);
#endif
}

// Per pattern of settled lanes (bit i: lane i): the bytes of the settled
// lanes in a little-endian word of four masks, and the unsettled lanes in
// order (the rest of the four entries unused).
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the masks are handled four to a word");
constexpr uint32_t MakeLaneBytes(uint32_t bits)
{
    return ((bits & 1u) ? 0xFFu : 0u) | ((bits & 2u) ? 0xFF00u : 0u) | ((bits & 4u) ? 0xFF0000u : 0u) |
           ((bits & 8u) ? 0xFF000000u : 0u);
}
constexpr uint32_t kLaneBytes[16] = {
    MakeLaneBytes(0),  MakeLaneBytes(1),  MakeLaneBytes(2),  MakeLaneBytes(3), MakeLaneBytes(4),  MakeLaneBytes(5),
    MakeLaneBytes(6),  MakeLaneBytes(7),  MakeLaneBytes(8),  MakeLaneBytes(9), MakeLaneBytes(10), MakeLaneBytes(11),
    MakeLaneBytes(12), MakeLaneBytes(13), MakeLaneBytes(14), MakeLaneBytes(15)};
constexpr uint8_t kUnsettledLanes[16][4] = {{0, 1, 2, 3}, {1, 2, 3, 0}, {0, 2, 3, 0}, {2, 3, 0, 0},
                                            {0, 1, 3, 0}, {1, 3, 0, 0}, {0, 3, 0, 0}, {3, 0, 0, 0},
                                            {0, 1, 2, 0}, {1, 2, 0, 0}, {0, 2, 0, 0}, {2, 0, 0, 0},
                                            {0, 1, 0, 0}, {1, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}};

// 4 minus the bits set in a 4-bit pattern, from a nibble table: the build
// targets processors without a population-count instruction, where
// __builtin_popcount is a library call.
inline uint32_t UnsettledLaneCount(uint32_t bits)
{
    // Each pattern owns one nibble, counted from the low end. Pattern 5 (lanes 0 and 2 settled)
    // shifts by 20 and reads 2, the two lanes left over.
    return static_cast<uint32_t>((0x0112122312232334ull >> (bits * 4u)) & 0xFu);
}

bool IsAnimatedSlot(uint32_t bits)
{
    return bits == kLODFadeAnimated || bits == kLODFadeAnimatedAfterFade;
}

// The animated cross-fade between the chosen level (bit b) and a neighbour;
// the fade weighs the lower-index level of the pair.
bool StepAnimatedCrossFade(uint32_t slot, uint8_t b, uint8_t& mask, float& fade, float step)
{
    // Without elapsed time no fade can advance; the false return makes SelectLevel show the chosen
    // level alone at once.
    if (step <= 0.0f)
        return false;
    bool handled = false;
    // Moving to a higher level index: the fade belongs to the lower-index level, here the one
    // being left, so it starts at 1 and falls. With a step of 0.25 successive updates give 1,
    // 0.75, 0.5, 0.25, and then the chosen level alone.
    if (slot == kLODFadeAnimatedAfterFade)
    {
        const uint8_t previous = static_cast<uint8_t>(b >> 1);
        if (mask == previous)
        {
            mask = static_cast<uint8_t>(b | previous);
            fade = 1.0f;
            handled = true;
        }
        else if (mask == static_cast<uint8_t>(b | previous))
        {
            fade -= step;
            if (fade <= 0.0f)
            {
                mask = b;
                fade = 0.0f;
            }
            handled = true;
        }
    }
    // Moving back to a lower level index: now the chosen level owns the fade, so it climbs from 0
    // to 1. If the camera turns round in mid-fade the mask already holds both bits, and the fade
    // continues from its present value instead of restarting.
    const uint8_t next = static_cast<uint8_t>((b << 1) & 0xFF);
    if (mask == next)
    {
        mask = static_cast<uint8_t>(b | next);
        fade = 0.0f;
        handled = true;
    }
    else if (mask == static_cast<uint8_t>(b | next))
    {
        fade += step;
        if (fade >= 1.0f)
        {
            mask = b;
            fade = 0.0f;
        }
        handled = true;
    }
    // Stays false when the old mask is neither the neighbour nor the pair, as in a steady view or
    // after a jump over several levels; the caller then switches without a fade.
    return handled;
}

// The chosen level i at relative distance d, or, with d negative, at the
// squared distance D (d is then taken only where it is needed: inside a
// band, for a Percentage level).
void SelectLevel(const LODGroupData& entry, int i, float d, float D, float q, float step, uint8_t& mask, float& fade)
{
    const uint8_t b = static_cast<uint8_t>(1u << i);
    const float slot = entry.fadeSlots[i];
    const uint32_t bits = SlotBits(slot);
    // Only a real band width passes this test: zero, negative zero and both animated markers,
    // whose sign bit is set, all fail it.
    if (slot > 0.0f)
    {
        // The band runs from bandStart up to the level's distance. Comparing squares first saves
        // the square root for a group in front of the band; a bandStart of zero or less cannot be
        // squared for that test, so the root is then taken regardless.
        const float bandStart = entry.distances[i] - slot;
        if (d < 0.0f && (bandStart <= 0.0f || D > bandStart * bandStart))
            d = std::sqrt(D);
        // A d that is still negative means the group lies before the band, and r = slot makes the
        // next test choose the single level. Otherwise, with distance 40, slot 20 and d = 30, r is
        // 10 and the fade 0.5: it falls from 1 at the band's start to 0 at the level's distance.
        const float r = d < 0.0f ? slot : entry.distances[i] - d;
        if (r < slot)
        {
            mask = static_cast<uint8_t>(b | (b << 1));
            fade = r / slot;
        }
        else
        {
            mask = b;
            fade = 0.0f;
        }
    }
    else if (bits == kLODFadePercentage)
    {
        if (d < 0.0f)
            d = std::sqrt(D);
        mask = b;
        // Runs from 0 at q to 1 at this level's own distance: q = 10, distance 40 and d = 25 give
        // 0.5. For level 0 in perspective q is the group's size, so a nearer camera gives a
        // negative fade, which CalculateLODFade turns into 0.
        fade = (d - q) / (entry.distances[i] - q);
    }
    else if (IsAnimatedSlot(bits))
    {
        if (!StepAnimatedCrossFade(bits, b, mask, fade, step))
        {
            mask = b;
            fade = 0.0f;
        }
    }
    else
    {
        mask = b;
        fade = 0.0f;
    }
}

// The perspective choice of a group without animated levels (1 to 8 of
// them) at squared relative distance D: the same answers as the stepwise
// form, as selects rather than branches.
inline void SelectStateless(const LODGroupData& entry, float D, int maximum, uint8_t& mask, float& fade)
{
    const uint32_t lodCount = static_cast<uint32_t>(entry.lodCount);
    const uint32_t first = maximum < 0 ? 0u : static_cast<uint32_t>(maximum);
    // One bit per level that may be chosen, from the maximum-level setting up to the last level.
    // Three levels with a maximum of 1 give 7 & ~1 = 6, that is levels 1 and 2; a maximum at or
    // past the level count leaves none.
    const uint32_t valid = first >= lodCount ? 0u : ((1u << lodCount) - 1u) & ~((1u << first) - 1u);
    const uint8_t culledMask = static_cast<uint8_t>(lodCount < 8 ? 1u << lodCount : 0u);
    if (D > entry.maxDistanceSq)
    {
        mask = culledMask;
        fade = 0.0f;
        return;
    }
    // All eight distances are compared, with no early exit, so the work is the same for every
    // group. Entries past the last level hold distance 0, and valid removes them in any case.
    uint32_t below = 0;
#pragma GCC unroll 8
    for (int i = 0; i < kMaximumLODLevels; ++i)
        below |= static_cast<uint32_t>(D < entry.distances[i] * entry.distances[i]) << i;
    below &= valid;
    // The lowest set bit is the first level whose distance exceeds the camera's. With distances
    // 10, 20, 40 and D = 225, below is 6 and level 1 is chosen. The extra bit 8 keeps the argument
    // of ctz non-zero, for which its result would be undefined, and yields 8 when no level
    // qualifies.
    const uint32_t chosen = static_cast<uint32_t>(__builtin_ctz(below | 0x100u));
    // Folds the no-level value 8 to index 0 so that the reads below stay inside the arrays; what
    // they compute is discarded at the end.
    const uint32_t ci = chosen & 7u;
    const float distance = entry.distances[ci];
    const float slot = entry.fadeSlots[ci];
    const float d = std::sqrt(D);
    const float r = distance - d;
    const bool band = slot > 0.0f && r < slot;
    const uint8_t b = static_cast<uint8_t>(1u << ci);
    uint8_t levelMask = band ? static_cast<uint8_t>(b | (b << 1)) : b;
    float levelFade = band ? r / slot : 0.0f;
    const float q = ci == 0 ? entry.worldSpaceSize : entry.distances[(ci - 1) & 7u];
    if (SlotBits(slot) == kLODFadePercentage)
        levelFade = (d - q) / (distance - q);
    // Reached when the maximum-level setting excludes every near enough level, or when D equals
    // the largest squared distance exactly, since the cull test and the level test are both
    // strict.
    const bool none = chosen == 8u;
    mask = none ? 0 : levelMask;
    fade = none ? 0.0f : levelFade;
}

// Nothing of the group is drawn (mask culled, the bit past the last level
// tried); an animated last level fades out first.
void CullOrFadeOut(const LODGroupData& entry, uint32_t culledBit, float step, uint8_t& mask, float& fade)
{
    const uint8_t c = static_cast<uint8_t>(culledBit < 8 ? 1u << culledBit : 0u);
    // Only an animated last level needs the previous mask. Without one, or with no time elapsed,
    // the group goes straight to its culled mask.
    if (entry.lodCount > 0 && IsAnimatedSlot(SlotBits(entry.fadeSlots[entry.lodCount - 1])) && step > 0.0f)
    {
        // The level just below the culled bit, the one that was being drawn. With three levels c
        // is 8 and l is 4; the pair 12 is held while the fade falls from 1 to 0.
        const uint8_t l = static_cast<uint8_t>((c & 0xFE) >> 1);
        if (mask == l)
        {
            mask = static_cast<uint8_t>(c | l);
            fade = 1.0f;
        }
        else if (mask == static_cast<uint8_t>(c | l))
        {
            fade -= step;
            if (fade <= 0.0f)
            {
                mask = c;
                fade = 0.0f;
            }
        }
        else
        {
            // Neither the last level nor the fading pair was showing, so there is nothing to fade
            // and the group is culled at once.
            mask = c;
            fade = 0.0f;
        }
        return;
    }
    mask = c;
    fade = 0.0f;
}
}

LODGroupManager* GetLODGroupManager()
{
    return g_GlobalManager;
}

// The stored index is the allocator's less one, and the destructor adds the one back when freeing.
// Both group stores begin with an empty entry, so real groups start at index 1 and index 0 can
// mean no group.
LODGroupManager::LODGroupManager(MemLabelId label)
    : m_Label(label), m_ManagerIndex(GetManagerIndexAllocator().AllocateIndex() - 1), m_Groups(label),
      m_CullData(label), m_Near(label), m_Cameras(label)
{
    m_Groups.push_back(LODGroupData());
    m_CullData.Push(CullRecord());
}

void LODGroupManager::CullColumns::Set(size_t i, const CullRecord& record)
{
    SetPoint(i, record.point);
    // No distance is greater than infinity, so a group with an animated last level never settles
    // in the column pass and always reaches CullOrFadeOut, which needs its previous mask and fade.
    settleDistanceSq[i] = record.fadesOut ? std::numeric_limits<float>::infinity() : record.maxDistanceSq;
    culledMask[i] = record.culledMask;
}

void LODGroupManager::CullColumns::SetPoint(size_t i, const Vector3f& point)
{
    x[i] = point.x;
    y[i] = point.y;
    z[i] = point.z;
}

void LODGroupManager::CullColumns::Push(const CullRecord& record)
{
    // Resize gives the new slot no meaningful content, so Set has to fill it straight away.
    Resize(x.size() + 1);
    Set(x.size() - 1, record);
}

void LODGroupManager::CullColumns::Copy(size_t to, size_t from)
{
    x[to] = x[from];
    y[to] = y[from];
    z[to] = z[from];
    settleDistanceSq[to] = settleDistanceSq[from];
    culledMask[to] = culledMask[from];
}

void LODGroupManager::CullColumns::Resize(size_t count)
{
    x.resize_uninitialized(count, true);
    y.resize_uninitialized(count, true);
    z.resize_uninitialized(count, true);
    settleDistanceSq.resize_uninitialized(count, true);
    culledMask.resize_uninitialized(count, true);
}

void LODGroupManager::CullColumns::Reserve(size_t count)
{
    x.reserve(count);
    y.reserve(count);
    z.reserve(count);
    settleDistanceSq.reserve(count);
    culledMask.reserve(count);
}

LODGroupManager::~LODGroupManager()
{
    // The manager owns its camera records through raw pointers, so they are deleted one by one
    // before the array goes.
    for (CameraLODData* data : m_Cameras)
        ORVEX_DELETE(data, m_Label);
    m_Cameras.clear();
    GetManagerIndexAllocator().FreeIndex(m_ManagerIndex + 1);
}

int LODGroupManager::AddLODGroup(LODGroup& group, const Vector3f& worldReferencePoint, float worldSize)
{
    // The slot is made in both group stores first, because UpdateLODGroupParameters ignores an
    // index out of range. The cameras' arrays then get mask 0, so the group is not drawn for a
    // camera until its next recomputation.
    const int index = static_cast<int>(m_Groups.size());
    m_Groups.push_back(LODGroupData());
    m_CullData.Push(CullRecord());
    UpdateLODGroupParameters(index, group, worldReferencePoint, worldSize);
    for (CameraLODData* data : m_Cameras)
    {
        data->activeMasks.push_back(0);
        data->fades.push_back(0.0f);
    }
    return index;
}

void LODGroupManager::UpdateLODGroupParameters(int index, LODGroup& group, const Vector3f& worldReferencePoint,
                                               float worldSize)
{
    if (index <= 0 || static_cast<size_t>(index) >= m_Groups.size())
        return;
    LODGroupData& entry = m_Groups[static_cast<size_t>(index)];
    // Starts from a blank entry so that distances and slots of levels the group no longer has
    // return to 0.
    entry = LODGroupData();
    const int lodCount = group.GetLODCount() < kMaximumLODLevels ? group.GetLODCount() : kMaximumLODLevels;
    entry.worldReferencePoint = worldReferencePoint;
    entry.worldSpaceSize = worldSize;
    entry.lodGroup = &group;
    entry.lodCount = lodCount;
    entry.maxDistanceSq = 0.0f;

    bool lastIsBillboard = false;
    if (lodCount > 0)
    {
        const LOD& last = group.GetLOD(lodCount - 1);
        // Counts as a billboard level only if the billboard is the level's sole renderer.
        if (last.renderers.size() == 1)
        {
            const Renderer* renderer = last.renderers[0].renderer.Dereference();
            lastIsBillboard =
                renderer != nullptr && IsDerivedFrom(renderer->GetClassID(), kBillboardRendererClassID);
        }
    }
    const int mode = group.GetFadeMode();
    // The first level that cross-fades. In Percentage mode that is just the last level, or the
    // last two when the last is a billboard, so the step into the billboard fades as well; the
    // levels before it get the Percentage marker. Other fading modes start at level 0.
    int firstFade = 0;
    if (mode == kLODFadePercentageMode)
    {
        firstFade = lodCount - 1;
        if (lastIsBillboard)
            firstFade = lodCount - 2 > 0 ? lodCount - 2 : 0;
    }
    float largest = 0.0f;
    for (int i = 0; i < lodCount; ++i)
    {
        const LOD& lod = group.GetLOD(i);
        const float height = lod.screenRelativeHeight;
        // The relative distance at which the group's height on screen falls to the level's
        // threshold: size 5 and height 0.25 give 20. ComputeAll scales real distances by field of
        // view and bias into the same unit.
        entry.distances[i] = worldSize / height;
        entry.fadeSlots[i] = 0.0f;
        // For a group of almost no size the distances collapse towards 0 and a band would have no
        // usable width, so its slots stay 0 and it switches without fading.
        if (std::fabs(worldSize) > 1e-6f)
        {
            if (mode != kLODFadeNone && i >= firstFade)
            {
                // A level after the first fading one may also fade in from its predecessor; the
                // first one may not, so it gets the marker that only fades towards the next level.
                if (group.GetAnimateCrossFading())
                    entry.fadeSlots[i] = SlotFromBits(i > firstFade ? kLODFadeAnimatedAfterFade : kLODFadeAnimated);
                else if (lod.fadeTransitionWidth > 1e-5f)
                {
                    // The band's width is a share of the height gap to the previous level, with
                    // full screen height 1 standing in before level 0. Size 10, height 0.25,
                    // previous 0.75 and width 0.5 put the band's start at 10 / 0.5 = 20 and its
                    // end at 40, so the slot is 20.
                    const float previous = i == 0 ? 1.0f : group.GetLOD(i - 1).screenRelativeHeight;
                    entry.fadeSlots[i] =
                        entry.distances[i] - worldSize / (height + lod.fadeTransitionWidth * (previous - height));
                }
            }
            else if (mode == kLODFadePercentageMode)
                entry.fadeSlots[i] = SlotFromBits(kLODFadePercentage);
        }
        // Takes the largest distance rather than the last, so the cull test holds even if the
        // thresholds do not decrease from level to level.
        if (i == 0 || entry.distances[i] > largest)
            largest = entry.distances[i];
    }
    entry.maxDistanceSq = largest * largest;
    CullRecord cull;
    cull.point = worldReferencePoint;
    cull.maxDistanceSq = entry.maxDistanceSq;
    // The bit after the last level marks a culled group: three levels give 8. With eight levels
    // that bit does not fit the byte and the mask is 0.
    cull.culledMask = static_cast<uint8_t>(lodCount < 8 ? 1u << lodCount : 0u);
    cull.fadesOut = lodCount > 0 && IsAnimatedSlot(SlotBits(entry.fadeSlots[lodCount - 1]));
    m_CullData.Set(static_cast<size_t>(index), cull);
}

void LODGroupManager::UpdateWorldReferencePoint(int index, const Vector3f& point)
{
    if (index > 0 && static_cast<size_t>(index) < m_Groups.size())
    {
        // The point is held twice, and both copies must change together: the columns drive the
        // first perspective pass, the record the second.
        m_Groups[static_cast<size_t>(index)].worldReferencePoint = point;
        m_CullData.SetPoint(static_cast<size_t>(index), point);
    }
}

void LODGroupManager::RemoveLODGroup(int index)
{
    if (index <= 0 || static_cast<size_t>(index) >= m_Groups.size())
        return;
    // The last entry fills the hole, which keeps the arrays dense at the cost of order. Its group
    // must be told the new index, or its later updates would go to a slot that is gone or belongs
    // to another group.
    const size_t last = m_Groups.size() - 1;
    if (LODGroup* moved = m_Groups[last].lodGroup)
        moved->SetLODGroupIndex(index);
    m_Groups[static_cast<size_t>(index)] = m_Groups[last];
    m_Groups.resize_uninitialized(last);
    m_CullData.Copy(static_cast<size_t>(index), last);
    m_CullData.Resize(last);
    for (CameraLODData* data : m_Cameras)
    {
        // The moved group's mask and fade go with it in every camera, so a cross-fade in progress
        // carries on under the new index.
        data->activeMasks[static_cast<size_t>(index)] = data->activeMasks[last];
        data->fades[static_cast<size_t>(index)] = data->fades[last];
        data->activeMasks.resize_uninitialized(last);
        data->fades.resize_uninitialized(last);
    }
}

void LODGroupManager::Reserve(size_t count)
{
    // The count includes the reserved entry 0, so room for n groups takes n + 1.
    m_Groups.reserve(count);
    m_CullData.Reserve(count);
    for (CameraLODData* data : m_Cameras)
    {
        data->activeMasks.reserve(count);
        data->fades.reserve(count);
    }
}

void LODGroupManager::Clear()
{
    // Keeps entry 0 in every parallel array. The camera records themselves stay, with their last
    // update times.
    m_Groups.resize_uninitialized(1);
    m_CullData.Resize(1);
    for (CameraLODData* data : m_Cameras)
    {
        data->activeMasks.resize_uninitialized(1);
        data->fades.resize_uninitialized(1);
    }
}

const CameraLODData* LODGroupManager::FindCameraData(const Camera* camera) const
{
    for (const CameraLODData* data : m_Cameras)
        if (data->camera == camera)
            return data;
    return nullptr;
}

LODDataArray LODGroupManager::CalculateLODMasks(const CullSettings& settings, const Camera* camera, float deltaTime)
{
    return CalculateLODMasks(settings, camera, deltaTime, GetTimeSinceStartup());
}

LODDataArray LODGroupManager::CalculateLODMasks(const CullSettings& settings, const Camera* camera, float deltaTime,
                                                double now)
{
    CameraLODData* data = const_cast<CameraLODData*>(FindCameraData(camera));
    if (data == nullptr)
    {
        data = ORVEX_NEW(CameraLODData, m_Label)(m_Label);
        data->camera = camera;
        // Sized to the present group count, which every later add, remove and clear keeps up. The
        // zero masks mean that no level has been shown to this camera yet.
        data->activeMasks.resize_initialized(m_Groups.size(), 0);
        data->fades.resize_initialized(m_Groups.size(), 0.0f);
        m_Cameras.push_back(data);
    }
    // Several requests within one frame share a single computation, so an animated fade is not
    // advanced twice by the same deltaTime.
    if (now - data->lastUpdateTime > 0.001)
    {
        data->lastUpdateTime = now;
        ComputeAll(*data, settings, deltaTime);
    }
    // The result points into the camera's own arrays, so it holds only until groups are added or
    // removed or the camera's record is dropped.
    LODDataArray result;
    result.activeMasks = data->activeMasks.data();
    result.fades = data->fades.data();
    result.count = data->activeMasks.size();
    return result;
}

void LODGroupManager::ComputeAll(CameraLODData& data, const CullSettings& settings, float deltaTime)
{
    const bool orthographic = settings.orthographic;
    float s = orthographic ? settings.orthographicSize
                           : std::tan(settings.fieldOfView / 360.0f * 2.0f * 3.14159265358979f * 0.5f);
    // Multiplying a real distance by s gives the relative distance the levels are stored in. A
    // field of view of 90 degrees and a bias of 1 give s = 2, so a group 10 units away is at 20. A
    // bias of 2 halves s, and each level then lasts twice as far.
    s = 2.0f * s / m_LODBias;
    const float s2 = s * s;
    const size_t count = m_Groups.size();
    uint8_t* masks = data.activeMasks.data();
    float* fades = data.fades.data();
    fades[0] = 0.0f;
    const int maximum = m_MaximumLODLevel;
    // The share of a whole cross-fade this update covers: 0.125 s with a duration of 0.5 s is
    // 0.25.
    const float step = deltaTime / m_CrossFadeDuration;
    const Vector3f position = settings.position;
    // Local pointers: the byte stores into masks may alias anything.
    const LODGroupData* const groups = m_Groups.data();
    // Perspective: first every group beyond its last level whose last level
    // does not fade out is settled from its cull columns without a branch
    // (the groups' distances are in no predictable order), four at a time,
    // and the others are listed; only those read their whole record (a group
    // that fades out settles there, the same way). Masks and fades are
    // stored only where settling changes them, which in a steady view is
    // nowhere, so the pass mostly reads. Orthographic: every group takes the
    // full step. Entry 0 is never listed and keeps mask 0.
    m_Near.resize_uninitialized(count + 4);
    uint32_t* const nearList = m_Near.data();
    size_t nearCount = 0;
    if (!orthographic)
    {
        typedef float Float4 __attribute__((vector_size(16)));
        typedef int32_t Int4 __attribute__((vector_size(16)));
        const float* const xs = m_CullData.x.data();
        const float* const ys = m_CullData.y.data();
        const float* const zs = m_CullData.z.data();
        const float* const limits = m_CullData.settleDistanceSq.data();
        const uint8_t* const culledMasks = m_CullData.culledMask.data();
        const Float4 px = {position.x, position.x, position.x, position.x};
        const Float4 py = {position.y, position.y, position.y, position.y};
        const Float4 pz = {position.z, position.z, position.z, position.z};
        const Float4 scale = {s2, s2, s2, s2};
        size_t k = 0;
        for (; k + 4 <= count; k += 4)
        {
            Float4 x, y, z, limit;
            Int4 fade;
            std::memcpy(&x, xs + k, sizeof(x));
            std::memcpy(&y, ys + k, sizeof(y));
            std::memcpy(&z, zs + k, sizeof(z));
            std::memcpy(&limit, limits + k, sizeof(limit));
            const Float4 dx = x - px, dy = y - py, dz = z - pz;
            // Each lane becomes all ones where the group lies beyond its limit and zero elsewhere,
            // so it can be used directly as a bit mask on the fades.
            const Int4 settled = (dx * dx + dy * dy + dz * dz) * scale > limit;
            std::memcpy(&fade, fades + k, sizeof(fade));
            const Int4 fadeLeft = fade & settled;
            if (LaneBits(fadeLeft != 0) != 0) [[unlikely]]
            {
                fade &= ~settled;
                std::memcpy(fades + k, &fade, sizeof(fade));
            }
            // The four masks as one word, the settled lanes' bytes taken
            // from the culled masks; the unsettled lanes listed in order by
            // a table (the list has room for four past its end).
            const uint32_t bits = LaneBits(settled);
            // For pattern 5 this is 0x00FF00FF: bytes 0 and 2 come from the culled masks, while
            // bytes 1 and 3 keep the masks that the second pass still needs as its previous state.
            const uint32_t take = kLaneBytes[bits];
            uint32_t four, culled;
            std::memcpy(&four, masks + k, sizeof(four));
            std::memcpy(&culled, culledMasks + k, sizeof(culled));
            const uint32_t settledFour = (four & ~take) | (culled & take);
            if (settledFour != four) [[unlikely]]
                std::memcpy(masks + k, &settledFour, sizeof(settledFour));
            const uint8_t* const lanes = kUnsettledLanes[bits];
            const uint32_t base = static_cast<uint32_t>(k);
            // Four indices are always written, but the count advances only by the unsettled lanes,
            // so the next block overwrites the surplus ones.
            nearList[nearCount] = base + lanes[0];
            nearList[nearCount + 1] = base + lanes[1];
            nearList[nearCount + 2] = base + lanes[2];
            nearList[nearCount + 3] = base + lanes[3];
            nearCount += UnsettledLaneCount(bits);
        }
        // The last one to three groups, by the same rule. A settled group turns one into an
        // all-ones mask through 0u - one; its index is written too, but the count does not move.
        for (; k < count; ++k)
        {
            const float dx = xs[k] - position.x, dy = ys[k] - position.y, dz = zs[k] - position.z;
            const uint32_t one = static_cast<uint32_t>((dx * dx + dy * dy + dz * dz) * s2 > limits[k]);
            const uint32_t all = 0u - one;
            masks[k] = static_cast<uint8_t>((masks[k] & ~all) | (culledMasks[k] & all));
            fades[k] = SlotFromBits(SlotBits(fades[k]) & ~all);
            nearList[nearCount] = static_cast<uint32_t>(k);
            nearCount += 1u - one;
        }
    }
    else
        for (size_t k = 0; k < count; ++k)
            nearList[nearCount++] = static_cast<uint32_t>(k);
    masks[0] = 0;
    fades[0] = 0.0f;
    // The list is in ascending order, so entry 0 can only stand first. It gets there in an
    // orthographic pass, or when the camera is exactly at its point, and is skipped so that its
    // mask stays 0.
    size_t firstNear = nearCount != 0 && nearList[0] == 0 ? 1 : 0;
    for (size_t n = firstNear; n < nearCount; ++n)
    {
        // The listed records lie apart: fetched a few groups ahead.
        if (n + 8 < nearCount)
        {
            const char* ahead = reinterpret_cast<const char*>(&groups[nearList[n + 8]]);
            orvex::platform::PrefetchRead(ahead);
            // A record can straddle cache lines, so its last byte is fetched as well as its first.
            orvex::platform::PrefetchRead(ahead + sizeof(LODGroupData) - 1);
        }
        const size_t k = nearList[n];
        const LODGroupData& entry = groups[k];
        uint8_t mask = masks[k];
        float fade = fades[k];
        if (!orthographic)
        {
            const Vector3f delta = entry.worldReferencePoint - position;
            const float distanceSq = delta.x * delta.x + delta.y * delta.y + delta.z * delta.z;
            const float D = distanceSq * s2;
            const int32_t lodCount = entry.lodCount;
            // Testing the last level is enough: UpdateLODGroupParameters gives animated markers to
            // an unbroken run of levels that always includes the last one.
            if (lodCount > 0 && lodCount <= kMaximumLODLevels && !IsAnimatedSlot(SlotBits(entry.fadeSlots[lodCount - 1])))
            {
                // Without animated levels the choice needs no state: a
                // branch-free form of the steps below (the groups' distances
                // are in no predictable order).
                SelectStateless(entry, D, maximum, mask, fade);
                masks[k] = mask;
                fades[k] = fade;
                continue;
            }
            if (D > entry.maxDistanceSq)
                CullOrFadeOut(entry, static_cast<uint32_t>(entry.lodCount), step, mask, fade);
            else if (entry.lodCount <= maximum)
            {
                mask = 0;
                fade = 0.0f;
            }
            else
            {
                int chosen = -1;
                for (int i = maximum < 0 ? 0 : maximum; i < entry.lodCount; ++i)
                    if (D < entry.distances[i] * entry.distances[i])
                    {
                        chosen = i;
                        break;
                    }
                if (chosen < 0)
                {
                    mask = 0;
                    fade = 0.0f;
                }
                else
                {
                    const float q = chosen == 0 ? entry.worldSpaceSize : entry.distances[chosen - 1];
                    // The negative distance tells SelectLevel that only the square is known, so it
                    // takes the root only if the level's fade calls for it.
                    SelectLevel(entry, chosen, -1.0f, D, q, step, mask, fade);
                }
            }
        }
        else
        {
            // An orthographic view has no dependence on the camera's position: s itself is the
            // relative distance for every group, and levels are chosen by group size alone.
            int chosen = -1;
            int i = maximum < 0 ? 0 : maximum;
            for (; i < entry.lodCount; ++i)
                if (entry.distances[i] > s)
                {
                    chosen = i;
                    break;
                }
            if (chosen >= 0)
                SelectLevel(entry, chosen, s, s * s, chosen == 0 ? 0.0f : entry.distances[chosen - 1], step, mask,
                            fade);
            else
            {
                // i has outlived the loop: it is the level count when all levels were tried, or
                // the maximum-level setting if that already lay past the last level.
                const uint32_t culledBit = static_cast<uint32_t>(i);
                if (entry.lodCount >= 1)
                    CullOrFadeOut(entry, culledBit, step, mask, fade);
                else
                {
                    mask = static_cast<uint8_t>(culledBit < 8 ? 1u << culledBit : 0u);
                    fade = 0.0f;
                }
            }
        }
        masks[k] = mask;
        fades[k] = fade;
    }
}

void LODGroupManager::RemoveCamera(const Camera* camera)
{
    for (size_t i = 0; i < m_Cameras.size(); ++i)
        if (m_Cameras[i]->camera == camera)
        {
            // The last record takes the freed place, as their order has no meaning. Stopping at
            // the first match is enough, because CalculateLODMasks creates a record only when the
            // camera has none.
            ORVEX_DELETE(m_Cameras[i], m_Label);
            m_Cameras[i] = m_Cameras.back();
            m_Cameras.pop_back();
            return;
        }
}

void LODGroupManager::GarbageCollectCameraLODData()
{
    GarbageCollectCameraLODData(GetTimeSinceStartup());
}

void LODGroupManager::GarbageCollectCameraLODData(double now)
{
    for (size_t i = 0; i < m_Cameras.size();)
    {
        // After a removal i stays put, because the record moved into its place has not been tested
        // yet. A dropped camera that comes back starts again from zero masks, so its earlier fades
        // are forgotten.
        if (static_cast<float>(now - m_Cameras[i]->lastUpdateTime) > m_CrossFadeDuration)
        {
            ORVEX_DELETE(m_Cameras[i], m_Label);
            m_Cameras[i] = m_Cameras.back();
            m_Cameras.pop_back();
        }
        else
            ++i;
    }
}

void CollectLODGroupManagers(const Camera* camera, dynamic_array<LODGroupManager*>& managers, uint32_t flags)
{
    size_t slots = GetManagerIndexAllocator().GetSlotCount();
    // Guarantees slot 0, which is written below even if no index has been handed out.
    if (slots == 0)
        slots = 1;
    managers.resize_initialized(slots, nullptr);
    // Clears slots the caller's array may still hold from an earlier call, so a manager that is
    // gone cannot linger there.
    for (LODGroupManager*& manager : managers)
        manager = nullptr;
    managers[0] = GetLODGroupManager();
    if ((flags & 1u) == 0)
        if (ITerrainManager* terrain = GetITerrainManager())
            terrain->CollectTreeLODGroups(camera, managers.data(), managers.size());
}

float CalculateLODFade(size_t groupIndex, uint32_t rendererMask, const uint8_t* activeMasks, const float* fades)
{
    if (rendererMask == 0)
        return 0.0f;
    const uint32_t mask = activeMasks[groupIndex];
    // A single bit means no cross-fade is under way. A Percentage level's progress is returned
    // negated, which keeps it apart from cross-fade values, always positive; a progress below 0
    // becomes 0.
    if (mask != 0 && (mask & (mask - 1)) == 0)
    {
        const float f = fades[groupIndex];
        return f < 0.0f ? 0.0f : -f;
    }
    // The renderer belongs to both levels of the pair, so it stays fully drawn. An empty mask also
    // ends here, so the search for the highest bit below never starts from 0.
    if ((mask & rendererMask) == mask)
        return 0.0f;
    uint32_t highest = mask;
    // Clears the lowest set bit until only the highest is left: mask 6 becomes 4, and lower is
    // then 2.
    while ((highest & (highest - 1)) != 0)
        highest &= highest - 1;
    const uint32_t lower = highest >> 1;
    // The stored fade belongs to the lower-index level and the other takes the remainder, so a
    // fade of 0.25 gives 0.25 to one renderer and 0.75 to the other.
    float v = (rendererMask & lower) != 0 ? fades[groupIndex] : 1.0f - fades[groupIndex];
    // Keeps the result away from 0, 0.5 and 1. Since 0 is the answer for no cross-fade, a renderer
    // at the very start of its fade reports 0.0001 instead; a value of exactly 0.5 becomes 0.4999.
    if (v > 0.5f)
        v = v < 0.5001f ? 0.5001f : (v > 0.9999f ? 0.9999f : v);
    else
        v = v < 0.0001f ? 0.0001f : (v > 0.4999f ? 0.4999f : v);
    return v;
}
