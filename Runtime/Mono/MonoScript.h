#pragma once
#include <cstdint>
#include <string>

#include "Runtime/Mono/ScriptingTypes.h"
#include "Runtime/Mono/TextAsset.h"
#include "Runtime/Utilities/Hash128.h"

struct MonoScriptCache;

// The asset naming one managed script class by its name, namespace and
// assembly file. After loading it resolves the class through the script
// manager and holds a reference to the class's shared method cache; script
// components find their class, kind and methods only through it. Its
// serialized form has none of TextAsset's fields.
class MonoScript : public TextAsset
{
    REGISTER_DERIVED_CLASS(MonoScript, TextAsset, 115)
    DECLARE_OBJECT_SERIALIZE()
public:
    MonoScript(MemLabelId label, ObjectCreationMode mode);
    ~MonoScript() override;

    void CleanupBeforeDelete() override;
    // Resolves the class unless bit 1 (value 2) of the mode is set, or the
    // read left it to this step (below).
    void OnAfterLoad(int mode) override;
    // Right after the read: resolves the class on the main thread; on the
    // loading thread the resolution waits for OnAfterLoad, since the cache
    // registry is the main thread's.
    void OnAfterLoadThreaded() override;
    bool ShouldIgnoreInGarbageDependencyTracking() override { return true; }
    const std::string& GetScriptClassName() const override { return m_ClassName; }

    // The cache's class; null without a cache or for a missing class.
    ScriptingClassPtr GetClass() const;
    // The cache's script kind (MonoScriptCache.h), -1 without a cache.
    int GetScriptType() const;
    // "Namespace.Class", or the class name in the global namespace.
    std::string GetScriptFullClassName() const;
    const std::string& GetNameSpace() const { return m_Namespace; }
    const std::string& GetAssemblyName() const { return m_AssemblyName; }
    bool IsEditorScript() const { return m_IsEditorScript; }
    int GetExecutionOrder() const { return m_ExecutionOrder; }
    void SetExecutionOrder(int order) { m_ExecutionOrder = order; }
    const Hash128& GetPropertiesHash() const { return m_PropertiesHash; }
    MonoScriptCache* GetScriptCache() const { return m_ScriptCache; }

    // Sets the text and names, clears the properties hash and registers the
    // script with the script manager.
    void Init(const std::string& scriptText, const std::string& className, const std::string& nameSpace,
              const std::string& assemblyName, bool editorScript);
    // Init from the class's name, namespace and assembly image.
    void InitFromClass(ScriptingClassPtr klass);
    // Looks the class up through the script manager (null when missing) and
    // rebuilds the cache for it.
    void ResolveClass();
    // Gives up the current cache and takes (with a reference) the one of klass.
    void RebuildCache(ScriptingClassPtr klass);

private:
    int32_t m_ExecutionOrder = 0;
    Hash128 m_PropertiesHash;
    MonoScriptCache* m_ScriptCache = nullptr;
    std::string m_ClassName;
    std::string m_Namespace;
    std::string m_AssemblyName;
    bool m_IsEditorScript = false;
    // Set by a read off the main thread: OnAfterLoad resolves whatever its mode.
    bool m_ResolveOnAfterLoad = false;
};

// A new script asset for a class that has none: produced with an instance ID,
// reset, initialised from the class and sent OnAfterLoad(4), which builds its
// cache. Main thread.
MonoScript* CreateMonoScriptForClass(ScriptingClassPtr klass);
