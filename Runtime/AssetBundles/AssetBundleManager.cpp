/*
 * Keeps the lookup tables from bundle names and scene names to loaded bundles, and works out what
 * a load has to read. Add and Remove keep both tables in step with the bundles, which the tables
 * point to but do not own, so a bundle must be removed before it is destroyed. CollectDependencies
 * walks from the asked IDs through the preload tables of the named bundles, looks up where each
 * object is stored, and sorts the result into reading order. The walk finds bundles through the
 * same name table that Add fills.
 */
#include "Runtime/AssetBundles/AssetBundleManager.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include <sparsehash/dense_hash_set>

#include "Runtime/AssetBundles/AssetBundle.h"
#include "Runtime/AssetBundles/FileStream.h"
#include "Runtime/AssetBundles/WebStreamDecompressor.h"
#include "Runtime/BaseClasses/InstanceIDMap.h"
#include "Runtime/Files/AssetBundleFileSystem.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Serialize/PersistentManager.h"
#include "Runtime/Serialize/SerializedFile.h"
#include "Runtime/Utilities/InitCleanup.h"

namespace
{
AssetBundleManager* g_AssetBundleManager = nullptr;

void DestroyAssetBundleManager(void*)
{
    delete g_AssetBundleManager;
    // Cleared so that a later GetAssetBundleManager makes a new registry instead of returning the
    // deleted one.
    g_AssetBundleManager = nullptr;
}

InitCleanupRegistration g_AssetBundleManagerCleanup(nullptr, &DestroyAssetBundleManager, 0);

const int kMonoScriptClassID = 115;

typedef std::vector<std::pair<InternedString, AssetBundle*>> NameIndex;

// Binary search for the first entry whose name is not less than the key. It does not say whether
// the name is there: with "a" and "c" in the table, "b" gives the entry of "c" and "d" gives the
// end. Callers therefore test for the end and then compare the names.
NameIndex::const_iterator LowerBound(const NameIndex& names, const char* name)
{
    return std::lower_bound(names.begin(), names.end(), name, [](const NameIndex::value_type& entry, const char* key) {
        return std::strcmp(entry.first.c_str(), key) < 0;
    });
}

// The IDs met so far: membership in an open-addressing set, the IDs in the
// order met.
struct VisitedIDs
{
    explicit VisitedIDs(size_t expected) : members(expected)
    {
        // A dense_hash_set needs a key set aside for empty slots before its first insert, and that
        // key can't be a member. The lowest InstanceID is given up for this, so it must not reach
        // Insert.
        members.set_empty_key(std::numeric_limits<InstanceID>::min());
        ids.reserve(expected);
    }
    bool Contains(InstanceID id) const { return members.find(id) != members.end(); }
    // True the first time an ID is met. Both containers change together, so ids holds each member
    // exactly once.
    bool Insert(InstanceID id)
    {
        if (!members.insert(id).second)
            return false;
        ids.push_back(id);
        return true;
    }
    std::vector<InstanceID>& IDs() { return ids; }

    google::dense_hash_set<InstanceID, InstanceIDHash> members;
    std::vector<InstanceID> ids;
};

// The named bundles that are loaded, looked up once per list.
std::vector<const AssetBundle*> FindProviders(const AssetBundleManager& bundles,
                                              const std::vector<InternedString>& names)
{
    // Names of bundles that are not loaded are passed over without a message. The order of the
    // names is kept, because Expand takes the first bundle that has an entry for an ID.
    std::vector<const AssetBundle*> providers;
    for (const InternedString& name : names)
        if (const AssetBundle* provider = bundles.FindByName(name.c_str()))
            providers.push_back(provider);
    return providers;
}

// Depth first: each new ID is visited, and the preload ranges its first
// providing bundle holds for it are expanded with that bundle's dependencies
// before the next ID. The chain of ranges comes from downloaded data and may
// be as long as the bundles' containers, so the walk keeps its own stack
// instead of recursing.
void Expand(const AssetBundleManager& bundles, const std::vector<InternedString>& names, const InstanceID* begin,
            const InstanceID* end, VisitedIDs& visited, std::vector<const AssetInfo*>& entries)
{
    struct Pending
    {
        std::vector<const AssetBundle*> providers;
        std::vector<InstanceID> ids;
        // Index of the next ID to handle, so that a list can be resumed after the lists pushed
        // above it are used up.
        size_t next;
    };
    std::vector<Pending> stack;
    stack.push_back(Pending{FindProviders(bundles, names), std::vector<InstanceID>(begin, end), 0});
    while (!stack.empty())
    {
        Pending& pending = stack.back();
        if (pending.next == pending.ids.size())
        {
            stack.pop_back();
            continue;
        }
        // The ID is copied and the position moved on before anything is pushed, so this list
        // carries on at the right place when it is on top again.
        const InstanceID id = pending.ids[pending.next++];
        // IDs met before are skipped here, which also ends the walk when bundles or assets refer
        // to each other in a circle.
        if (!visited.Insert(id))
            continue;
        for (const AssetBundle* provider : pending.providers)
        {
            entries.clear();
            provider->FindEntriesOfAsset(id, entries);
            if (entries.empty())
                continue;
            std::vector<InstanceID> collected;
            for (const AssetInfo* info : entries)
            {
                // The ranges are stored data and are cut to the table: negative values count as 0.
                // With a table of 10, an index of 8 and a size of 5, last is min(10, 13) = 10 and
                // the preloads 8 and 9 are taken. An index past the end gives an empty loop.
                const size_t first = static_cast<size_t>(std::max(info->preloadIndex, 0));
                const size_t last = std::min(provider->m_PreloadTable.size(),
                                             first + static_cast<size_t>(std::max(info->preloadSize, 0)));
                for (size_t i = first; i < last; ++i)
                {
                    const InstanceID preload = provider->m_PreloadTable[i].GetInstanceID();
                    // Visited ones would be passed over anyway.
                    if (!visited.Contains(preload))
                        collected.push_back(preload);
                }
            }
            // (The push may move pending: nothing of it is used afterwards.)
            if (!collected.empty())
                stack.push_back(Pending{FindProviders(bundles, provider->m_Dependencies), std::move(collected), 0});
            // The first bundle with an entry for the ID settles it, even if its ranges brought
            // nothing new; later providers are not asked.
            break;
        }
    }
}

// Holds the sort keys beside each ID, so that sorting needs no further lookups in the
// PersistentManager.
struct OrderingRecord
{
    InstanceID instanceID;
    int32_t fileIndex;
    int64_t localIdentifier;
    int32_t scriptFlag;  // -1 scripts, 0 others: scripts sort first
};
}

AssetBundleManager& GetAssetBundleManager()
{
    if (g_AssetBundleManager == nullptr)
        g_AssetBundleManager = new AssetBundleManager();
    return *g_AssetBundleManager;
}

void AssetBundleManager::Add(AssetBundle& bundle)
{
    // Rebuilt before the bundle can be found by name, as Expand asks registered bundles for their
    // entries.
    bundle.BuildAssetIndex();
    if (!bundle.m_AssetBundleName.empty())
    {
        const char* name = bundle.m_AssetBundleName.c_str();
        // LowerBound gives a const iterator; its distance from the start turns it into one that
        // insert and assignment can use. Inserting at that place keeps the table sorted, which the
        // binary search depends on.
        auto it = m_Names.begin() + (LowerBound(m_Names, name) - m_Names.cbegin());
        if (it == m_Names.end() || std::strcmp(it->first.c_str(), name) != 0)
            it = m_Names.insert(it, std::make_pair(bundle.m_AssetBundleName, nullptr));
        it->second = &bundle;
    }

    WebStreamDecompressor* download = bundle.GetDownload();
    FileStream* stream = download != nullptr ? download->GetStream() : nullptr;
    // The files of these two kinds of stream are reached through redirects from their archive path
    // to entry.path. The prefix is taken from the first entry, as in OpenDownloadedBundle, so both
    // form the same archive paths.
    if (stream != nullptr &&
        (stream->GetKind() == kFileStreamCompressedMemory || stream->GetKind() == kFileStreamUncompressedMemory))
    {
        MutexLock lock(stream->GetEntryLock());
        const std::vector<FileStreamEntry>& entries = stream->GetEntries();
        if (!entries.empty())
        {
            const std::string prefix = GetArchivePrefix(entries.front().name);
            for (const FileStreamEntry& entry : entries)
                GetAssetBundleFileSystem().AddRedirect((prefix + entry.name).c_str(), entry.path.c_str());
        }
    }

    for (const std::string& scene : bundle.GetSceneNames())
    {
        // emplace leaves an existing entry alone, so the first bundle with a scene keeps it and
        // this one just warns. Adding the same bundle twice warns too.
        if (!m_Scenes.emplace(scene, &bundle).second)
        {
            const std::string text = "Level '" + scene + "' is already registered with another AssetBundle";
            LogMessage(text.c_str(), 0, "", __LINE__, kLogModeWarning, bundle.GetInstanceID());
        }
    }
}

void AssetBundleManager::Remove(AssetBundle& bundle)
{
    if (!bundle.m_AssetBundleName.empty())
    {
        const char* name = bundle.m_AssetBundleName.c_str();
        const auto it = LowerBound(m_Names, name);
        // A newer bundle of the same name keeps its entry.
        if (it != m_Names.end() && std::strcmp(it->first.c_str(), name) == 0 && it->second == &bundle)
            m_Names.erase(it);
    }
    for (const std::string& scene : bundle.GetSceneNames())
    {
        const auto it = m_Scenes.find(scene);
        // A scene that was refused to this bundle in Add belongs to another one and has to stay.
        if (it != m_Scenes.end() && it->second == &bundle)
            m_Scenes.erase(it);
    }
}

AssetBundle* AssetBundleManager::FindByName(const char* name) const
{
    if (name == nullptr)
        return nullptr;
    const auto it = LowerBound(m_Names, name);
    return it != m_Names.end() && std::strcmp(it->first.c_str(), name) == 0 ? it->second : nullptr;
}

AssetBundle* AssetBundleManager::FindByScene(const std::string& sceneName) const
{
    const auto it = m_Scenes.find(sceneName);
    return it != m_Scenes.end() ? it->second : nullptr;
}

void AssetBundleManager::CollectDependencies(const std::vector<InternedString>& dependencyNames,
                                             dynamic_array<InstanceID>& ids, bool scriptsOnly) const
{
    // Nothing asked for means nothing to load, so the lock and the walk are spared.
    if (ids.empty())
        return;
    PersistentManager& manager = GetPersistentManager();
    std::vector<OrderingRecord> records;
    records.reserve(ids.size());
    // One hold of the main lock for every lookup of the walk.
    manager.Lock();
    // One key lookup per ID gives the file, the local identifier and the
    // stored class.
    const auto addRecord = [&](InstanceID id) {
        // An ID whose file or stored class can't be found keeps class -1: it is dropped when just
        // scripts are wanted, and otherwise stays in the list as a non-script.
        SerializedObjectKey key{-1, 0};
        int storedClass = -1;
        if (manager.InstanceIDToKey(id, key))
            if (SerializedFile* file = manager.FindFileHoldingObject(key.serializedFileIndex, key.pathID))
                storedClass = file->GetClassID(key.pathID);
        if (!scriptsOnly || storedClass == kMonoScriptClassID)
            records.push_back(OrderingRecord{id, key.serializedFileIndex, key.pathID,
                                             storedClass == kMonoScriptClassID ? -1 : 0});
    };
    // Without dependency names the IDs are taken as they are, duplicates included. With names they
    // pass through the visited set, so each appears once.
    if (dependencyNames.empty())
    {
        for (InstanceID id : ids)
            addRecord(id);
    }
    else
    {
        VisitedIDs visited(ids.size());
        std::vector<const AssetInfo*> entries;
        Expand(*this, dependencyNames, ids.begin(), ids.end(), visited, entries);
        // Puts the IDs into a fixed order before the stable sort below, so records with equal sort
        // keys come out in ID order and not in the order of the walk.
        std::sort(visited.IDs().begin(), visited.IDs().end());
        for (InstanceID id : visited.IDs())
            addRecord(id);
    }
    manager.Unlock();

    // Scripts come before everything else, whatever their file. A script in file 7 sorts before a
    // texture in file 2; among objects of the same kind, file 2 is read before file 7, and within
    // a file the lower local identifier comes first.
    std::stable_sort(records.begin(), records.end(), [](const OrderingRecord& a, const OrderingRecord& b) {
        if (a.scriptFlag != b.scriptFlag)
            return a.scriptFlag < b.scriptFlag;
        if (a.fileIndex != b.fileIndex)
            return a.fileIndex < b.fileIndex;
        return a.localIdentifier < b.localIdentifier;
    });
    // The size may grow through added preloads or shrink through scriptsOnly. The new elements
    // start without values, and the loop below fills every one.
    ids.resize_uninitialized(records.size());
    for (size_t i = 0; i < records.size(); ++i)
        ids[i] = records[i].instanceID;
}
