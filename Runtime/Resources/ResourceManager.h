#pragma once
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "Runtime/BaseClasses/GameManager.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Mono/ScriptingTypes.h"
#include "Runtime/Serialize/SerializeTraits.h"
#include "Runtime/Utilities/dynamic_array.h"

// What one asset needs loaded with it.
struct ResourceManager_Dependency
{
    DECLARE_SERIALIZE(ResourceManager_Dependency)
    PPtr<Object> m_Object;
    std::vector<PPtr<Object>> m_Dependencies;
};

// The player's named assets for Resources.Load: lower-case paths to objects,
// and for each asset the assets it depends on (sorted by asset after every
// read, for binary search). Read with the global managers; never changed.
class ResourceManager : public GlobalGameManager
{
    REGISTER_DERIVED_CLASS(ResourceManager, GlobalGameManager, 147)
    DECLARE_OBJECT_SERIALIZE()
public:
    typedef std::multimap<std::string, PPtr<Object>> Container;
    typedef std::pair<Container::const_iterator, Container::const_iterator> Range;

    ResourceManager(MemLabelId label, ObjectCreationMode mode);

    bool ShouldIgnoreInGarbageDependencyTracking() override { return true; }

    // The entries whose key is the path with 'A'-'Z' lowered; nothing else is
    // normalised.
    Range FindPathRange(const std::string& path) const;
    // Loads the dependency closure of the asset: first only scripts, then
    // everything; cycles end at the assets already walked.
    void LoadDependencies(InstanceID asset);
    // The first entry of the path whose object's wrapper is of the class (or,
    // for a game object, its own first component of the class), its
    // dependencies loaded first; null when none.
    ScriptingObjectPtr Load(const std::string& path, ScriptingClassPtr klass, ScriptingObjectPtr type);

    Container m_Container;
    dynamic_array<ResourceManager_Dependency> m_DependentAssets;

private:
    void SortDependencies();
};

// The manager context's entry 12, or null.
ResourceManager* GetResourceManagerPtr();
ResourceManager& GetResourceManager();

