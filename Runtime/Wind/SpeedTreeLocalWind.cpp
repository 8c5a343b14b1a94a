/*
 * Picks the wind each SpeedTree tree is drawn with, advances the winds that were asked for, and
 * writes the result into shader property blocks. A tree asks through GetWindForTree, which flags
 * either its asset's shared wind or a private record; the next Update retargets and advances the
 * flagged winds and clears the flags. SetWindProperties then lays the wind's shader table and the
 * tree's own phases into a block. The manager time ties this together: the cached global wind and
 * each tree's phases are stamped with it, so both are worked out at most once per time. A wind has
 * to be registered before trees can share it, and a tree's slot must live as long as its record.
 */
#include "Runtime/Wind/SpeedTreeLocalWind.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <new>

#include "Runtime/Allocator/FixedBlockAllocator.h"
#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/Player/PlayerLoopCallbacks.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Shaders/ShaderPropertyBlock.h"
#include "Runtime/Utilities/InitCleanup.h"
#include "Runtime/Wind/SpeedTreeWindAsset.h"
#include "Runtime/Wind/WindZone.h"

void RegisterClass_WindZone();
void RegisterClass_SpeedTreeWindAsset();

void RegisterWindClasses()
{
    ReplacePlaceholderClass(WindZone::kClassID, &RegisterClass_WindZone);
    ReplacePlaceholderClass(SpeedTreeWindAsset::kClassID, &RegisterClass_SpeedTreeWindAsset);
}

namespace
{
SpeedTreeLocalWind* g_SpeedTreeLocalWind = nullptr;

// Property names of a wind block, in the full layout's order after "_WindEnabled".
enum WindProperty
{
    // The values serve as indices into the name table and the wind's shader table, and times four
    // as float offsets in a full block, so the order here, in the texts and in that table must
    // stay the same.
    kWindVector = 0,
    kWindGlobal,
    kWindBranch,
    kWindBranchTwitch,
    kWindBranchWhip,
    kWindBranchAnchor,
    kWindBranchAdherences,
    kWindTurbulences,
    kWindLeaf1Ripple,
    kWindLeaf1Tumble,
    kWindLeaf1Twitch,
    kWindLeaf2Ripple,
    kWindLeaf2Tumble,
    kWindLeaf2Twitch,
    kWindFrondRipple,
};
FastPropertyName g_WindEnabledName;
FastPropertyName g_WindVectorNames[kWindShaderVectors];
constexpr const char* kWindVectorNameTexts[kWindShaderVectors] = {
    "_ST_WindVector",       "_ST_WindGlobal",       "_ST_WindBranch",      "_ST_WindBranchTwitch",
    "_ST_WindBranchWhip",   "_ST_WindBranchAnchor", "_ST_WindBranchAdherences", "_ST_WindTurbulences",
    "_ST_WindLeaf1Ripple",  "_ST_WindLeaf1Tumble",  "_ST_WindLeaf1Twitch", "_ST_WindLeaf2Ripple",
    "_ST_WindLeaf2Tumble",  "_ST_WindLeaf2Twitch",  "_ST_WindFrondRipple",
};
// The billboard layout's vectors.
constexpr int kBillboardVectors[] = {kWindVector, kWindGlobal, kWindBranchAdherences};
// Floats of each layout: "_WindEnabled" and four per vector.
constexpr size_t kFullFloats = 1 + 4 * kWindShaderVectors;
// That makes 13 floats here against 61 for the full layout, so the value count alone tells the two
// apart.
constexpr size_t kBillboardFloats = 1 + 4 * 3;

void InitializeSpeedTreeWindProperties()
{
    g_WindEnabledName.Init("_WindEnabled");
    for (int i = 0; i < kWindShaderVectors; ++i)
        g_WindVectorNames[i].Init(kWindVectorNameTexts[i]);
    RegisterInitCleanup(&SpeedTreeLocalWind::Initialize, &SpeedTreeLocalWind::Cleanup, 0);
}

struct SpeedTreeWindPropertiesRegistration
{
    // The constructor runs during static initialization, which gets the names and the start-up and
    // shutdown hooks registered without an explicit call.
    SpeedTreeWindPropertiesRegistration() { InitializeSpeedTreeWindProperties(); }
} g_SpeedTreeWindPropertiesRegistration;

// Wind setting from a summed vector: its direction and length, or the wind's
// own target direction at strength 0 when nothing blows.
Vector4f WindSetting(const Vector3f& sum, const SpeedTreeWind& wind)
{
    // A sum of (3, 0, 4) has length 5 and gives direction (0.6, 0, 0.8) at strength 5. The
    // threshold keeps a sum of zero from being divided by its length, and keeping the old
    // direction lets a wind die down without turning.
    const float length = Magnitude(sum);
    if (length > 1e-6f)
        return Vector4f(sum / length, length);
    return Vector4f(wind.GetTargetDirection(), 0.0f);
}

constexpr uint32_t kLocalWindChunkRecords = 20;
}

SpeedTreeLocalWind* GetSpeedTreeLocalWind()
{
    return g_SpeedTreeLocalWind;
}

SpeedTreeLocalWind::SpeedTreeLocalWind()
    : m_Pool(nullptr), m_CachedGlobalWind(0.0f, 0.0f, 0.0f), m_CachedAtTime(0.0f), m_HasCachedGlobalWind(false),
      m_ManagerTime(0.0f)
{
    m_Pool = ORVEX_NEW(FixedBlockAllocator, kMemPoolAlloc)(false, "SpeedTreeLocalWind", sizeof(LocalWindRecord),
                                                           sizeof(LocalWindRecord) * kLocalWindChunkRecords,
                                                           kMemPoolAlloc, alignof(LocalWindRecord) < 16 ? 16 : alignof(LocalWindRecord));
}

SpeedTreeLocalWind::~SpeedTreeLocalWind()
{
    // The records are plain data: freeing the pool frees them all.
    ORVEX_DELETE(m_Pool, kMemPoolAlloc);
}

void SpeedTreeLocalWind::Initialize(void*)
{
    // A second call keeps the existing manager, with its registered winds and local records.
    if (g_SpeedTreeLocalWind != nullptr)
        return;
    g_SpeedTreeLocalWind = ORVEX_NEW(SpeedTreeLocalWind, kMemManager)();
    GetPlayerLoopCallbacks().slots[kSpeedTreeWind] = &SpeedTreeLocalWind::FrameUpdate;
}

void SpeedTreeLocalWind::Cleanup(void*)
{
    if (g_SpeedTreeLocalWind == nullptr)
        return;
    PlayerLoopCallback& slot = GetPlayerLoopCallbacks().slots[kSpeedTreeWind];
    // The slot is emptied only while it still holds this callback, so one installed there later by
    // someone else stays.
    if (slot == &SpeedTreeLocalWind::FrameUpdate)
        slot = nullptr;
    SpeedTreeLocalWind* manager = g_SpeedTreeLocalWind;
    // The global is cleared before the delete, so nothing that asks for the manager during its
    // destruction gets a half-destroyed one.
    g_SpeedTreeLocalWind = nullptr;
    ORVEX_DELETE(manager, kMemManager);
}

void SpeedTreeLocalWind::FrameUpdate()
{
    SpeedTreeLocalWind* manager = g_SpeedTreeLocalWind;
    const TimeManager* time = GetTimeManagerPtr();
    if (manager != nullptr && time != nullptr)
        manager->Update(static_cast<float>(time->GetCurTime()));
}

// Every tree of an asset asks each frame: the wind remembers where it was
// found, and the search runs only when that is stale.
inline SpeedTreeLocalWind::RegisteredWind* SpeedTreeLocalWind::HintedRegistered(const SpeedTreeWind& wind)
{
    const size_t hint = wind.m_RegistrationHint;
    // The hint is only a guess: it must be in range and the entry there must point to this very
    // wind. A stale hint therefore costs a search but never yields another wind's entry.
    if (hint < m_Registered.size() && m_Registered[hint].wind == &wind)
        return &m_Registered[hint];
    return nullptr;
}

inline SpeedTreeLocalWind::RegisteredWind* SpeedTreeLocalWind::FindRegistered(const SpeedTreeWind& wind)
{
    if (RegisteredWind* entry = HintedRegistered(wind))
        return entry;
    return SearchRegistered(wind);
}

SpeedTreeLocalWind::RegisteredWind* SpeedTreeLocalWind::SearchRegistered(const SpeedTreeWind& wind)
{
    for (size_t i = 0; i < m_Registered.size(); ++i)
        if (m_Registered[i].wind == &wind)
        {
            // Stores the place for HintedRegistered, so the next lookup takes one comparison until
            // an earlier entry is removed.
            const_cast<SpeedTreeWind&>(wind).m_RegistrationHint = static_cast<uint32_t>(i);
            return &m_Registered[i];
        }
    return nullptr;
}

bool SpeedTreeLocalWind::IsRegisteredWindFlagged(const SpeedTreeWind& wind) const
{
    for (const RegisteredWind& entry : m_Registered)
        if (entry.wind == &wind)
            return entry.needsUpdate;
    return false;
}

void SpeedTreeLocalWind::RegisterWind(SpeedTreeWind& wind)
{
    // Registering twice would give the wind two entries, and UnregisterWind removes only one,
    // leaving a pointer behind.
    if (FindRegistered(wind) != nullptr)
        return;
    wind.Advance(false, m_ManagerTime);
    m_Registered.push_back(RegisteredWind{&wind, false});
}

void SpeedTreeLocalWind::UnregisterWind(SpeedTreeWind& wind)
{
    for (size_t i = 0; i < m_Registered.size(); ++i)
        if (m_Registered[i].wind == &wind)
        {
            // Later entries move down one place and their hints go stale. With A, B, C registered,
            // removing A puts C at 1 while its hint says 2; the next search corrects it. Pointers
            // to entries are invalid after this too.
            m_Registered.erase(m_Registered.begin() + i);
            return;
        }
}

Vector3f SpeedTreeLocalWind::ComputeGlobalWind()
{
    m_CachedGlobalWind = ComputeWindZonesDirection(AABB::zero, WindZone::kDirectional);
    m_CachedAtTime = m_ManagerTime;
    // The flag is needed for the first request: both times start at 0 and would match before any
    // sum was made.
    m_HasCachedGlobalWind = true;
    return m_CachedGlobalWind;
}

void SpeedTreeLocalWind::Update(float time)
{
    // Read before the manager time moves on, so the winds are retargeted with the same sum the
    // trees were judged by since the last update.
    const Vector3f global = GetGlobalWind();
    for (RegisteredWind& entry : m_Registered)
    {
        // Clearing the flag after the step means a wind must be asked for again to advance in the
        // next update; the others are only given the new time.
        if (entry.needsUpdate)
        {
            entry.wind->SetDirectionAndStrength(WindSetting(global, *entry.wind));
            entry.wind->Advance(true, time);
            entry.needsUpdate = false;
        }
        else
            entry.wind->SetTime(time);
    }
    for (LocalWindRecord* record : m_Local)
    {
        if (record->needsUpdate)
        {
            // Uses the bounds stored at the tree's last request, as the tree itself is not known
            // here.
            const Vector3f local = ComputeWindZonesDirection(record->bounds, WindZone::kSpherical);
            record->wind.SetDirectionAndStrength(WindSetting(global + local, record->wind));
            record->wind.Advance(true, time);
            record->needsUpdate = false;
        }
        else
            record->wind.SetTime(time);
    }
    // Set last: a changed time makes the cached global wind stale, so the next request sums the
    // zones again. If the time has not changed, the cached sum stays in use.
    m_ManagerTime = time;
}

bool SpeedTreeLocalWind::ContainsLocal(const LocalWindRecord* record, size_t& at) const
{
    // std::less gives a total order even for pointers into different pool chunks, which plain <
    // does not promise. When the record is absent, at is the place where inserting it keeps the
    // list sorted.
    const auto it = std::lower_bound(m_Local.begin(), m_Local.end(), record, std::less<const LocalWindRecord*>());
    at = static_cast<size_t>(it - m_Local.begin());
    return it != m_Local.end() && *it == record;
}

namespace
{
// A registered wind is shared while it blows or is about to.
inline bool IsBlowing(const SpeedTreeWind& wind, const Vector3f& global)
{
    // Each test covers a different moment. A zone that has just started shows in global before
    // Update has set a target; one that has just ended leaves the old target strength until the
    // next Update; after that IsChanging holds the wind until it has settled.
    return wind.GetTargetStrength() != 0.0f || global != Vector3f(0.0f, 0.0f, 0.0f) || wind.IsChanging();
}

// Out of line so that the fast path below needs no saved registers.
[[gnu::noinline]] const SpeedTreeWind* StepTreePhases(TreeWindPhases& phases, const SpeedTreeWind* wind, float time)
{
    // The stamp is what callers compare with the manager time, so a second request at the same
    // time adds nothing.
    phases.time = time;
    wind->AddPhaseDeltas(phases.phases);
    return wind;
}
}

// The shared wind, flagged for the next update, when the asset's wind is
// registered and blowing (or about to).
inline SpeedTreeWind* SpeedTreeLocalWind::FlagSharedWind(SpeedTreeWindAsset* asset, const Vector3f& global)
{
    if (asset == nullptr)
        return nullptr;
    SpeedTreeWind& wind = asset->m_Wind;
    RegisteredWind* entry = FindRegistered(wind);
    if (entry == nullptr)
        return nullptr;
    if (IsBlowing(wind, global))
    {
        // Without the flag, Update would neither retarget nor advance this wind, and its trees
        // would stop following the zones.
        entry->needsUpdate = true;
        return &wind;
    }
    return nullptr;
}

inline const SpeedTreeWind* SpeedTreeLocalWind::Acquire(const AABB& bounds, LocalWindRecord*& slot,
                                                        SpeedTreeWindAsset* asset)
{
    const Vector3f global = GetGlobalWind();
    // Done before the zones are looked at, so the shared wind keeps advancing even while the tree
    // draws with its own record, and is current when the tree returns to it.
    SpeedTreeWind* shared = FlagSharedWind(asset, global);
    // No record and no spherical zone to make one: the shared wind.
    if (slot == nullptr && !AnySphericalWindZoneListed())
        return shared;
    // The asset's wind is passed beside the shared one because shared is null for a still or
    // unregistered wind, while a new record still needs the parameters.
    return AcquireWithZones(bounds, slot, asset != nullptr ? &asset->m_Wind : nullptr, shared, global);
}

const SpeedTreeWind* SpeedTreeLocalWind::AcquireLocalWind(const AABB& bounds, LocalWindRecord*& slot,
                                                          SpeedTreeWindAsset* asset)
{
    return Acquire(bounds, slot, asset);
}

const SpeedTreeWind* SpeedTreeLocalWind::AcquireWithZones(const AABB& bounds, LocalWindRecord*& slot,
                                                          SpeedTreeWind* assetWind, SpeedTreeWind* shared,
                                                          const Vector3f& global)
{
    const Vector3f local = ComputeWindZonesDirection(bounds, WindZone::kSpherical);
    LocalWindRecord* record = slot;
    if (record == nullptr)
    {
        // A tree without an asset has no parameters to make a wind of.
        if (local == Vector3f(0.0f, 0.0f, 0.0f) || assetWind == nullptr)
            return shared;
        void* memory = m_Pool->Allocate();
        // An exhausted pool is no error: the tree falls back to the shared wind, which may be
        // null, and tries again at its next request.
        if (memory == nullptr)
            return shared;
        // Only the wind member is constructed below, so the zeroed bytes are what give needsUpdate
        // its initial false.
        std::memset(memory, 0, sizeof(LocalWindRecord));
        record = static_cast<LocalWindRecord*>(memory);
        new (&record->wind) SpeedTreeWind();
        slot = record;
        // Copying the whole shared wind starts the record from the state the tree was just drawn
        // with, so entering a zone causes no jump. Without one, only the parameters are taken and
        // the state is started at the manager time.
        if (shared != nullptr)
            record->wind = *shared;
        else
        {
            record->wind.CopyParameters(*assetWind);
            record->wind.Advance(true, m_ManagerTime);
        }
        record->wind.SetDirectionAndStrength(WindSetting(global + local, record->wind));
        size_t at;
        if (!ContainsLocal(record, at))
            m_Local.insert(m_Local.begin() + at, record);
    }
    // Refreshed at each request, so that the next Update sums the spherical zones where the tree
    // is now.
    record->bounds = bounds;

    const SpeedTreeWind& wind = record->wind;
    const Vector3f target = wind.GetTargetDirection() * wind.GetTargetStrength();
    // The record is kept until its wind has settled on the global wind alone. With global (1, 0,
    // 0) and a zone adding (0, 0, 2) the target is (1, 0, 2), a squared distance of 4, so it
    // stays. Once the zone is gone, Update sets the target back to (1, 0, 0), and when IsChanging
    // ends too the record is released.
    if (wind.IsChanging() || SqrMagnitude(global - target) > 1e-10f)
    {
        record->needsUpdate = true;
        return &record->wind;
    }
    ReleaseLocalWind(record);
    // ReleaseLocalWind gets the pointer by value and cannot clear the slot; left set, the next
    // request would use a freed block.
    slot = nullptr;
    return shared;
}

void SpeedTreeLocalWind::ReleaseLocalWind(LocalWindRecord* record)
{
    if (record == nullptr)
        return;
    size_t at;
    // Taken off the list before the memory goes back, since Update follows every pointer in it.
    if (ContainsLocal(record, at))
        m_Local.erase(m_Local.begin() + at);
    // Matches the placement new in AcquireWithZones; the pool only handles raw blocks.
    record->wind.~SpeedTreeWind();
    m_Pool->Deallocate(record);
}

// Most trees of a frame: no record, no spherical zone, the global wind of
// this time cached and the asset's registered wind where its hint says.
// Everything else, with the same answers, in the slow path.
const SpeedTreeWind* SpeedTreeLocalWind::GetWindForTree(TreeWindPhases& phases, LocalWindRecord*& slot,
                                                        const AABB& bounds, SpeedTreeWindAsset* asset)
{
    // Comparing the floats exactly is right here, as the cached time is a plain copy of the
    // manager time.
    if (slot == nullptr && asset != nullptr && !AnySphericalWindZoneListed() && m_HasCachedGlobalWind &&
        m_CachedAtTime == m_ManagerTime)
    {
        SpeedTreeWind& wind = asset->m_Wind;
        RegisteredWind* entry = HintedRegistered(wind);
        // A still wind goes to the slow path, which returns null and clears the phases.
        if (entry != nullptr && IsBlowing(wind, m_CachedGlobalWind))
        {
            entry->needsUpdate = true;
            if (phases.time != m_ManagerTime)
                return StepTreePhases(phases, &wind, m_ManagerTime);
            return &wind;
        }
    }
    return GetWindForTreeSlow(phases, slot, bounds, asset);
}

[[gnu::noinline]] const SpeedTreeWind* SpeedTreeLocalWind::GetWindForTreeSlow(TreeWindPhases& phases, LocalWindRecord*& slot,
                                                            const AABB& bounds, SpeedTreeWindAsset* asset)
{
    const SpeedTreeWind* wind = Acquire(bounds, slot, asset);
    if (wind == nullptr)
    {
        // The phases start from zero when wind returns, rather than from where they had stopped.
        phases.Clear();
        return nullptr;
    }
    // At time 2.5 the first request steps the phases and stamps them 2.5, and a second one skips
    // the step.
    if (phases.time != m_ManagerTime)
        StepTreePhases(phases, wind, m_ManagerTime);
    return wind;
}

void SetupWindPropertyBlock(ShaderPropertyBlock& block, bool billboard)
{
    block.Clear();
    // The hash is taken while the block is still empty, so it does not cover the values added
    // below.
    block.UpdateHash();
    block.AddFloat(g_WindEnabledName.index, 0.0f);
    // The order of adding fixes the offsets the writers rely on: the flag is float 0 and vector i
    // starts at float 1 + 4 * i.
    if (billboard)
        for (int property : kBillboardVectors)
            block.AddVector(g_WindVectorNames[property].index, Vector4f());
    else
        for (int i = 0; i < kWindShaderVectors; ++i)
            block.AddVector(g_WindVectorNames[i].index, Vector4f());
}

namespace
{
// The block's floats when it holds the layout (set up here, or earlier by the
// caller); null for a block of another shape, which is then left alone.
float* WindBlockValues(ShaderPropertyBlock& block, bool billboard)
{
    const size_t expected = billboard ? kBillboardFloats : kFullFloats;
    // The writers use fixed offsets, so a block with any other count could be written past its
    // end.
    if (block.GetValueCount() != expected)
        return nullptr;
    return block.GetWritableValues();
}

void WriteVector(float* at, const Vector4f& v)
{
    at[0] = v.x;
    at[1] = v.y;
    at[2] = v.z;
    at[3] = v.w;
}
}

void SetWindProperties(ShaderPropertyBlock& block, bool alreadySetUp, bool billboard, const SpeedTreeWind* wind,
                       const TreeWindPhases& phases)
{
    if (!alreadySetUp)
        SetupWindPropertyBlock(block, billboard);
    float* values = WindBlockValues(block, billboard);
    if (values == nullptr)
        return;
    // Zeroing everything also sets "_WindEnabled" to 0.
    if (wind == nullptr)
        std::fill(values, values + block.GetValueCount(), 0.0f);
    else
    {
        const Vector4f* table = wind->GetShaderTable().vectors;
        values[0] = 1.0f;
        float* vectors = values + 1;
        if (billboard)
        {
            WriteVector(vectors + 0, table[kWindVector]);
            WriteVector(vectors + 4, table[kWindGlobal]);
            // The first component of the global vector is a phase, which the full layout takes
            // from the tree; a billboard gets 0 instead.
            vectors[4] = 0.0f;
            WriteVector(vectors + 8, table[kWindBranchAdherences]);
        }
        else
        {
            // The whole table goes in first and the tree's phases then overwrite single
            // components; the other way round the wind's own phases would win. For example p[5]
            // lands in vector 10, component 2, which is float 43 of the block.
            for (int i = 0; i < kWindShaderVectors; ++i)
                WriteVector(vectors + 4 * i, table[i]);
            const float* p = phases.phases;
            vectors[4 * kWindGlobal + 0] = p[0];
            vectors[4 * kWindBranch + 0] = p[1];
            vectors[4 * kWindBranch + 2] = p[2];
            vectors[4 * kWindLeaf1Ripple + 0] = p[3];
            vectors[4 * kWindLeaf1Tumble + 0] = p[4];
            vectors[4 * kWindLeaf1Twitch + 2] = p[5];
            vectors[4 * kWindLeaf2Ripple + 0] = p[6];
            vectors[4 * kWindLeaf2Tumble + 0] = p[7];
            vectors[4 * kWindLeaf2Twitch + 2] = p[8];
            vectors[4 * kWindFrondRipple + 0] = p[9];
        }
    }
    // Has to follow the last write, or the hash would describe the old values.
    block.UpdateHash();
}

void CopyBillboardWindProperties(ShaderPropertyBlock& block, const ShaderPropertyBlock& fullBlock)
{
    SetupWindPropertyBlock(block, true);
    // With a source of another shape the block stays as just laid out: all zeros, wind disabled.
    if (fullBlock.GetValueCount() != kFullFloats)
        return;
    const float* from = fullBlock.GetValues();
    float* to = block.GetWritableValues();
    to[0] = from[0];
    // The billboard's vectors are not adjacent in the full block. For i = 2 the source is vector
    // 6, so floats 25 to 28 are copied to floats 9 to 12.
    for (int i = 0; i < 3; ++i)
        std::memcpy(to + 1 + 4 * i, from + 1 + 4 * kBillboardVectors[i], 4 * sizeof(float));
    // Float 5 is the global vector's first component, where the full block holds this tree's
    // phase.
    to[1 + 4] = 0.0f;
}
