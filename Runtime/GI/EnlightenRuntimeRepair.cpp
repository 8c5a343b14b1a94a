// The runtime's scene load and the repair steps that keep the kit's systems
// and probe sets equal to the loaded data (after a recreation of the update
// manager, and for additions that failed, which are tried again each frame).
#include <string>

#include "Platform/Enlighten/EnlightenUpdateManager.h"
#include "Runtime/Files/PathNameUtility.h"
#include "Runtime/GI/EnlightenRuntimeManager.h"
#include "Runtime/GI/GICommands.h"
#include "Runtime/GI/HLRTManager.h"
#include "Runtime/Lighting/LightProbes.h"
#include "Runtime/Lighting/LightmapSettings.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Textures/EnlightenSceneMapping.h"
#include "Runtime/Utilities/Word.h"

namespace
{
// Cores of both kinds, systems and probe sets, are compared with this, and one with another
// environment resolution is refused and logged.
constexpr int32_t kKitEnvironmentResolution = 8;

// Without lightmap settings the answer is yes, the opposite default to MappingListsSystem, so the
// lack of settings alone does not empty the desired systems in RepairSystems.
bool RealtimeOn()
{
    const LightmapSettings* settings = GetLightmapSettingsPtr();
    return settings == nullptr || settings->GetGISettings().m_EnableRealtimeLightmaps != 0;
}

// Without settings no system counts as listed, so an addition made at such a time is only recorded
// as present.
bool MappingListsSystem(const Hash128& radiosityHash)
{
    const LightmapSettings* settings = GetLightmapSettingsPtr();
    return settings != nullptr && settings->GetEnlightenSceneMapping().HasRadiositySystem(radiosityHash);
}

// What desired adds to present and the records of present it does not
// hold, as plain lists in hash order; their number (0, both lists empty,
// when the set hashes match).
size_t ListDifference(const GIKeySet<GIKeyGuidRecord>& present, const GIKeySet<GIKeyRecord>& desired,
                      std::vector<Hash128>& added, std::vector<GIKeyGuidRecord>& removed)
{
    // For example, present {A, B} against desired {B, C} gives added {C}, removed {A} and a count
    // of 2. Removed records keep their GUID, which is needed to find the object in the kit.
    GIKeySet<GIKeyRecord> addedSet;
    GIKeySet<GIKeyGuidRecord> removedSet;
    const size_t count = SortedDifference(present, desired, addedSet, removedSet);
    addedSet.MarkChanged();
    removedSet.MarkChanged();
    for (const GIKeyRecord& record : addedSet)
        added.push_back(record.key);
    removed.assign(removedSet.begin(), removedSet.end());
    return count;
}
}

void EnlightenRuntimeManager::RepairSystems()
{
    if (GetUpdateManager() == nullptr)
        return;
    // The desired set while realtime lightmaps are off: compared with nothing, every present
    // system lands in the removed list.
    static const GIKeySet<GIKeyRecord> kNothing;
    const int changes = RepairSystemState(m_PresentSystems, RealtimeOn() ? m_Repository.GetLoadedSystems() : kNothing);
    // The count is of differences found, not of changes that worked, so the counters are set even
    // when some additions failed.
    if (changes > 0 && m_UpdateManager != nullptr)
        m_UpdateManager->SetUpdateCounters(-1);
}

// Unlike systems, probe sets follow the repository's list whether or not realtime lightmaps are
// on. The light probes are passed in because they know where each set's probes start in the
// output.
void EnlightenRuntimeManager::RepairProbeSets(LightProbes& lightProbes)
{
    if (GetUpdateManager() == nullptr)
        return;
    const int changes = RepairProbeSetState(m_PresentProbeSets, m_Repository.GetLoadedProbeSets(), lightProbes);
    if (changes > 0 && m_UpdateManager != nullptr)
        m_UpdateManager->SetUpdateCounters(-1);
}

// A failed addition is not entered in the present set, so the next call finds it in the difference
// again and retries it, logging its error again. Once the sets match, a call costs only the
// comparison.
int EnlightenRuntimeManager::RepairSystemState(GIKeySet<GIKeyGuidRecord>& present, const GIKeySet<GIKeyRecord>& desired)
{
    std::vector<Hash128> added;
    std::vector<GIKeyGuidRecord> removed;
    const size_t count = ListDifference(present, desired, added, removed);
    if (count == 0)
        return 0;
    if (!ApplySystemChanges(added, removed))
        ORVEX_LOG_ERROR("EnlightenRuntimeManager::RepairSystemState - Failed to update GI systems.");
    return int(count);
}

// Removals run before additions, so that new data under the GUID of an old system finds the old
// record gone. An addition that fails is skipped and the others still go through; the result is
// false if any failed or if there is no manager.
bool EnlightenRuntimeManager::ApplySystemChanges(const std::vector<Hash128>& added,
                                                 const std::vector<GIKeyGuidRecord>& removed)
{
    HLRTManager* manager = GetUpdateManager();
    if (manager == nullptr)
        return false;
    for (const GIKeyGuidRecord& record : removed)
    {
        // The GUID may carry other data by now. Only while the data hash kept for it is still this
        // record's key does the kit's system belong to the record.
        if (MappingListsSystem(record.key) && m_PresentSystems.Contains(record.key) &&
            GetDataHash(record.guid) == record.key)
            RemoveSystemFromKit(record.guid);
        m_PresentSystems.Erase(record.key);
    }
    bool ok = true;
    for (const Hash128& hash : added)
    {
        RadiosityData* data = m_Repository.FindSystem(hash);
        if (data == nullptr || data->systemCore == nullptr)
        {
            ORVEX_LOG_ERROR("Error adding system: No precomputed data present.");
            ok = false;
            continue;
        }
        // The repository finds data by its hash, while the kit knows the system by the GUID inside
        // its core, so the two are recorded together.
        const Geo::GeoGuid core = Enlighten::GetCoreGuid(data->systemCore);
        const Hash128 guid(core.first, core.second);
        // Recorded as present, but outside the kit.
        if (!MappingListsSystem(hash))
        {
            // Counting it as present keeps it out of the next difference; otherwise each repair
            // would take it up again.
            m_PresentSystems.Append(GIKeyGuidRecord{hash, guid});
            m_PresentSystems.MarkChanged();
            continue;
        }
        // Checked before anything is allocated, so a refusal leaves nothing to undo.
        if (Enlighten::GetCoreEnvironmentResolution(data->systemCore) != kKitEnvironmentResolution)
        {
            ORVEX_LOG_ERROR("Error adding system: Environment resolution is not matching.");
            ok = false;
            continue;
        }
        // The kit may still hold a system with this GUID made from other data. It goes first, so
        // that the GUID names one system.
        if (manager->HasSystem(core))
            RemoveSystemFromKit(guid);
        Enlighten::BaseSystem* system =
            manager->AllocateSystem(data->systemCore, data->inputWorkspace, data->visibilityData, 1);
        if (system == nullptr)
        {
            ORVEX_LOG_ERROR("Error adding system: Failed to allocate system.");
            ok = false;
            continue;
        }
        if (!manager->AddSystem(system))
        {
            manager->RemoveSystem(core);
            ORVEX_LOG_ERROR("Error adding system: Failed to add system to manager.");
            ok = false;
            continue;
        }
        // The command finds its target by GUID, so it is posted after the system has been added.
        PostSystemEnvironment(*manager, guid, m_EnvironmentGuid);
        // Recorded only after every step that can fail: each earlier continue that logs an error
        // leaves the hash out of the present set and so due for another try.
        m_PresentSystems.Append(GIKeyGuidRecord{hash, guid});
        m_PresentSystems.MarkChanged();
        m_Systems.emplace(guid, system);
        m_DataHashes[guid] = hash;
        RasteriseSystemAlbedo(guid);
    }
    return ok;
}

// Zero is returned both when nothing differs and when the change is blocked, so RepairProbeSets
// leaves the update counters alone in either case.
int EnlightenRuntimeManager::RepairProbeSetState(GIKeySet<GIKeyGuidRecord>& present,
                                                 const GIKeySet<GIKeyRecord>& desired, LightProbes& lightProbes)
{
    std::vector<Hash128> added;
    std::vector<GIKeyGuidRecord> removed;
    const size_t count = ListDifference(present, desired, added, removed);
    if (count == 0)
        return 0;
    // A loaded probe set the light probes do not know blocks every change.
    for (const GIKeyRecord& record : desired)
        if (lightProbes.FindProbeSetOffset(record.key) < 0)
            return 0;
    if (!ApplyProbeSetChanges(added, removed, lightProbes))
        ORVEX_LOG_ERROR("EnlightenRuntimeManager::RepairProbeSetState - Failed to update light probes.");
    return int(count);
}

// Follows the pattern of ApplySystemChanges, but each set also gets a raw address into m_SHOutput.
// The buffer must have its final size before this runs and must not be resized while the kit holds
// sets that write to it.
bool EnlightenRuntimeManager::ApplyProbeSetChanges(const std::vector<Hash128>& added,
                                                   const std::vector<GIKeyGuidRecord>& removed,
                                                   LightProbes& lightProbes)
{
    HLRTManager* manager = GetUpdateManager();
    if (manager == nullptr)
        return false;
    for (const GIKeyGuidRecord& record : removed)
    {
        // If the GUID has been given other data since, the kit's set belongs to that data and
        // stays; only the present record goes.
        if (GetDataHash(record.guid) == record.key)
        {
            manager->RemoveProbeSet(ToGeoGuid(record.guid));
            // Lets a queued removal finish before the set's records are dropped.
            manager->FlushCommands();
            m_DataHashes.erase(record.guid);
            m_ProbeSets.erase(record.guid);
        }
        m_PresentProbeSets.Erase(record.key);
    }
    bool ok = true;
    // The output's size in whole probes, the limit for the range test below.
    const size_t probesInOutput = m_SHOutput.size() / kSHOutputFloatsPerProbe;
    for (const Hash128& hash : added)
    {
        // No entry for the hash and an entry without a core are both treated as missing data.
        Enlighten::RadProbeSetCore** found = m_Repository.FindProbeSet(hash);
        Enlighten::RadProbeSetCore* core = found != nullptr ? *found : nullptr;
        if (core == nullptr)
        {
            ORVEX_LOG_ERROR("Error adding probeSet: No precomputed data present.");
            ok = false;
            continue;
        }
        const Geo::GeoGuid coreGuid = Enlighten::GetCoreGuid(core);
        const Hash128 guid(coreGuid.first, coreGuid.second);
        if (manager->HasProbeSet(coreGuid))
        {
            manager->RemoveProbeSet(coreGuid);
            manager->FlushCommands();
        }
        // The kit writes the set's probes from its first record on: a core
        // (from a file) with more probes than the light probes give it room
        // for is refused, as the kit would write past the output.
        const int first = lightProbes.FindProbeSetOffset(hash);
        const int64_t probes = Enlighten::GetProbeSetProbeCount(core);
        Enlighten::BaseProbeSet* probeSet = nullptr;
        // The sum is taken in 64 bits so that it cannot overflow. With room for 100 probes, a set
        // at offset 90 with 10 probes fits, as 100 <= 100, and one with 11 is refused. A negative
        // offset, for a set the light probes do not know, is refused too.
        if (first >= 0 && int64_t(first) + probes <= int64_t(probesInOutput))
            probeSet = manager->AllocateProbeSet(core, nullptr, nullptr,
                                                 Enlighten::MultithreadCpuUpdateManager::kProbeOutputFirstOrder,
                                                 m_SHOutput.data() + size_t(first) * kSHOutputFloatsPerProbe);
        if (probeSet == nullptr)
        {
            ORVEX_LOG_ERROR("Error adding probe set: Failed to allocate probe set.");
            ok = false;
            continue;
        }
        // The set is already allocated here, so this refusal has to release it, unlike the check
        // for systems.
        if (Enlighten::GetCoreEnvironmentResolution(core) != kKitEnvironmentResolution)
        {
            probeSet->Release();
            ORVEX_LOG_ERROR("Error adding probe set: Environment resolution is not matching.");
            ok = false;
            continue;
        }
        if (!manager->AddProbeSet(probeSet))
        {
            probeSet->Release();
            ORVEX_LOG_ERROR("Error adding probe set: Failed to add probe set to manager.");
            ok = false;
            continue;
        }
        PostProbeSetEnvironment(*manager, guid, m_EnvironmentGuid);
        m_ProbeSets.emplace(guid, probeSet);
        m_DataHashes[guid] = hash;
        m_PresentProbeSets.Append(GIKeyGuidRecord{hash, guid});
        m_PresentProbeSets.MarkChanged();
    }
    return ok;
}

// Hands out an address into m_SHOutput, not a copy. A resize can move the buffer, so this has to
// run again after one, as OnSceneLoaded does. The count is in probes, not floats.
void EnlightenRuntimeManager::AttachSHOutput(LightProbes& lightProbes)
{
    m_SHRecord.entries = m_SHOutput.data();
    m_SHRecord.count = int32_t(m_SHOutput.size() / kSHOutputFloatsPerProbe);
    lightProbes.SetRealtimeProbeData(&m_SHRecord);
}

// Loads data only when the scene's hashes differ from what is loaded and realtime lightmaps are
// on. The steps after that block connect the outputs again in every case.
void EnlightenRuntimeManager::OnSceneLoaded(const char* scenePath)
{
    const std::string path = scenePath != nullptr ? scenePath : "";
    // For example, scenes/hall.scene gives the folder scenes/GI/hall.
    const std::string folder = AppendPathName(AppendPathName(DeleteLastPathNameComponent(path), "GI"),
                                              DeletePathNameExtension(GetLastPathNameComponent(path)));
    LightmapSettings* settings = GetLightmapSettingsPtr();
    // The list keeps the mapping's order for loading; the set of the same hashes serves the
    // comparison.
    std::vector<Hash128> systems;
    GIKeySet<GIKeyRecord> desiredSystems, desiredProbeSets;
    if (settings != nullptr)
        for (const EnlightenSystemInformation& system : settings->GetEnlightenSceneMapping().m_Systems)
        {
            systems.push_back(system.radiositySystemHash);
            desiredSystems.Append(GIKeyRecord{system.radiositySystemHash});
        }
    desiredSystems.MarkChanged();
    LightProbes* lightProbes = settings != nullptr ? settings->GetLightProbes() : nullptr;
    if (lightProbes != nullptr)
        for (const ProbeSetIndex& set : lightProbes->GetData().m_ProbeSets)
            desiredProbeSets.Append(GIKeyRecord{set.m_Hash});
    desiredProbeSets.MarkChanged();

    // The comparison is with what really loaded. A system or probe set whose load failed is
    // missing there, so loading the same scene again repeats the whole load.
    const bool unchanged = Equals(desiredSystems, m_Repository.GetLoadedSystems()) &&
                           Equals(desiredProbeSets, m_Repository.GetLoadedProbeSets());
    if (!unchanged && RealtimeOn())
    {
        // One differing hash is enough to reset and read every system and probe set again.
        Reset();
        for (const Hash128& hash : systems)
        {
            // All four in turn, whichever fails.
            bool loaded = m_Repository.LoadInputWorkspace(folder, hash);
            loaded = m_Repository.LoadVisibilityData(folder, hash) && loaded;
            loaded = m_Repository.LoadSystemCore(folder, hash) && loaded;
            loaded = m_Repository.LoadAlbedoWorkspace(folder, hash) && loaded;
            if (!loaded)
                ORVEX_LOG_ERROR_FORMAT("Failed loading system data for hash: 0x%s",
                                BytesToHexString(hash.hashData.bytes, sizeof(hash.hashData.bytes)).c_str());
        }
        RepairSystems();
        if (lightProbes != nullptr)
        {
            lightProbes->BuildProbeSetIndex();
            for (const ProbeSetIndex& set : lightProbes->GetData().m_ProbeSets)
                m_Repository.LoadProbeSet(folder, set.m_Hash);
            // The kit's probe sets hold addresses into m_SHOutput, so they must leave before the
            // buffer changes.
            RemoveAllProbeSetsFromKit();
            // Emptied first so that the resize sets every float to zero, not only those beyond the
            // old size.
            m_SHOutput.clear();
            m_SHOutput.resize_initialized(size_t(lightProbes->GetProbeCount()) * kSHOutputFloatsPerProbe, 0.0f);
            // Moves the sets just read into the loaded list; without this the repair below would
            // not see them. A set that failed to load is not among them and is simply not added.
            m_Repository.CommitProbeSets();
            RepairProbeSets(*lightProbes);
        }
    }
    // Done even when nothing was loaded, as the light probes may be another object than at the
    // last scene load.
    if (lightProbes != nullptr)
        AttachSHOutput(*lightProbes);
    m_EnvironmentHash.Reset();
    RefreshAllAlbedo();
    PublishRealtimeLightmaps();
}
