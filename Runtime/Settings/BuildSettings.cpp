/*
 * Loads the build data and answers lookups in it. Transfer moves the fields in their stored order,
 * and OnAfterLoad then adds what is not stored: the numeric version and a first scene if the list
 * is empty. Nothing here sorts the two hash tables, so their binary searches depend on the order
 * in the data.
 */
#include "Runtime/Settings/BuildSettings.h"

#include <algorithm>

#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Camera/DrawBatcher.h"
#include "Runtime/Files/PathNameUtility.h"
#include "Runtime/Serialize/FoundationTransfers.h"
#include "Runtime/Serialize/TransferFunctions.h"
#include "Runtime/Settings/SettingsTransfer.h"
#include "Runtime/Utilities/Word.h"

IMPLEMENT_REGISTER_CLASS(BuildSettings, nullptr, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(BuildSettings)

BuildSettings::BuildSettings(MemLabelId label, ObjectCreationMode mode)
    : GlobalGameManager(label, mode), m_Version("1.6.0"), m_NumericVersion(VersionStringToNumber(m_Version.c_str()))
{
}

void BuildSettings::OnAfterLoad(int mode)
{
    GlobalGameManager::OnAfterLoad(mode);
    // Hands the loaded flag to the batching code, which does not read it from here.
    SetDynamicBatchingBuildSetting(enableDynamicBatching);
    // Scene 0 always exists, if only as an empty path.
    if (scenes.empty())
        scenes.emplace_back();
    // Transfer fills m_Version directly, without SetVersion, so the number has to be derived
    // again.
    m_NumericVersion = VersionStringToNumber(m_Version.c_str());
}

void BuildSettings::SetVersion(const std::string& version)
{
    m_Version = version;
    m_NumericVersion = VersionStringToNumber(m_Version.c_str());
}

std::string BuildSettings::GetSceneName(int index) const
{
    // The negative test must precede the cast to size_t, which would turn -1 into a huge index. A
    // path like "Levels/Intro.scene" gives "Intro".
    if (index < 0 || index >= GetSceneCount())
        return std::string();
    return DeletePathNameExtension(GetLastPathNameComponent(scenes[static_cast<size_t>(index)]));
}

Hash128 BuildSettings::GetRuntimeClassHash(int32_t classID) const
{
    const auto found =
        std::lower_bound(runtimeClassHashes.begin(), runtimeClassHashes.end(), classID,
                         [](const ClassHashEntry& entry, int32_t key) { return entry.first < key; });
    // lower_bound stops at the first key not below classID, which need not be equal: with keys 1,
    // 4 and 9, a search for 5 lands on 9 and returns the default hash.
    return found != runtimeClassHashes.end() && found->first == classID ? found->second : Hash128();
}

// The second half decides only when the first halves are equal: (1, 9) comes before (2, 0), and
// (2, 0) before (2, 1).
bool BuildSettings::ScriptHashKeyLess(const Hash128& a, const Hash128& b)
{
    if (a.hashData.u64[0] != b.hashData.u64[0])
        return a.hashData.u64[0] < b.hashData.u64[0];
    return a.hashData.u64[1] < b.hashData.u64[1];
}

Hash128 BuildSettings::GetScriptHash(const Hash128& scriptID) const
{
    // The search must use the same order as the stored table, or it may miss keys that are
    // present.
    const auto found = std::lower_bound(
        scriptHashes.begin(), scriptHashes.end(), scriptID,
        [](const ScriptHashEntry& entry, const Hash128& key) { return ScriptHashKeyLess(entry.first, key); });
    return found != scriptHashes.end() && found->first == scriptID ? found->second : Hash128();
}

template<class TransferFunction>
void BuildSettings::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    // The calls below define the stored layout, so their order and names are part of the data
    // format.
    transfer.SetVersion(2);
    TransferSetting(transfer, scenes, "scenes");
    TransferSetting(transfer, preloadedPlugins, "preloadedPlugins");
    TransferSetting(transfer, hasShadows, "hasShadows");
    TransferSetting(transfer, hasSoftShadows, "hasSoftShadows");
    TransferSetting(transfer, hasLocalLightShadows, "hasLocalLightShadows");
    TransferSetting(transfer, enableDynamicBatching, "enableDynamicBatching");
    TransferSetting(transfer, isDebugBuild, "isDebugBuild");
    TransferSetting(transfer, usesOnMouseEvents, "usesOnMouseEvents");
    TransferSetting(transfer, hasClusterRendering, "hasClusterRendering");
    // The bools before this need not add up to an aligned length, so the position is aligned
    // before the string.
    transfer.Align();
    TransferSetting(transfer, m_Version, "m_Version");
    // Maps in the data, held as sorted arrays: the stored order is the lookup order.
    TransferSettingWithTypeString(transfer, runtimeClassHashes, "runtimeClassHashes", "map");
    TransferSettingWithTypeString(transfer, scriptHashes, "scriptHashes", "map");
    TransferSetting(transfer, m_GraphicsAPIs, "m_GraphicsAPIs");
}

BuildSettings& GetBuildSettings()
{
    return *GetBuildSettingsPtr();
}

BuildSettings* GetBuildSettingsPtr()
{
    Object* manager = GetManagerFromContext(kBuildSettings);
    // The class is checked before the cast, so an entry of another class gives null like a missing
    // one.
    return manager != nullptr && manager->IsDerivedFrom<BuildSettings>() ? static_cast<BuildSettings*>(manager)
                                                                           : nullptr;
}
