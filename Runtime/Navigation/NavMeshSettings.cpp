/*
 * Ties a scene's baked navigation data to the navigation manager for as long as the scene's
 * settings object lives. OnAfterLoad loads the data when this is the sole live settings object; an
 * additive scene's settings instead pass theirs to the current ones through MergeAdditiveScene and
 * are destroyed. Both paths end in LoadSceneData, which keeps the manager's data id under the
 * scene's name so that CleanupBeforeDelete can unload it. The live count picks the path, so it
 * must be right before OnAfterLoad runs.
 */
#include "Runtime/Navigation/NavMeshSettings.h"

#include <set>
#include <type_traits>
#include <vector>

#include "Runtime/BaseClasses/GlobalCallbacks.h"
#include "Runtime/BaseClasses/InstanceIDMap.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/BaseClasses/RuntimeModuleCallbacks.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Navigation/NavigationManager.h"
#include "Runtime/Player/PlayerLevelState.h"
#include "Runtime/Serialize/AfterLoadQueue.h"
#include "Runtime/Serialize/SerializationFlags.h"
#include "Runtime/Serialize/TransferFunctions.h"

namespace
{
// Raised by the constructor and lowered by CleanupBeforeDelete, not by the destructor: an object
// already cleaned up no longer counts.
int g_LiveSettings = 0;
// The flag of the unused-asset collector's reference visit.
constexpr TransferInstructionFlags kCollectorReferenceVisit = static_cast<TransferInstructionFlags>(1u << 25);

void CreateManagerOnPostInitialize()
{
    CreateNavigationManager();
}

void DestroyManagerOnCleanup()
{
    DestroyNavigationManager();
}

// Before an additive scene's objects wake: its settings hand their data to
// the current scene's and go at once (they never awake).
void MergeAdditiveScene(dynamic_array<InstanceID>&, AfterLoadQueue& loaded, int mode)
{
    if (mode != 1 && mode != 5)
        return;
    for (const AfterLoadQueue::Item& item : loaded.GetGroup(AfterLoadQueue::kGameManagerGroup))
    {
        Object* object = FindLoadedObject(item.instanceID);
        if (object == nullptr || !object->IsDerivedFrom<NavMeshSettings>())
            continue;
        NavMeshSettings* current = GetNavMeshSettings();
        // Without current settings, or when these are the current ones, there is nothing to merge
        // into; the object stays and is left to OnAfterLoad.
        if (current == nullptr || current == object)
            return;
        current->MergeSettings(GetAdditiveLevelName(), *static_cast<NavMeshSettings*>(object));
        DestroySingleObject(object);
        // One settings object is merged per call. Returning here also means the group is not
        // walked further after one of its objects was destroyed.
        return;
    }
}

void InitializeNavigationModule()
{
    GetGlobalCallbacks().didLoadSceneObjects.Register(&MergeAdditiveScene);
}

// So that a later engine start registers the handler once.
void CleanupNavigationModule()
{
    GetGlobalCallbacks().didLoadSceneObjects.Unregister(&MergeAdditiveScene);
}
}

void RegisterNavigationModule(RuntimeModuleCallbacks& callbacks)
{
    callbacks.Register(&InitializeNavigationModule, &CleanupNavigationModule);
}

// The old class needs no callbacks. NavMeshSettings passes the pair that creates and destroys the
// navigation manager, so no settings object owns the manager and the code here tests it for null.
IMPLEMENT_REGISTER_CLASS(NavMeshObsolete, nullptr, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(NavMeshObsolete)
IMPLEMENT_REGISTER_CLASS(NavMeshSettings, &CreateManagerOnPostInitialize, nullptr, &DestroyManagerOnCleanup)
IMPLEMENT_OBJECT_SERIALIZE(NavMeshSettings)

template<class TransferFunction>
void NavMeshObsolete::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
}

NavMeshSettings::NavMeshSettings(MemLabelId label, ObjectCreationMode mode) : LevelGameManager(label, mode)
{
    ++g_LiveSettings;
    m_Counted = true;
}

NavMeshSettings::~NavMeshSettings() = default;

int NavMeshSettings::GetLiveCount()
{
    return g_LiveSettings;
}

bool NavMeshSettings::HasSceneData()
{
    return static_cast<NavMeshData*>(m_NavMeshData) != nullptr;
}

void NavMeshSettings::LoadSceneData(const std::string& sceneName, PPtr<NavMeshData> data)
{
    // A name already present keeps its first data, even when another asset is passed.
    if (m_LoadedScenes.count(sceneName) != 0)
        return;
    NavMeshData* asset = data;
    NavigationManager* manager = GetNavigationManager();
    if (asset == nullptr || manager == nullptr)
        return;
    const int32_t dataId = manager->LoadData(*asset);
    // An id of 0 means the manager refused the data. Nothing is recorded then, so a later call
    // with the same name tries again.
    if (dataId != 0)
        m_LoadedScenes.emplace(sceneName, dataId);
}

void NavMeshSettings::MergeSettings(const std::string& sceneName, NavMeshSettings& loaded)
{
    if (static_cast<NavMeshData*>(loaded.m_NavMeshData) == nullptr)
        return;
    LoadSceneData(sceneName, loaded.m_NavMeshData);
    // Cleared whether or not the load succeeded. The data id went into this object's map, so
    // cleaning up the merged settings does not unload it.
    loaded.m_NavMeshData = PPtr<NavMeshData>();
}

void NavMeshSettings::OnAfterLoad(int mode)
{
    Super::OnAfterLoad(mode);
    // While another scene's settings exist (an additive load's, about to be
    // merged), neither loads.
    if (g_LiveSettings != 1)
        return;
    if (static_cast<NavMeshData*>(m_NavMeshData) == nullptr)
    {
        // A scene without data clears what the manager still holds, so an earlier mesh does not
        // carry over into it.
        if (NavigationManager* manager = GetNavigationManager())
            manager->ClearMesh();
        return;
    }
    LoadSceneData(GetLoadedLevelName(), m_NavMeshData);
}

void NavMeshSettings::CleanupBeforeDelete()
{
    // The ids are kept in this map alone, so the unloading has to come before the clear.
    if (NavigationManager* manager = GetNavigationManager())
        for (const auto& [scene, dataId] : m_LoadedScenes)
            manager->UnloadData(dataId);
    m_LoadedScenes.clear();
    m_NavMeshData = PPtr<NavMeshData>();
    // The flag keeps a repeated cleanup from lowering the count twice.
    if (m_Counted)
    {
        --g_LiveSettings;
        m_Counted = false;
    }
    Super::CleanupBeforeDelete();
}

template<class TransferFunction>
void NavMeshSettings::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(2);
    transfer.Transfer(m_NavMeshData, "m_NavMeshData");
    // Compiled for the converting read alone. Version 1 data is not converted: a set reference to
    // the old asset just logs the request to rebake.
    if constexpr (std::is_same_v<TransferFunction, ConvertingReadTransfer>)
        if (transfer.IsVersionSmallerOrEqual(1))
        {
            PPtr<NavMeshObsolete> old;
            transfer.Transfer(old, "m_NavMesh");
            if (old.GetInstanceID() != 0)
                ORVEX_LOG_ERROR("NavMesh asset format has changed. Please rebake the NavMesh data.");
        }
    // Data held only by the navigation manager (merged from additive
    // scenes) counts as referenced for the collector of unused assets.
    if ((transfer.GetFlags() & kCollectorReferenceVisit) != 0)
        if (const NavigationManager* manager = GetNavigationManager())
        {
            // A set, so an asset loaded under two data ids is visited once.
            std::set<int32_t> loaded;
            manager->CollectLoadedAssets(loaded);
            for (int32_t id : loaded)
            {
                PPtr<Object> reference(id);
                transfer.Transfer(reference, "");
            }
        }
}

NavMeshSettings* GetNavMeshSettings()
{
    return static_cast<NavMeshSettings*>(GetManagerFromContext(kNavMeshSettings));
}
