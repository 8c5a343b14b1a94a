#pragma once
// The scene's navigation manager (class 196, context entry 23): names the
// scene's baked navigation data and has it loaded when the scene loads;
// takes over the data of scenes loaded additively and unloads all of it when
// it goes. NavMeshObsolete (194) is the asset class of the older format,
// kept so that old files still read. Main thread only.
#include <cstdint>
#include <map>
#include <string>

#include "Runtime/BaseClasses/GameManager.h"
#include "Runtime/BaseClasses/NamedObject.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Navigation/NavMeshData.h"

class NavMeshObsolete : public NamedObject
{
    REGISTER_DERIVED_CLASS(NavMeshObsolete, NamedObject, 194)
    DECLARE_OBJECT_SERIALIZE()
public:
    NavMeshObsolete(MemLabelId label, ObjectCreationMode mode) : NamedObject(label, mode) {}
};

class NavMeshSettings : public LevelGameManager
{
    REGISTER_DERIVED_CLASS(NavMeshSettings, LevelGameManager, 196)
    DECLARE_OBJECT_SERIALIZE()
public:
    NavMeshSettings(MemLabelId label, ObjectCreationMode mode);
    ~NavMeshSettings() override;

    void CleanupBeforeDelete() override;
    void OnAfterLoad(int mode) override;
    void Reset() override {}
    // Whether m_NavMeshData resolves to an object.
    bool HasSceneData() override;

    // Loads the data under the scene's name, once per name.
    void LoadSceneData(const std::string& sceneName, PPtr<NavMeshData> data);
    // An additively loaded scene's settings hand their data over (and keep
    // no reference to it).
    void MergeSettings(const std::string& sceneName, NavMeshSettings& loaded);

    PPtr<NavMeshData> GetNavMeshData() const { return m_NavMeshData; }
    void SetNavMeshData(PPtr<NavMeshData> data) { m_NavMeshData = data; }
    const std::map<std::string, int32_t>& GetLoadedScenes() const { return m_LoadedScenes; }

    // Objects of this class alive now.
    static int GetLiveCount();

private:
    PPtr<NavMeshData> m_NavMeshData;
    std::map<std::string, int32_t> m_LoadedScenes;
    bool m_Counted = false;
};

// The scene's settings in context entry 23, or null.
NavMeshSettings* GetNavMeshSettings();
