/*
 * Turns the stored names of a script asset into a managed class and keeps one counted reference to
 * that class's method cache. Loading has two steps: the threaded one resolves at once on the main
 * thread and otherwise sets a flag, and the later one resolves when that flag or its mode asks for
 * it. Both go through ResolveClass and RebuildCache, which swap the held cache, and
 * CleanupBeforeDelete gives it back. Scripts made in memory join the same path through Init and
 * OnAfterLoad.
 */
#include "Runtime/Mono/MonoScript.h"

#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Files/PathNameUtility.h"
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Mono/MonoScriptCache.h"
#include "Runtime/Mono/ScriptingAPI.h"
#include "Runtime/Serialize/FoundationTransfers.h"
#include "Runtime/Serialize/TransferFunctions.h"
#include "Runtime/Threads/Thread.h"

IMPLEMENT_REGISTER_CLASS(MonoScript, nullptr, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(MonoScript)

namespace
{
constexpr TransferMetaFlags kScriptFieldFlags = 0x10;

// The assembly of a script stored before assemblies had file names.
void RewriteAssemblyIdentifier(const std::string& identifier, std::string& assemblyName, std::string& nameSpace)
{
    // The two fixed identifiers replace the namespace as well. Any other one leaves it as read:
    // "CSharp" gives "Assembly - CSharp.dll" and the stored namespace stays.
    if (identifier == "Orvex Engine Special")
    {
        assemblyName = "OrvexEngine.dll";
        nameSpace = "OrvexEngine";
    }
    else if (identifier == "Orvex Editor Special")
    {
        assemblyName = "OrvexEditor.dll";
        nameSpace = "OrvexEditor";
    }
    else
        assemblyName = "Assembly - " + identifier + ".dll";
}
}

MonoScript::MonoScript(MemLabelId label, ObjectCreationMode mode) : TextAsset(label, mode)
{
}

MonoScript::~MonoScript() = default;

template<class TransferFunction>
void MonoScript::Transfer(TransferFunction& transfer)
{
    // TextAsset's text and path are not part of a script's form.
    NamedObject::Transfer(transfer);
    transfer.SetVersion(4);
    transfer.Transfer(m_ExecutionOrder, "m_ExecutionOrder", kScriptFieldFlags);
    transfer.Transfer(m_PropertiesHash, "m_PropertiesHash", kScriptFieldFlags);
    transfer.Transfer(m_ClassName, "m_ClassName", kScriptFieldFlags);
    transfer.Transfer(m_Namespace, "m_Namespace", kScriptFieldFlags);
    transfer.Transfer(m_AssemblyName, "m_AssemblyName", kScriptFieldFlags);
    transfer.Transfer(m_IsEditorScript, "m_IsEditorScript", kHideInEditorMask);
    if (transfer.IsVersionSmallerOrEqual(1))
    {
        std::string identifier;
        transfer.Transfer(identifier, "m_AssemblyIdentifier");
        // Runs after the name fields so that its result replaces them. Without the check, data
        // lacking the identifier would overwrite the assembly name with "Assembly - .dll".
        if (transfer.DidReadLastProperty())
            RewriteAssemblyIdentifier(identifier, m_AssemblyName, m_Namespace);
    }
}

void MonoScript::CleanupBeforeDelete()
{
    Super::CleanupBeforeDelete();
    // The destructor releases nothing, so the counted reference has to be given up here.
    ReleaseScriptCache(m_ScriptCache);
    m_ScriptCache = nullptr;
}

void MonoScript::OnAfterLoad(int mode)
{
    Super::OnAfterLoad(mode);
    // Copied and cleared first, so a postponed resolution is honoured once, even under mode 2, and
    // a later load goes by its mode alone.
    const bool deferred = m_ResolveOnAfterLoad;
    m_ResolveOnAfterLoad = false;
    if ((mode & 2) == 0 || deferred)
        ResolveClass();
}

void MonoScript::OnAfterLoadThreaded()
{
    Super::OnAfterLoadThreaded();
    if (Thread::CurrentThreadIsMainThread())
        ResolveClass();
    else
        m_ResolveOnAfterLoad = true;
}

ScriptingClassPtr MonoScript::GetClass() const
{
    return m_ScriptCache != nullptr ? m_ScriptCache->klass : nullptr;
}

int MonoScript::GetScriptType() const
{
    // A missing class still gets a cache, of kind kScriptKindMissing; -1 therefore means that no
    // class has been resolved yet, not that the look-up failed.
    return m_ScriptCache != nullptr ? m_ScriptCache->scriptType : kScriptKindNotInitialized;
}

std::string MonoScript::GetScriptFullClassName() const
{
    return m_Namespace.empty() ? m_ClassName : m_Namespace + "." + m_ClassName;
}

void MonoScript::Init(const std::string& scriptText, const std::string& className, const std::string& nameSpace,
                      const std::string& assemblyName, bool editorScript)
{
    SetScriptText(scriptText);
    m_ClassName = className;
    m_Namespace = nameSpace;
    m_AssemblyName = assemblyName;
    m_IsEditorScript = editorScript;
    m_PropertiesHash.Reset();
    if (MonoManager* manager = GetMonoManager())
        manager->RegisterScript(*this);
}

void MonoScript::InitFromClass(ScriptingClassPtr klass)
{
    // The runtime's image names carry their extension already.
    std::string assembly = klass != nullptr ? ScriptingClassGetAssemblyName(klass) : "";
    // "Game.dll" stays as it is, while "Game" becomes "Game.dll".
    if (GetPathNameExtension(assembly) != "dll")
        assembly = AppendPathNameExtension(assembly, "dll");
    Init(std::string(), ScriptingClassGetName(klass), ScriptingClassGetNamespace(klass), assembly, false);
}

void MonoScript::ResolveClass()
{
    RebuildCache(FindScriptingClass(m_AssemblyName.c_str(), m_Namespace.c_str(), m_ClassName.c_str()));
}

void MonoScript::RebuildCache(ScriptingClassPtr klass)
{
    ReleaseScriptCache(m_ScriptCache);
    // Cleared before the next call because building a cache can log script errors, and logging may
    // run managed code; until the new cache is there, this script answers as not initialized
    // instead of pointing to a released one.
    m_ScriptCache = nullptr;
    m_ScriptCache = AcquireScriptCache(klass, this);
}

MonoScript* CreateMonoScriptForClass(ScriptingClassPtr klass)
{
    Object* object = Object::Produce(MonoScript::kClassID, 0, kMemBaseObject, kCreateDefault);
    if (object == nullptr)
        return nullptr;
    MonoScript* script = static_cast<MonoScript*>(object);
    script->Reset();
    script->InitFromClass(klass);
    // Mode 4 has bit 1 clear, so this call resolves the class.
    script->OnAfterLoad(4);
    return script;
}
