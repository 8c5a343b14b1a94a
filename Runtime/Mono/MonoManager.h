#pragma once
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Runtime/BaseClasses/GameManager.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Mono/WellKnownScriptingClasses.h"
#include "Runtime/Threads/Mutex.h"

class MonoScript;
struct MonoScriptCache;

// The engine's record of managed scripting: the script assemblies and script
// assets the build stored, the well-known classes, the two-way table between
// engine classes and their managed wrapper classes, and the registry of
// script method caches. All managed class look-ups by name go through here.
//
// Loaded from the main data with the other global managers; the manager
// loading puts it into the manager context (entry 5), where GetMonoManager
// finds it. OnAfterLoad opens the assemblies, resolves the well-known record,
// builds the class tables and installs the log's stack-trace pre-hook; from
// then on the tables are fixed and may be read from any attached thread. The
// script registry is the main thread's; the cache registry has its own lock.
class ScriptingManager : public GlobalGameManager
{
public:
    ScriptingManager(MemLabelId label, ObjectCreationMode mode);
    ~ScriptingManager() override;

    // Refills the class table and the managed-class index from the engine's
    // classes and the managed classes of the same name.
    virtual void RebuildManagedClassTable();
    // Scripts are never reloaded while the player runs.
    virtual bool IsReloadingScripts() const { return false; }

    const WellKnownScriptingClasses& GetCommonClasses() const { return m_CommonClasses; }

    // The look-ups below over this manager's images (the free functions
    // further down use the manager in the context).
    ScriptingClassPtr FindClass(const char* nameSpace, const char* className) const;
    ScriptingClassPtr FindClassLogged(const char* assemblyName, const char* nameSpace, const char* className) const;
    ScriptingMethodPtr FindMethod(const char* nameSpace, const char* className, const char* methodName) const;
    ScriptingMethodPtr FindMethodLogged(const char* assemblyName, const char* nameSpace, const char* className,
                                        const char* methodName) const;
    ScriptingClassPtr GetEngineClass(const char* name, int silent) const;
    // Null outside the array and where the assembly is missing.
    ScriptingImagePtr GetAssemblyImage(int index) const;
    int GetAssemblyIndex(ScriptingImagePtr image) const;
    size_t GetAssemblyCount() const { return m_AssemblyImages.size(); }
    // The table's entry; null for an ID outside the table.
    ScriptingClassPtr GetScriptingClassForClassID(int classID) const;
    // The engine class whose own managed class is exactly klass, or -1.
    int GetClassIDForScriptingClass(ScriptingClassPtr klass) const;
    size_t GetClassTableSize() const { return m_ClassIDToClass.size(); }

    // ---- script caches by key, under the registry's lock (a leaf: nothing
    // else is locked and no managed code runs while it is held)
    MonoScriptCache* FindScriptCache(int32_t key) const;
    // Binds the key to the cache unless it is bound to another non-null one.
    void RegisterScriptCache(MonoScriptCache* cache);
    // The cache bound to the key, when it is klass's, with one more reference.
    MonoScriptCache* RetainRegisteredScriptCache(int32_t key, ScriptingClassPtr klass);
    // For a newly built cache (count 1): the cache of the same class bound
    // meanwhile, with one more reference; else the built one, bound when the
    // key is free, with one more reference (the caller's).
    MonoScriptCache* RegisterOrRetainScriptCache(MonoScriptCache* built);
    // After a release of the cache that left references: when the key is
    // bound to this very cache and only the registry's reference is left
    // (count 1), the binding goes and that reference is released, freeing it.
    // False when the key is not bound to this cache (a colliding class's).
    bool DropScriptCache(const MonoScriptCache* released);

protected:
    // Script assets by instance ID, ascending (the registry's order).
    std::set<PPtr<MonoScript>> m_Scripts;
    // Parallel to the assembly names of MonoManager: null where a name is
    // empty or names no registered image.
    std::vector<ScriptingImagePtr> m_AssemblyImages;
    WellKnownScriptingClasses m_CommonClasses{};
    std::vector<ScriptingClassPtr> m_ClassIDToClass;
    std::map<int32_t, MonoScriptCache*> m_ScriptCaches;
    mutable Mutex m_ScriptCacheLock;
    // Sorted by the class handle's address; one pair per class.
    std::vector<std::pair<ScriptingClassPtr, int>> m_ClassToClassID;
};

class MonoManager : public ScriptingManager
{
    REGISTER_DERIVED_CLASS(MonoManager, ScriptingManager, 116)
    DECLARE_OBJECT_SERIALIZE()
public:
    MonoManager(MemLabelId label, ObjectCreationMode mode);
    ~MonoManager() override;

    void OnAfterLoad(int mode) override;

    // The build's assembly file names; entry 0 is the engine's own assembly.
    const std::vector<std::string>& GetAssemblyNames() const { return m_AssemblyNames; }
    // Before OnAfterLoad (a manager made in memory).
    void SetAssemblyNames(std::vector<std::string> names) { m_AssemblyNames = std::move(names); }
    // ---- the script registry (main thread)
    // A second insert of one script changes nothing.
    void RegisterScript(MonoScript& script);
    // The first registered script, by ascending instance ID, whose class name
    // (any namespace) is name / whose class is klass; IDs of scripts that no
    // longer exist are erased on the way. Null when none.
    MonoScript* FindScriptByClassName(const char* name);
    MonoScript* FindScriptForClass(ScriptingClassPtr klass);
    size_t GetRegisteredScriptCount() const { return m_Scripts.size(); }

private:
    template<class Predicate>
    MonoScript* FindRegisteredScript(Predicate matches);
    void OpenAssemblies();
    void FillCommonClasses();

    std::vector<std::string> m_AssemblyNames;
};

// The manager in the manager context, or null (also while the context holds
// a stand-in of class 116).
MonoManager* GetMonoManager();

// Puts the scripting classes (TextAsset, MonoScript, MonoManager,
// MonoBehaviour) in place of their placeholders; call before the engine's
// classes register.
void RegisterScriptingClasses();

// ---- class and method look-ups across the loaded assemblies

// The core library first, then each assembly image in the order of the
// manager's assembly names; the assembly name takes no part in the search.
// Only the core library without a manager. Null when none has it.
ScriptingClassPtr FindScriptingClass(const char* assemblyName, const char* nameSpace, const char* className);
// The same; a miss is logged as "Unable to find type [assembly]Ns.Class".
ScriptingClassPtr FindScriptingClassLogged(const char* assemblyName, const char* nameSpace, const char* className);
// The class's first method of that name (any parameter count, bases too).
ScriptingMethodPtr FindScriptingMethod(const char* assemblyName, const char* nameSpace, const char* className,
                                       const char* methodName);
// The same; a miss is logged as "Unable to find method M in [assembly]Ns.Class".
ScriptingMethodPtr FindScriptingMethodLogged(const char* assemblyName, const char* nameSpace, const char* className,
                                             const char* methodName);
// The class of that name in namespace OrvexEngine of assembly image 0 only.
// A miss is logged unless bit 0 of silent is set.
ScriptingClassPtr GetEngineScriptingClass(const char* name, int silent = 0);

// ---- engine classes and their managed classes

// The managed wrapper class of engine class classID (its own, or its nearest
// base's); null without a manager and for an ID outside the table.
ScriptingClassPtr GetScriptingClassForClassID(int classID);
// The engine class whose own managed class is exactly klass; -1 for script
// classes and without a manager.
int GetClassIDForScriptingClass(ScriptingClassPtr klass);
// A new managed object (constructor not run) of the managed class of classID
// or of its nearest base that has one; null when none has.
ScriptingObjectPtr CreateScriptingObjectForClassID(int classID);
