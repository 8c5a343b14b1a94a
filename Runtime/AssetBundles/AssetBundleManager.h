#pragma once
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "Runtime/BaseClasses/InternedString.h"
#include "Runtime/Utilities/dynamic_array.h"

class AssetBundle;
typedef int32_t InstanceID;

// The engine's registry of loaded asset bundles: by their own name, and by
// the scenes they hold. It also answers which objects a load needs from the
// bundles an asset depends on, and in which order to read them. No lock:
// changed only on the main thread, never while a scene load on the loader
// thread collects dependencies.
class AssetBundleManager
{
public:
    // A later bundle with a known name takes the name over; its files are
    // mounted under its archive prefix; a scene that another bundle holds
    // stays with that one ("Level '%s' is already registered with another
    // AssetBundle", a warning).
    void Add(AssetBundle& bundle);
    // Only the entries that point to this bundle go.
    void Remove(AssetBundle& bundle);
    AssetBundle* FindByName(const char* name) const;
    AssetBundle* FindByScene(const std::string& sceneName) const;

    // Replaces ids by the objects to load, in load order: with dependency
    // names, the preload ranges of the providing bundles' entries are added
    // (recursively, through the providers' dependencies); scripts first,
    // then by file and local identifier. scriptsOnly keeps only scripts.
    void CollectDependencies(const std::vector<InternedString>& dependencyNames, dynamic_array<InstanceID>& ids,
                             bool scriptsOnly) const;

    size_t GetNameCount() const { return m_Names.size(); }
    size_t GetSceneCount() const { return m_Scenes.size(); }

private:
    std::vector<std::pair<InternedString, AssetBundle*>> m_Names;  // sorted by strcmp
    std::map<std::string, AssetBundle*> m_Scenes;
};

// Created on first use, destroyed at engine shutdown.
AssetBundleManager& GetAssetBundleManager();
