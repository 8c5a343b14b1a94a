#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "Runtime/BaseClasses/GameManager.h"
#include "Runtime/Utilities/Hash128.h"
#include "Runtime/Utilities/dynamic_array.h"

// The build the player runs: its scenes in build order, the capabilities it
// was made with, the engine version that wrote the data, the layout hashes of
// the classes and scripts compiled in, and the graphics interfaces it may
// use. Loaded with the global managers; read-only afterwards.
class BuildSettings : public GlobalGameManager
{
    REGISTER_DERIVED_CLASS(BuildSettings, GlobalGameManager, 141)
    DECLARE_OBJECT_SERIALIZE()
public:
    typedef std::pair<int32_t, Hash128> ClassHashEntry;
    typedef std::pair<Hash128, Hash128> ScriptHashEntry;

    // Graphics device types of m_GraphicsAPIs.
    enum { kGraphicsAPIOpenGLES2 = 8, kGraphicsAPIOpenGLES3 = 11, kGraphicsAPIMetal = 16 };

    BuildSettings(MemLabelId label, ObjectCreationMode mode);

    // Keeps at least one (empty) scene path and recomputes the numeric version.
    void OnAfterLoad(int mode) override;

    // The scene's file name without folder and extension; empty out of range.
    std::string GetSceneName(int index) const;
    int GetSceneCount() const { return static_cast<int>(scenes.size()); }
    // The stored layout hash, or the all-zero hash when the table has none.
    Hash128 GetRuntimeClassHash(int32_t classID) const;
    Hash128 GetScriptHash(const Hash128& scriptID) const;
    // VersionStringToNumber of m_Version.
    uint32_t GetNumericVersion() const { return m_NumericVersion; }
    const std::string& GetVersion() const { return m_Version; }
    void SetVersion(const std::string& version);

    // Script identities in table order: the first 8 bytes as an unsigned
    // 64-bit number (native order), then the next 8 bytes.
    static bool ScriptHashKeyLess(const Hash128& a, const Hash128& b);

    std::vector<std::string> scenes;
    std::vector<std::string> preloadedPlugins;
    bool hasShadows = true;
    bool hasSoftShadows = true;
    bool hasLocalLightShadows = true;
    bool enableDynamicBatching = true;
    bool isDebugBuild = true;
    bool usesOnMouseEvents = true;
    bool hasClusterRendering = false;
    // Ascending by key; lookups rely on the stored order.
    std::vector<ClassHashEntry> runtimeClassHashes;
    std::vector<ScriptHashEntry> scriptHashes;
    dynamic_array<int32_t> m_GraphicsAPIs;

private:
    std::string m_Version;
    uint32_t m_NumericVersion;
};

// The manager context's entry 10: GetBuildSettings for callers that run after
// start-up loaded it, GetBuildSettingsPtr (null when none) for the others.
BuildSettings& GetBuildSettings();
BuildSettings* GetBuildSettingsPtr();
