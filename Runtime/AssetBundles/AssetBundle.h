#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "Runtime/BaseClasses/InternedString.h"
#include "Runtime/BaseClasses/NamedObject.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Mono/ScriptingTypes.h"
#include "Runtime/Serialize/SerializeTraits.h"
#include "Runtime/Utilities/dynamic_array.h"

class LoadAssetBundleOperation;
class WebStreamDecompressor;

// One asset of a bundle: the range of the preload table that must be loaded
// with it, and the asset itself.
struct AssetInfo
{
    DECLARE_SERIALIZE(AssetInfo)
    int32_t preloadIndex = 0;
    int32_t preloadSize = 0;
    PPtr<Object> asset;
};

// A downloaded package of serialized files as the application sees it: the
// table of named assets, for each the objects to load with it, the main
// asset, the names of the bundles it depends on and whether it holds scenes.
// Created and registered from a finished download (AssetBundleLoading.h),
// destroyed only by UnloadBundle.
class AssetBundle : public NamedObject
{
    REGISTER_DERIVED_CLASS(AssetBundle, NamedObject, 142)
    DECLARE_OBJECT_SERIALIZE()
public:
    // Names ordered byte by byte; one name may appear more than once.
    typedef std::multimap<std::string, AssetInfo> AssetMap;
    typedef std::pair<AssetMap::const_iterator, AssetMap::const_iterator> Range;

    AssetBundle(MemLabelId label, ObjectCreationMode mode);
    ~AssetBundle() override;

    bool ShouldIgnoreInGarbageDependencyTracking() override { return true; }
    void Reset() override;

    // The entries of a name: a full path, or a bare asset name with or
    // without its extension (the first entry with that last component wins);
    // capitals and '\' are taken as lower case and '/'.
    Range FindRange(const std::string& name) const;
    // The first asset of the name whose managed class is type or derives
    // from it, or null; its script objects load first, then its preload range.
    Object* LoadAsset(const std::string& name, ScriptingClassPtr type);
    // Every such asset; an empty name takes the whole container.
    void LoadAssetWithSubAssets(const std::string& name, ScriptingClassPtr type, std::vector<Object*>& out);
    // Queued on the background loader, or done at once when nothing needs
    // loading. The caller holds the one reference.
    LoadAssetBundleOperation* LoadAssetAsync(const std::string& name, bool loadAll);
    // Empty unless the bundle holds scenes: each container name's last
    // component without extension.
    std::vector<std::string> GetSceneNames() const;

    // Loads the objects of an entry's preload range in dependency order.
    void LoadPreloadRange(const AssetInfo& info, bool scriptsOnly);

    // The container entries whose asset is the ID, in container order.
    // Answered from an index made by BuildAssetIndex (on registration).
    void FindEntriesOfAsset(InstanceID asset, std::vector<const AssetInfo*>& out) const;
    void BuildAssetIndex();

    // Retains the decompressor and records this bundle in it.
    void AttachDownload(WebStreamDecompressor* download);
    WebStreamDecompressor* GetDownload() const { return m_Download; }

    uint32_t m_RuntimeCompatibility;
    AssetInfo m_MainAsset;
    dynamic_array<PPtr<Object>> m_PreloadTable;
    AssetMap m_Container;
    InternedString m_AssetBundleName;
    std::vector<InternedString> m_Dependencies;
    bool m_IsStreamedSceneAssetBundle;

private:
    // Each entry of the range in order: its scripts, then (when its asset's
    // managed class fits) its preload range and the asset.
    void LoadMatching(const Range& range, ScriptingClassPtr type, bool firstOnly, std::vector<Object*>& out);

    struct AssetIndex;

    WebStreamDecompressor* m_Download;
    // The container entries by asset, built on registration.
    AssetIndex* m_AssetIndex;
};

// Unregisters, unmounts and destroys the bundle and closes its files; with
// unloadAllLoadedObjects the objects loaded from it are destroyed, else they
// stay loaded but no longer tied to its files.
void UnloadBundle(AssetBundle& bundle, bool unloadAllLoadedObjects);
// Destroys every loaded object of the file, then forgets its instance IDs.
void DestroyObjectsOfFile(const std::string& path);

// "archive:/" and the directory of a package with that first file entry.
std::string GetArchivePrefix(const std::string& firstEntryName);
// Whether a package entry is one of the bundle's serialized files (its
// extension is empty, "assets" or "sharedAssets").
bool IsSerializedFileOfBundle(const std::string& entryName);
