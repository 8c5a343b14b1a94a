#pragma once
#include <cstdint>
#include <string>

#include "Runtime/BaseClasses/Behaviour.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Mono/Coroutine.h"
#include "Runtime/Mono/MonoScriptCache.h"
#include "Runtime/Mono/ScriptingAPI.h"
#include "Runtime/Utilities/LinkedList.h"
#include "Runtime/Utilities/dynamic_array.h"

class AudioCustomFilter;
namespace FMOD
{
class DSP;
}
class MonoScript;
class ObjectGUIState;

// The component that carries one managed script object: an ordinary
// behaviour that names its script asset (m_Script), holds the shared method
// cache of the script's class, makes the managed instance and calls its
// methods at the moments of its life: Awake, OnEnable, Main and Start, the
// per-frame calls, OnGUI, OnRenderObject, OnRenderImage, OnDisable and
// OnDestroy. Without a game object the same class carries scriptable
// objects, which get Awake and OnEnable at load.
//
// The managed instance is the object's cached scripting object. After each
// call into script code the caller checks that the instance still points
// back to the behaviour: script code that destroyed the behaviour, or gave
// it another instance, cleared that, and the rest of the operation is
// skipped. A template (a persistent state-machine behaviour asset that is
// not shared between animators) receives no script calls. Main thread,
// except that the readers set the script on the loading thread.
class MonoBehaviour : public Behaviour
{
    REGISTER_DERIVED_CLASS(MonoBehaviour, Behaviour, 114)
    DECLARE_OBJECT_SERIALIZE()
public:
    typedef ListNode<MonoBehaviour> Node;

    MonoBehaviour(MemLabelId label, ObjectCreationMode mode);
    ~MonoBehaviour() override;

    void CleanupBeforeDelete() override;
    void OnAfterLoad(int mode) override;
    // Outside play mode the script's Reset; nothing in play mode.
    void ResetFromContext() override;
    // The game object's name when attached, else the behaviour's own.
    const char* GetName() const override;
    void SetName(const char* name) override;
    // Its stored layout follows its script class.
    bool HasPerObjectTypeTree() const override { return true; }
    uint32_t GetSupportedMessages() override;
    void WillDestroyComponent() override;
    // Stops all coroutines first.
    void Deactivate(int kind) override;
    void Update() override { CallUpdateMethod(kScriptMethodUpdate); }
    void FixedUpdate() override { CallUpdateMethod(kScriptMethodFixedUpdate); }
    void LateUpdate() override { CallUpdateMethod(kScriptMethodLateUpdate); }
    void AddToManager() override;
    void RemoveFromManager() override;
    // One GUI pass of one event (the GUI manager's call): OnGUI inside
    // GUIUtility.BeginGUI(skinMode, ID, layoutFlag) and EndGUI(layoutFlag);
    // true when the event was used.
    virtual bool DoGUI(int layoutFlag, int skinMode);

    // ---- the script and its instance
    const PPtr<MonoScript>& GetScript() const { return m_Script; }
    // The script asset when it is in memory and is one (never loads it).
    MonoScript* GetLoadedScript() const;
    ScriptingClassPtr GetClass() const { return m_ScriptCache != nullptr ? m_ScriptCache->klass : nullptr; }
    // The cache's script kind, -1 without a cache.
    int GetScriptKind() const { return m_ScriptCache != nullptr ? m_ScriptCache->scriptType : kScriptKindNotInitialized; }
    MonoScriptCache* GetScriptCache() const { return m_ScriptCache; }
    ScriptingObjectPtr GetInstance() const { return GetCachedScriptingObject(); }
    // The method of entry index (ScriptMethodIndex, then the messages), null when none.
    ScriptingMethodPtr GetMethod(int index) const
    {
        return static_cast<unsigned>(index) < m_MethodCount ? m_Methods[index].method : nullptr;
    }
    // A persistent state-machine behaviour not shared between animators.
    bool IsTemplate() const;
    bool IsDestroying() const { return m_IsDestroying; }
    bool GetDidAwake() const { return m_DidAwake; }
    bool GetDidStart() const { return m_DidStart; }
    // The execution order of the script in memory; 0 without one.
    int GetScriptExecutionOrder() const;

    // A new script (its class from the asset); the behaviour leaves and joins
    // the managers around the change of instance. existingInstance, when
    // given, becomes the instance instead of a new one.
    void SetScript(const PPtr<MonoScript>& script, ScriptingObjectPtr existingInstance = nullptr);
    // A script class directly (components added by type, scriptable objects
    // made by type): through the class's registered script when it has one.
    void SetClass(ScriptingClassPtr klass, ScriptingObjectPtr existingInstance = nullptr);
    // The script of other (or its class when its script is not in memory).
    void CopyScriptFrom(const MonoBehaviour& other);
    // Reset, ResetFromContext and OnAfterLoad(4): a behaviour made from code.
    void ResetAndInitialize();

    // ---- calls the engine makes
    void CallOnRenderObject();
    // Before unused assets are deleted: OnDisable of scriptable objects and
    // of state-machine behaviours that are not templates. Whether the
    // instance is still alive afterwards.
    bool CallOnDisableForUnload();
    // The image filter a camera calls with its source and destination textures.
    static void RenderImageFilter(Object* behaviour, Object* source, Object* destination);

    // ---- names for messages
    // The class name: the script's when in memory, else the cache class's,
    // else empty.
    std::string GetScriptClassName() const;
    // Namespace.Class by the same rule.
    std::string GetScriptFullClassName() const;

    // ---- the GUI
    ObjectGUIState& GetGUIState();
    bool GetUseGUILayout() const { return m_UseGUILayout; }
    void SetUseGUILayout(bool use) { m_UseGUILayout = use; }

    // ---- the audio module's filter running OnAudioFilterRead
    FMOD::DSP* GetOrCreateAudioFilterDSP();
    FMOD::DSP* GetAudioFilterDSP() const;
    void SetAudioFilterBypass(bool bypass);

    List<Coroutine>& GetCoroutineList() { return m_Coroutines; }

private:
    // Entry index called on the instance, exception logged; false when the
    // entry is empty.
    bool CallMethodEntry(int index, ScriptingObjectPtr instance);
    // The same when the game object is active in the hierarchy.
    bool CallMethodEntryWhenActive(int index, ScriptingObjectPtr instance);
    // OnDisable, then OnDisableINTERNAL while alive; whether still alive.
    bool CallOnDisableEntries(ScriptingObjectPtr instance);
    void CallAwake();
    void CallStart();
    void CallUpdateMethod(int index);
    static void DelayedStart(Object* behaviour, void* userData);
    // Leaves and rejoins the managers around CreateScriptInstance.
    void RebuildInstance(ScriptingClassPtr klass, ScriptingObjectPtr existingInstance);
    // The new instance (null when none was made), bound to the behaviour.
    ScriptingObjectPtr CreateScriptInstance(ScriptingClassPtr klass, ScriptingObjectPtr existingInstance);
    void SetScriptAndClass(const PPtr<MonoScript>& script, ScriptingClassPtr klass,
                           ScriptingObjectPtr existingInstance);
    // The readers: the script just read, found without loading; its class
    // when known now. A script of the loading batch not read yet has the
    // behaviour read again once it is (the fields are skipped until then);
    // otherwise the instance is made by OnAfterLoad.
    void SetScriptWhileReading(InstanceID scriptID, bool readingFile);
    // The script's serialized fields through the script field serializer
    // (Runtime/Mono/ScriptDataTransfer.h), after the behaviour's own members.
    template<class TransferFunction>
    void TransferScriptData(TransferFunction& transfer);
    void ReleaseInstance();
    bool HasStartOrMain() const
    {
        return GetMethod(kScriptMethodCoroutineStart) != nullptr || GetMethod(kScriptMethodCoroutineMain) != nullptr;
    }

    // What each update-type call reads first, next to the base's members and
    // the update lists' nodes: one or two cache lines per behaviour.
    const ScriptMethodEntry* m_Methods = nullptr;
    uint32_t m_MethodCount = 0;
    bool m_DidAwake = false;
    bool m_DidStart = false;
    bool m_UseGUILayout = true;
    bool m_IsDestroying = false;
    MonoScriptCache* m_ScriptCache = nullptr;
    BehaviourListNode m_UpdateNode;
    BehaviourListNode m_FixedUpdateNode;
    BehaviourListNode m_LateUpdateNode;
    // Read before its class was known: OnAfterLoad makes the instance.
    bool m_MakeInstanceOnAfterLoad = false;
    // Read while its script, loading in the same batch, was not: the fields
    // wait for the read again that follows the script's.
    bool m_AwaitsScriptRead = false;
    PPtr<MonoScript> m_Script;
    std::string m_Name;
    List<Coroutine> m_Coroutines;
    Node m_GUINode;
    Node m_RenderObjectNode;
    ObjectGUIState* m_GUIState = nullptr;
    AudioCustomFilter* m_AudioCustomFilter = nullptr;
};

// The alive test after a call into script code: the instance still points
// back to its behaviour (it was neither destroyed nor replaced).
inline bool IsScriptInstanceAlive(ScriptingObjectPtr instance)
{
    return ScriptingObjectGetCachedPtr(instance) != nullptr;
}

// The class that allows one instance of itself per game object in klass's
// hierarchy (AttributeHelperEngine.GetParentTypeDisallowingMultipleInclusion),
// or null.
ScriptingClassPtr GetDisallowMultipleScriptClass(ScriptingClassPtr klass);
// The managed array AttributeHelperEngine.GetRequiredComponents answers for
// the class's type object; null when there is none.
ScriptingArrayPtr CallGetRequiredComponents(ScriptingClassPtr klass);
// Its classes in order.
void GetRequiredScriptClasses(ScriptingClassPtr klass, dynamic_array<ScriptingClassPtr>& out);
