#pragma once
#include "Runtime/Geometry/AABB.h"
#include "Runtime/Utilities/dynamic_array.h"
#include "Runtime/Wind/SpeedTreeWind.h"
#include "Runtime/Wind/WindRegistration.h"

class FixedBlockAllocator;
class ShaderPropertyBlock;
class SpeedTreeWindAsset;

// A tree's own wind while a spherical zone reaches it: its bounds, a whole
// wind (parameters and state) and whether a tree asked for it this frame.
struct LocalWindRecord
{
    AABB bounds;
    SpeedTreeWind wind;
    bool needsUpdate;
};

// What a tree's shader receives as phases: they run on without a jump when
// the tree moves between the shared wind and a local wind. The tree keeps
// its material's wind quality beside them, for the billboards of its group.
struct TreeWindPhases
{
    float time = 0.0f;  // manager time of the last accumulation
    float phases[kWindOscillations] = {};
    float windQuality = 0.0f;

    void Clear() { *this = TreeWindPhases(); }
};

// The one manager of SpeedTree winds: the asset winds that trees share while
// only directional zones blow on them, and the private winds of trees that a
// spherical zone reaches. Once a frame it retargets and advances the winds
// trees asked for since the last frame. Main thread only, no lock.
class SpeedTreeLocalWind
{
public:
    SpeedTreeLocalWind();
    ~SpeedTreeLocalWind();
    SpeedTreeLocalWind(const SpeedTreeLocalWind&) = delete;
    SpeedTreeLocalWind& operator=(const SpeedTreeLocalWind&) = delete;

    // Engine start-up and shutdown (the init/cleanup registry): the manager,
    // its pool and the player-loop slot.
    static void Initialize(void* userData = nullptr);
    static void Cleanup(void* userData = nullptr);
    // The player loop's per-frame entry: Update at the frame time.
    static void FrameUpdate();

    void Update(float time);
    // Once per wind; a new entry is advanced once, disabled (the still table).
    void RegisterWind(SpeedTreeWind& wind);
    // The first entry of the wind; nothing when none.
    void UnregisterWind(SpeedTreeWind& wind);
    // Direction x strength summed over the directional zones, once per manager time.
    Vector3f GetGlobalWind()
    {
        if (m_HasCachedGlobalWind && m_CachedAtTime == m_ManagerTime)
            return m_CachedGlobalWind;
        return ComputeGlobalWind();
    }

    // The wind to draw a tree with, or null; slot is the tree's local record
    // (null when it has none), kept or released here.
    const SpeedTreeWind* AcquireLocalWind(const AABB& bounds, LocalWindRecord*& slot, SpeedTreeWindAsset* asset);
    // The same, stepping the tree's phases at most once per manager time
    // (zeroed when the tree has no wind).
    const SpeedTreeWind* GetWindForTree(TreeWindPhases& phases, LocalWindRecord*& slot, const AABB& bounds,
                                        SpeedTreeWindAsset* asset);
    // Back to the pool; nothing for null. The caller clears its slot.
    void ReleaseLocalWind(LocalWindRecord* record);

    float GetManagerTime() const { return m_ManagerTime; }
    size_t GetRegisteredWindCount() const { return m_Registered.size(); }
    size_t GetLocalWindCount() const { return m_Local.size(); }
    // Whether a tree asked for the registered wind since the last update.
    bool IsRegisteredWindFlagged(const SpeedTreeWind& wind) const;

private:
    struct RegisteredWind
    {
        SpeedTreeWind* wind;
        bool needsUpdate;
    };
    RegisteredWind* FindRegistered(const SpeedTreeWind& wind);
    // The entry the wind's hint names, or null when the hint is stale.
    RegisteredWind* HintedRegistered(const SpeedTreeWind& wind);
    RegisteredWind* SearchRegistered(const SpeedTreeWind& wind);
    // AcquireLocalWind's fast path (no record, no spherical zone) inline.
    const SpeedTreeWind* Acquire(const AABB& bounds, LocalWindRecord*& slot, SpeedTreeWindAsset* asset);
    SpeedTreeWind* FlagSharedWind(SpeedTreeWindAsset* asset, const Vector3f& global);
    const SpeedTreeWind* AcquireWithZones(const AABB& bounds, LocalWindRecord*& slot, SpeedTreeWind* assetWind,
                                          SpeedTreeWind* shared, const Vector3f& global);
    Vector3f ComputeGlobalWind();
    // GetWindForTree past its fast path (a record, a spherical zone, a stale
    // cache or hint, a still wind).
    const SpeedTreeWind* GetWindForTreeSlow(TreeWindPhases& phases, LocalWindRecord*& slot, const AABB& bounds,
                                            SpeedTreeWindAsset* asset);
    bool ContainsLocal(const LocalWindRecord* record, size_t& at) const;

    dynamic_array<RegisteredWind> m_Registered;
    dynamic_array<LocalWindRecord*> m_Local;  // ascending by address
    FixedBlockAllocator* m_Pool;
    Vector3f m_CachedGlobalWind;
    float m_CachedAtTime;
    bool m_HasCachedGlobalWind;
    float m_ManagerTime;
};

// Null before start-up and after shutdown.
SpeedTreeLocalWind* GetSpeedTreeLocalWind();

// Lays out a wind block: "_WindEnabled" 0, then the billboard's three vectors
// or the full fifteen, the hash that of an empty block.
void SetupWindPropertyBlock(ShaderPropertyBlock& block, bool billboard);
// Fills a wind block from wind (all 0 for null) with the tree's phases in
// place of the wind's, and refreshes its hash.
void SetWindProperties(ShaderPropertyBlock& block, bool alreadySetUp, bool billboard, const SpeedTreeWind* wind,
                       const TreeWindPhases& phases);
// A billboard block from a filled full block, with "_ST_WindGlobal" x 0; the
// hash stays that of an empty block.
void CopyBillboardWindProperties(ShaderPropertyBlock& block, const ShaderPropertyBlock& fullBlock);
