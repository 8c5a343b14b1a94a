#include "Runtime/AssetBundles/AssetBundle.h"

#include <algorithm>
#include <limits>
#include <set>

#include <sparsehash/dense_hash_map>

#include "Runtime/AssetBundles/AssetBundleManager.h"
#include "Runtime/AssetBundles/FileStream.h"
#include "Runtime/AssetBundles/WebStreamDecompressor.h"
#include "Runtime/BaseClasses/InstanceIDMap.h"
#include "Runtime/BaseClasses/InternedStringTraits.h"
#include "Runtime/Files/AssetBundleFileSystem.h"
#include "Runtime/Files/PathNameUtility.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Mono/ScriptClassQueries.h"
#include "Runtime/Mono/ScriptingAPI.h"
#include "Runtime/Mono/ScriptingObjects.h"
#include "Runtime/Preload/LoadOperation.h"
#include "Runtime/Serialize/PersistentManager.h"
#include "Runtime/Serialize/TransferFunctions.h"

IMPLEMENT_REGISTER_CLASS(AssetBundle, nullptr, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(AssetBundle)

template<class TransferFunction>
void AssetInfo::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(preloadIndex, "preloadIndex");
    transfer.Transfer(preloadSize, "preloadSize");
    transfer.Transfer(asset, "asset");
}
INSTANTIATE_TEMPLATE_TRANSFER(AssetInfo)

AssetBundle::AssetBundle(MemLabelId label, ObjectCreationMode mode)
    : NamedObject(label, mode),
      m_RuntimeCompatibility(1),
      m_PreloadTable(label),
      m_IsStreamedSceneAssetBundle(false),
      m_Download(nullptr),
      m_AssetIndex(nullptr)
{
}

// Each asset's entries in container order, found by one hash lookup.
struct AssetBundle::AssetIndex
{
    AssetIndex() { firstEntry.set_empty_key(std::numeric_limits<InstanceID>::min()); }

    std::vector<const AssetInfo*> entries;  // grouped by asset
    // Where an asset's group begins, and how long it is.
    google::dense_hash_map<InstanceID, std::pair<uint32_t, uint32_t>, InstanceIDHash> firstEntry;
};

AssetBundle::~AssetBundle()
{
    delete m_AssetIndex;
    if (m_Download != nullptr)
        m_Download->Release();
}

void AssetBundle::Reset()
{
    Super::Reset();
    m_MainAsset = AssetInfo();
    m_PreloadTable.clear();
    m_Container.clear();
    delete m_AssetIndex;
    m_AssetIndex = nullptr;
    m_AssetBundleName = InternedString();
    m_Dependencies.clear();
    m_IsStreamedSceneAssetBundle = false;
}

template<class TransferFunction>
void AssetBundle::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(3);
    if constexpr (TransferFunction::IsReading())
        m_RuntimeCompatibility = 0;
    if (transfer.IsOldVersion(1))
    {
        // Assets without preload ranges: the container maps names to objects.
        std::multimap<std::string, PPtr<Object>> container;
        PPtr<Object> mainAsset;
        transfer.Transfer(container, "m_Container");
        transfer.Transfer(mainAsset, "m_MainAsset");
        m_Container.clear();
        for (const auto& entry : container)
        {
            AssetInfo info;
            info.asset = entry.second;
            m_Container.emplace(entry.first, info);
        }
        m_MainAsset = AssetInfo();
        m_MainAsset.asset = mainAsset;
        return;
    }
    transfer.Transfer(m_PreloadTable, "m_PreloadTable");
    transfer.Transfer(m_Container, "m_Container");
    transfer.Transfer(m_MainAsset, "m_MainAsset");
    transfer.Transfer(m_RuntimeCompatibility, "m_RuntimeCompatibility");
    transfer.Transfer(m_AssetBundleName, "m_AssetBundleName");
    transfer.Transfer(m_Dependencies, "m_Dependencies");
    transfer.Transfer(m_IsStreamedSceneAssetBundle, "m_IsStreamedSceneAssetBundle");
    transfer.Align();
}

namespace
{
std::string ContainerKey(const std::string& name)
{
    std::string key = name;
    for (char& c : key)
    {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        else if (c == '\\')
            c = '/';
    }
    return key;
}

bool IsLoadedObject(InstanceID id)
{
    return FindLoadedObject(id) != nullptr;
}

bool WrapperIsOfType(Object* object, ScriptingClassPtr type)
{
    ScriptingObjectPtr wrapper = GetScriptingWrapper(object);
    return wrapper != nullptr && ScriptingClassIsSubclassOf(ScriptingObjectGetClass(wrapper), type);
}
}

AssetBundle::Range AssetBundle::FindRange(const std::string& name) const
{
    std::string key = ContainerKey(name);
    if (key.find('/') == std::string::npos)
    {
        const bool keyHasExtension = !GetPathNameExtension(key).empty();
        for (const auto& entry : m_Container)
        {
            const std::string candidate = keyHasExtension ? entry.first : DeletePathNameExtension(entry.first);
            if (GetLastPathNameComponent(candidate) == key)
            {
                key = entry.first;
                break;
            }
        }
    }
    return m_Container.equal_range(key);
}

void AssetBundle::LoadPreloadRange(const AssetInfo& info, bool scriptsOnly)
{
    dynamic_array<InstanceID> ids(kMemTempAlloc);
    const size_t begin = static_cast<size_t>(std::max(info.preloadIndex, 0));
    const size_t end = std::min(m_PreloadTable.size(), begin + static_cast<size_t>(std::max(info.preloadSize, 0)));
    for (size_t i = begin; i < end; ++i)
        ids.push_back(m_PreloadTable[i].GetInstanceID());
    GetAssetBundleManager().CollectDependencies(m_Dependencies, ids, scriptsOnly);
    for (InstanceID id : ids)
        PPtr<Object>(id).Dereference();
}

void AssetBundle::LoadMatching(const Range& range, ScriptingClassPtr type, bool firstOnly, std::vector<Object*>& out)
{
    for (auto it = range.first; it != range.second; ++it)
    {
        // A copy: loading may run code that looks at the container.
        const AssetInfo info = it->second;
        LoadPreloadRange(info, true);
        Object* asset = info.asset.Dereference();
        if (asset == nullptr || !WrapperIsOfType(asset, type))
            continue;
        LoadPreloadRange(info, false);
        if (Object* loaded = info.asset.Dereference())
        {
            out.push_back(loaded);
            if (firstOnly)
                return;
        }
    }
}

Object* AssetBundle::LoadAsset(const std::string& name, ScriptingClassPtr type)
{
    std::vector<Object*> found;
    LoadMatching(FindRange(name), type, true, found);
    return found.empty() ? nullptr : found.front();
}

void AssetBundle::LoadAssetWithSubAssets(const std::string& name, ScriptingClassPtr type, std::vector<Object*>& out)
{
    LoadMatching(name.empty() ? Range(m_Container.begin(), m_Container.end()) : FindRange(name), type, false, out);
}

LoadAssetBundleOperation* AssetBundle::LoadAssetAsync(const std::string& name, bool loadAll)
{
    dynamic_array<InstanceID> ids(kMemTempAlloc);
    const auto collect = [&](const AssetInfo& info) {
        if (IsLoadedObject(info.asset.GetInstanceID()) || info.preloadSize <= 0)
            return;
        const size_t begin = static_cast<size_t>(std::max(info.preloadIndex, 0));
        const size_t end = std::min(m_PreloadTable.size(), begin + static_cast<size_t>(info.preloadSize));
        for (size_t i = begin; i < end; ++i)
            ids.push_back(m_PreloadTable[i].GetInstanceID());
    };
    if (!name.empty() || loadAll)
    {
        const Range range = name.empty() ? Range(m_Container.begin(), m_Container.end()) : FindRange(name);
        for (auto it = range.first; it != range.second; ++it)
        {
            collect(it->second);
            if (!loadAll)
                break;
        }
    }
    else
        collect(m_MainAsset);
    if (!ids.empty())
        GetAssetBundleManager().CollectDependencies(m_Dependencies, ids, false);

    LoadAssetBundleOperation* operation = new LoadAssetBundleOperation();
    if (ids.empty())
    {
        operation->SetProgress(1.0f);
        operation->SetStatus(PreloadManagerOperation::kStatusPerformed);
        operation->SetStatus(PreloadManagerOperation::kStatusDone);
        return operation;
    }
    operation->GetPreloadList().assign(ids.begin(), ids.end());
    GetPreloadManager().Enqueue(operation);
    return operation;
}

std::vector<std::string> AssetBundle::GetSceneNames() const
{
    std::vector<std::string> names;
    if (!m_IsStreamedSceneAssetBundle)
        return names;
    for (const auto& entry : m_Container)
        names.push_back(GetLastPathNameComponent(DeletePathNameExtension(entry.first)));
    return names;
}

void AssetBundle::BuildAssetIndex()
{
    std::vector<std::pair<InstanceID, const AssetInfo*>> byAsset;
    byAsset.reserve(m_Container.size());
    for (const auto& entry : m_Container)
        byAsset.emplace_back(entry.second.asset.GetInstanceID(), &entry.second);
    // Stable: entries of one asset stay in container order.
    std::stable_sort(byAsset.begin(), byAsset.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    AssetIndex* index = new AssetIndex();
    index->entries.reserve(byAsset.size());
    for (size_t i = 0; i < byAsset.size(); ++i)
    {
        if (i == 0 || byAsset[i].first != byAsset[i - 1].first)
            index->firstEntry[byAsset[i].first] = std::make_pair(static_cast<uint32_t>(i), 0u);
        ++index->firstEntry[byAsset[i].first].second;
        index->entries.push_back(byAsset[i].second);
    }
    delete m_AssetIndex;
    m_AssetIndex = index;
}

void AssetBundle::FindEntriesOfAsset(InstanceID asset, std::vector<const AssetInfo*>& out) const
{
    if (m_AssetIndex == nullptr)
        return;
    const auto found = m_AssetIndex->firstEntry.find(asset);
    if (found == m_AssetIndex->firstEntry.end())
        return;
    for (uint32_t i = 0; i < found->second.second; ++i)
        out.push_back(m_AssetIndex->entries[found->second.first + i]);
}

void AssetBundle::AttachDownload(WebStreamDecompressor* download)
{
    if (download == m_Download)
        return;
    if (download != nullptr)
    {
        download->Retain();
        download->SetBundleInstanceID(GetInstanceID());
    }
    if (m_Download != nullptr)
        m_Download->Release();
    m_Download = download;
}

std::string GetArchivePrefix(const std::string& firstEntryName)
{
    std::string prefix = "archive:/";
    if (firstEntryName.rfind("CustomAssetBundle", 0) == 0 || firstEntryName.rfind("CAB", 0) == 0)
        prefix += firstEntryName + "/";
    else if (firstEntryName.rfind("BuildPlayer", 0) == 0)
        prefix += DeletePathNameExtension(GetLastPathNameComponent(firstEntryName)) + "/";
    return prefix;
}

bool IsSerializedFileOfBundle(const std::string& entryName)
{
    const std::string extension = GetPathNameExtension(entryName);
    return extension.empty() || extension == "assets" || extension == "sharedAssets";
}

namespace
{
bool HoldsMemoryStream(const AssetBundle& bundle)
{
    WebStreamDecompressor* download = bundle.GetDownload();
    FileStream* stream = download != nullptr ? download->GetStream() : nullptr;
    if (stream == nullptr)
        return false;
    const int kind = stream->GetKind();
    return kind == kFileStreamCompressedMemory || kind == kFileStreamUncompressedMemory;
}
}

void DestroyObjectsOfFile(const std::string& path)
{
    PersistentManager& manager = GetPersistentManager();
    std::set<InstanceID> ids;
    manager.CollectLoadedInstanceIDsOfFile(path, ids);
    // Not under the object lock: destroying takes the persistent manager's
    // main lock, which comes first (PersistentManager.h).
    for (InstanceID id : ids)
        if (Object* object = FindLoadedObject(id))
            DestroySingleObject(object);
    manager.ForgetFileInstanceIDs(path);
}

void UnloadBundle(AssetBundle& bundle, bool unloadAllLoadedObjects)
{
    GetAssetBundleManager().Remove(bundle);
    WebStreamDecompressor* download = bundle.GetDownload();
    FileStream* stream = download != nullptr ? download->GetStream() : nullptr;
    const InstanceID bundleID = bundle.GetInstanceID();
    if (stream == nullptr)
    {
        LogMessage("Resource file has already been unloaded.", 0, "", __LINE__, kLogModeError, bundleID);
        // Destroyed as well as unregistered: a bundle object is never
        // collected as unused and may not be destroyed directly, so nothing
        // else could ever free it.
        DestroyObjectByInstanceID(bundleID);
        return;
    }

    // Kept alive past the bundle's destruction, which releases it.
    download->Retain();
    PersistentManager& manager = GetPersistentManager();
    std::vector<std::string> entryNames;
    {
        MutexLock lock(stream->GetEntryLock());
        for (const FileStreamEntry& entry : stream->GetEntries())
            entryNames.push_back(entry.name);
    }
    const std::string prefix = entryNames.empty() ? std::string() : GetArchivePrefix(entryNames.front());
    // Files of a cached download are unlinked as well: they are closed below
    // all the same, and objects still tied to a closed file would read stale
    // data later.
    const bool mounted = HoldsMemoryStream(bundle);
    for (const std::string& name : entryNames)
    {
        const std::string path = prefix + name;
        if (unloadAllLoadedObjects)
            DestroyObjectsOfFile(path);
        else
            manager.ForgetFileInstanceIDs(path);
        if (mounted)
            GetAssetBundleFileSystem().RemoveRedirect(path.c_str());
    }
    DestroyObjectByInstanceID(bundleID);
    for (const std::string& name : entryNames)
        if (IsSerializedFileOfBundle(name))
            manager.CloseStream(prefix + name, true);
    download->Release();
}
