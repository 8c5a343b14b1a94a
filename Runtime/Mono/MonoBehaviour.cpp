/*
 * Ties an engine behaviour to an instance of its script's class and calls that instance for
 * loading, frames, rendering, GUI, audio and destruction. Setting or reading a script leads to a
 * rebuild, which acquires the script cache, takes the method table from it and binds a new or
 * given instance. The life-cycle methods then look their script methods up in that table by index.
 * Script code may destroy the behaviour during a call, so the instance is fetched first and tested
 * for life before members are used again. Flags set before the call keep Awake and Start from
 * running twice.
 */
#include "Runtime/Mono/MonoBehaviour.h"

#include <atomic>
#include <type_traits>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/BaseClasses/DelayedCallManager.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/InstanceIDMap.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/BaseClasses/MessageIdentifiers.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Lighting/CameraRegistry.h"
#include "Runtime/IMGUI/GUIManager.h"
#include "Runtime/IMGUI/GUIState.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Mono/MonoBehaviourMessages.h"
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Mono/MonoScript.h"
#include "Runtime/Mono/MonoBehaviourPropertyBinding.h"
#include "Runtime/Mono/ScriptDataTransfer.h"
#include "Runtime/Mono/ScriptingExceptions.h"
#include "Runtime/Mono/ScriptingInvocation.h"
#include "Runtime/Mono/ScriptingObjects.h"
#include "Runtime/Player/ModuleInterfaceRegistry.h"
#include "Runtime/Serialize/ConvertingReadTransfer.h"
#include "Runtime/Serialize/PersistentManager.h"
#include "Runtime/Serialize/TransferFunctions.h"

namespace
{
void InitializeMonoBehaviourClass()
{
    RegisterAllMessagesHandler(MonoBehaviour::kClassID, &DeliverMessage, &CanHandleMessage);
    // Renames are keyed by type name. A converting read of script fields passes the script class's
    // own name (TransferScriptData), so this entry serves behaviours whose script class is
    // GUISkin.
    RegisterRenamedField("GUISkin", "customStyles", "m_CustomStyles");
    RegisterRenamedField("MonoBehaviour", "m_EditorClassIdentifier", "m_ScriptingClassIdentifier");
    InitializeMonoBehaviourPropertyBinding();
}


// The class a script asset stands for. A script read on the loading thread
// is resolved by its OnAfterLoad later; until then its names find the class
// (the class tables are fixed once the script manager loaded).
ScriptingClassPtr ClassOfScript(const MonoScript& script)
{
    if (script.GetScriptCache() != nullptr)
        return script.GetClass();
    // A script that exists but was not read yet has no class name. The null answer is what makes
    // SetScriptWhileReading postpone the instance.
    if (script.GetScriptClassName().empty())
        return nullptr;
    return FindScriptingClass(script.GetAssemblyName().c_str(), script.GetNameSpace().c_str(),
                              script.GetScriptClassName().c_str());
}

// A reference may name an object of another type; that gives null here instead of a wrong cast,
// and callers treat it like a missing script.
MonoScript* AsScript(Object* object)
{
    return object != nullptr && object->IsDerivedFrom<MonoScript>() ? static_cast<MonoScript*>(object) : nullptr;
}

void LogMissingScript(InstanceID behaviourID)
{
    if (IsWorldPlaying())
        LogMessage("The referenced script on this Behaviour is missing!", 0, "", 1715, kLogModeWarning, behaviourID);
}

// The exact class ID is what makes the static cast valid. AddToManager and RemoveFromManager both
// find the camera this way, so an image filter is taken off the same kind of component it was put
// on.
Camera* ExactCameraOf(const MonoBehaviour& behaviour)
{
    GameObject* gameObject = behaviour.GetGameObjectPtr();
    return gameObject != nullptr ? static_cast<Camera*>(gameObject->FindComponentWithExactClassID(Camera::kClassID))
                                 : nullptr;
}

DelayedCallManager* DelayedCallsOfBehaviours()
{
    return static_cast<DelayedCallManager*>(GetManagerFromContext(kDelayedCallManager));
}
}

IMPLEMENT_REGISTER_CLASS(MonoBehaviour, &InitializeMonoBehaviourClass, nullptr, &CleanupMonoBehaviourPropertyBinding)
IMPLEMENT_OBJECT_SERIALIZE(MonoBehaviour)

MonoBehaviour::MonoBehaviour(MemLabelId label, ObjectCreationMode mode)
    : Behaviour(label, mode), m_UpdateNode(this), m_FixedUpdateNode(this), m_LateUpdateNode(this), m_GUINode(this),
      m_RenderObjectNode(this)
{
}

MonoBehaviour::~MonoBehaviour()
{
    // The label must match the one GetGUIState allocates with. Deleting is fine when no GUI state
    // was ever made, as the pointer is null then.
    ORVEX_DELETE(m_GUIState, kMemBaseObject);
    m_GUIState = nullptr;
    // Records still listed lose their owner rather than point at it.
    while (!m_Coroutines.empty())
    {
        m_Coroutines.front().behaviour = nullptr;
        m_Coroutines.front().RemoveFromList();
    }
}

namespace
{
// The table is held by pointer and not copied, so whoever sets it must keep it alive while
// transfers run. The release store pairs with the acquire load: a thread that sees the pointer
// also sees the table's contents.
std::atomic<const ScriptDataTransferFunctions*> g_ScriptDataTransfer{nullptr};

// The serializer's member of the backend, or null.
template<class TransferFunction>
auto ScriptDataTransferOf(const ScriptDataTransferFunctions& functions)
{
    // The choice is made at compile time, so each branch may return a different function type. A
    // serializer not named here falls through to the pptrVisit member.
    if constexpr (std::is_same_v<TransferFunction, StreamReadTransfer>)
        return functions.streamRead;
    else if constexpr (std::is_same_v<TransferFunction, SwappedStreamReadTransfer>)
        return functions.swappedStreamRead;
    else if constexpr (std::is_same_v<TransferFunction, StreamWriteTransfer>)
        return functions.streamWrite;
    else if constexpr (std::is_same_v<TransferFunction, ConvertingReadTransfer>)
        return functions.convertingRead;
    else if constexpr (std::is_same_v<TransferFunction, TypeTreeTransfer>)
        return functions.typeTree;
    else
        return functions.pptrVisit;
}
}

void SetScriptDataTransferFunctions(const ScriptDataTransferFunctions* functions)
{
    g_ScriptDataTransfer.store(functions, std::memory_order_release);
}

// Null until a table is set. TransferScriptData then leaves the script's fields out, while the
// behaviour's own fields are still transferred.
const ScriptDataTransferFunctions* GetScriptDataTransferFunctions()
{
    return g_ScriptDataTransfer.load(std::memory_order_acquire);
}

template<class TransferFunction>
void MonoBehaviour::TransferScriptData(TransferFunction& transfer)
{
    // Fields waiting for the read again after their script's are passed over
    // whole, so that the short read is no layout mismatch.
    if constexpr (std::is_same_v<TransferFunction, StreamReadTransfer> ||
                  std::is_same_v<TransferFunction, SwappedStreamReadTransfer>)
        if (m_AwaitsScriptRead)
        {
            CachedReader& reader = transfer.GetCachedReader();
            reader.Skip(reader.GetRemainingBytes());
            return;
        }
    // The script's fields take part only with an instance of its class.
    ScriptingObjectPtr instance = GetInstance();
    // Both can be missing after a failed or postponed instance. The fields are then neither read
    // nor written, since their layout comes from the class.
    ScriptingClassPtr klass = GetClass();
    if (instance == nullptr || klass == nullptr)
        return;
    if constexpr (std::is_same_v<TransferFunction, ConvertingReadTransfer>)
        // Older names registered for the script's class find its fields.
        transfer.OverrideTypeNameForRenames(ScriptingClassGetName(klass));
    const ScriptDataTransferFunctions* functions = GetScriptDataTransferFunctions();
    if (functions == nullptr)
        return;
    auto member = ScriptDataTransferOf<TransferFunction>(*functions);
    if (member == nullptr)
        return;
    if constexpr (TransferFunction::IsReading())
    {
        // A field naming an object of the file not read yet (stored later in
        // it) finds nothing now: the batch reads this behaviour again once it
        // has read everything it reaches, before any of it is integrated.
        const int unresolved = UnresolvedTransferReferencesOfThisThread();
        // The count is compared before and after. If it stood at 3 and is 5 now, references met in
        // these fields were not found, and the behaviour is queued for another read. Outside a
        // serialized file there is no batch to wait for, so nothing is queued.
        member(transfer, instance, klass, m_ScriptCache);
        PersistentManager* manager = GetPersistentManagerPtr();
        if ((transfer.GetFlags() & kReadWriteFromSerializedFile) != 0 && manager != nullptr &&
            UnresolvedTransferReferencesOfThisThread() != unresolved)
            manager->ReadAgainAfterPendingReads(GetInstanceID());
    }
    else
        member(transfer, instance, klass, m_ScriptCache);
}

// The order is the script reference, then the name, then the script's fields. Reading and writing
// must keep the same order, because the stream serializers depend on position. The fields come
// last since a read needs the instance that the script reference leads to.
template<class TransferFunction>
void MonoBehaviour::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    if constexpr (TransferFunction::IsReading())
    {
        // Read into a local so that m_Script still holds the previous reference.
        // SetScriptWhileReading and SetScriptAndClass compare the two to decide whether the
        // instance must be rebuilt.
        PPtr<MonoScript> script;
        transfer.Transfer(script, "m_Script");
        transfer.Transfer(m_Name, "m_Name", kHideInEditorMask);
        // The instance of the script just read, of its class, receives the fields.
        SetScriptWhileReading(script.GetInstanceID(), (transfer.GetFlags() & kReadWriteFromSerializedFile) != 0);
    }
    else if constexpr (std::is_same_v<TransferFunction, PPtrVisitTransfer>)
    {
        // The visitor may rewrite this copy. Letting it write to m_Script directly would make
        // SetScript see an unchanged reference and keep the old instance. The fields visited
        // afterwards are those of the new one.
        PPtr<MonoScript> script = m_Script;
        transfer.Transfer(script, "m_Script");
        // A remap that changed the reference gives the behaviour that script.
        if (transfer.IsWritingBack() && script != m_Script)
            SetScript(script);
    }
    else
    {
        transfer.Transfer(m_Script, "m_Script");
        transfer.Transfer(m_Name, "m_Name", kHideInEditorMask);
    }
    TransferScriptData(transfer);
}

// ---- queries

MonoScript* MonoBehaviour::GetLoadedScript() const
{
    // Looks in the registry alone, under its lock, and loads nothing. A script that is not in
    // memory gives null, so each caller needs an answer without it: execution order 0, for
    // example, or a name taken from the class.
    if (m_Script.IsNull())
        return nullptr;
    LockObjectRegistry();
    Object* object = FindLoadedObject(m_Script.GetInstanceID());
    UnlockObjectRegistry();
    return AsScript(object);
}

// A state machine behaviour stored as an asset and not shared between animators serves as a
// pattern only. The life-cycle calls below pass over it, so its script gets no Awake, OnEnable or
// updates.
bool MonoBehaviour::IsTemplate() const
{
    return m_ScriptCache != nullptr && m_ScriptCache->isStateMachineBehaviour &&
           !m_ScriptCache->sharedBetweenAnimators && IsPersistent();
}

int MonoBehaviour::GetScriptExecutionOrder() const
{
    const MonoScript* script = GetLoadedScript();
    return script != nullptr ? script->GetExecutionOrder() : 0;
}

const char* MonoBehaviour::GetName() const
{
    // With a game object the name is the game object's, and SetName changes it there. m_Name
    // counts only for behaviours without one; a null name is stored as an empty string.
    if (const GameObject* gameObject = GetGameObjectPtr())
        return gameObject->GetName();
    return m_Name.c_str();
}

void MonoBehaviour::SetName(const char* name)
{
    if (GameObject* gameObject = GetGameObjectPtr())
        gameObject->SetName(name);
    else
        m_Name = name != nullptr ? name : "";
}

std::string MonoBehaviour::GetScriptClassName() const
{
    if (const MonoScript* script = GetLoadedScript())
        return script->GetScriptClassName();
    if (ScriptingClassPtr klass = GetClass())
        return ScriptingClassGetName(klass);
    return std::string();
}

std::string MonoBehaviour::GetScriptFullClassName() const
{
    if (const MonoScript* script = GetLoadedScript())
        return script->GetScriptFullClassName();
    ScriptingClassPtr klass = GetClass();
    if (klass == nullptr)
        return std::string();
    // A class Door in namespace Game gives "Game.Door"; with an empty namespace the result is
    // "Door", without a leading dot.
    const std::string nameSpace = ScriptingClassGetNamespace(klass);
    return nameSpace.empty() ? std::string(ScriptingClassGetName(klass))
                             : nameSpace + "." + ScriptingClassGetName(klass);
}

uint32_t MonoBehaviour::GetSupportedMessages()
{
    if (GetInstance() == nullptr)
        return 0;
    // Message methods follow the fixed entries in the method table: message index 0 is entry
    // kScriptMethodFixedCount, index 1 the one after it. A negative index belongs to no entry and
    // must not be added, as it would land among the fixed ones.
    const auto has = [this](const MessageIdentifier& message) {
        return message.m_Index >= 0 && GetMethod(kScriptMethodFixedCount + message.m_Index) != nullptr;
    };
    uint32_t mask = 0;
    if (has(kMessageOnCollisionStay))
        mask |= kHasCollisionStay;
    // Several messages share one bit. A script with OnCollisionExit alone still gets
    // kHasCollisionEnterExit, so the mask says that a group is wanted, not which of its methods
    // exist.
    if (has(kMessageOnCollisionEnter) || has(kMessageOnCollisionExit))
        mask |= kHasCollisionEnterExit;
    if (has(kMessageOnWillRenderObject))
        mask |= kHasOnWillRenderObject;
    if (has(kMessageOnAnimatorMove))
        mask |= kHasOnAnimatorMove;
    if (has(kMessageOnAnimatorIK))
        mask |= kHasOnAnimatorIK;
    if (has(kMessageOnCollisionEnter2D) || has(kMessageOnCollisionExit2D) || has(kMessageOnCollisionStay2D))
        mask |= kHasCollision2D;
    if (has(kMessageOnTriggerStay))
        mask |= kHasTriggerStay;
    return mask;
}

// ---- script calls

bool MonoBehaviour::CallMethodEntry(int index, ScriptingObjectPtr instance)
{
    // False means either that the script has no such method or that it threw. A caller that must
    // tell the two apart looks the method up first, as CallAwake does.
    ScriptingMethodPtr method = GetMethod(index);
    if (method == nullptr)
        return false;
    ScriptingInvocationNoArgs call(method);
    call.SetObject(instance);
    call.SetObjectInstanceID(GetInstanceID());
    call.Invoke();
    return !call.HasException();
}

bool MonoBehaviour::CallMethodEntryWhenActive(int index, ScriptingObjectPtr instance)
{
    if (!IsActive())
        return false;
    return CallMethodEntry(index, instance);
}

void MonoBehaviour::CallAwake()
{
    // Set before the script runs, so that an activation or load caused by Awake itself does not
    // call it a second time. It is set even when the script has no Awake, because OnDisable and
    // OnDestroy later depend on it.
    m_DidAwake = true;
    ScriptingObjectPtr instance = GetInstance();
    if (GetMethod(kScriptMethodAwake) == nullptr)
        return;
    const bool succeeded = CallMethodEntry(kScriptMethodAwake, instance);
    // An Awake that threw disables the behaviour. If it also destroyed the object, nothing may be
    // set on it any more, hence the test for life.
    if (!succeeded && IsScriptInstanceAlive(instance))
        SetEnabled(false);
}

void MonoBehaviour::CallStart()
{
    if (m_DidStart)
        return;
    // Start can be reached from the delayed call, the first update, a render callback or the GUI,
    // whichever comes first; the flag turns the others into no-ops. Setting it early also stops a
    // Start that causes one of these from being entered again.
    m_DidStart = true;
    ScriptingObjectPtr instance = GetInstance();
    if (instance == nullptr)
        return;
    // Main runs ahead of Start and may destroy the behaviour, which would leave the method table
    // unusable for the second lookup. Either method may be a coroutine, so returning from here
    // does not mean that it has finished.
    if (ScriptingMethodPtr main = GetMethod(kScriptMethodCoroutineMain))
    {
        CallMethodOrStartCoroutine(*this, main, nullptr);
        if (!IsScriptInstanceAlive(instance))
            return;
    }
    if (ScriptingMethodPtr start = GetMethod(kScriptMethodCoroutineStart))
        CallMethodOrStartCoroutine(*this, start, nullptr);
}

// Called by the delayed call manager with the object AddToManager queued. The instance may have
// been lost since then, so it is tested again.
void MonoBehaviour::DelayedStart(Object* behaviour, void*)
{
    MonoBehaviour& self = static_cast<MonoBehaviour&>(*behaviour);
    if (self.GetInstance() != nullptr && !self.IsTemplate())
        self.CallStart();
}

// Serves whichever per-frame method the index names. If a frame reaches the behaviour before its
// delayed Start, Start runs here first, so no update comes before it. Activity is tested after
// that, because Start may have switched the object off.
void MonoBehaviour::CallUpdateMethod(int index)
{
    ScriptingObjectPtr instance = GetInstance();
    if (instance == nullptr || IsTemplate())
        return;
    if (!m_DidStart)
    {
        CallStart();
        if (!IsScriptInstanceAlive(instance))
            return;
    }
    CallMethodEntryWhenActive(index, instance);
}

void MonoBehaviour::CallOnRenderObject()
{
    ScriptingObjectPtr instance = GetInstance();
    if (instance == nullptr || IsTemplate())
        return;
    CallStart();
    if (IsScriptInstanceAlive(instance))
        CallMethodEntryWhenActive(kScriptMethodRenderObject, instance);
}

// Static so that the camera can keep it as a plain function pointer beside the object.
// RemoveFromManager must pass the same pair to undo the registration. It is registered only when
// the script has the filter method, so the method is not tested for null here.
void MonoBehaviour::RenderImageFilter(Object* behaviour, Object* source, Object* destination)
{
    MonoBehaviour& self = static_cast<MonoBehaviour&>(*behaviour);
    ScriptingObjectPtr instance = self.GetInstance();
    if (instance == nullptr || self.IsTemplate())
        return;
    self.CallStart();
    if (!IsScriptInstanceAlive(instance))
        return;
    ScriptingInvocation call(self.GetMethod(kScriptMethodRenderImageFilter));
    call.SetObject(instance);
    call.SetObjectInstanceID(self.GetInstanceID());
    call.AddObject(GetScriptingWrapper(source));
    call.AddObject(GetScriptingWrapper(destination));
    call.Invoke();
}

// The answer is whether the behaviour is still alive, not whether anything was called: true also
// covers having nothing to do. Ordinary components are left out, as RemoveFromManager gives them
// their OnDisable.
bool MonoBehaviour::CallOnDisableForUnload()
{
    ScriptingObjectPtr instance = GetInstance();
    if (GetLoadedScript() == nullptr || instance == nullptr)
        return true;
    const int kind = GetScriptKind();
    const bool scriptable = kind == kScriptKindScriptableObject || kind == 2;
    const bool stateMachine = m_ScriptCache != nullptr && m_ScriptCache->isStateMachineBehaviour && !IsTemplate();
    if (!scriptable && !stateMachine)
        return true;
    return CallOnDisableEntries(instance);
}

bool MonoBehaviour::CallOnDisableEntries(ScriptingObjectPtr instance)
{
    // The script's own OnDisable comes first, then the internal one. The first may destroy the
    // object, and the second must not run on a dead instance.
    CallMethodEntry(kScriptMethodOnDisable, instance);
    if (!IsScriptInstanceAlive(instance))
        return false;
    CallMethodEntry(kScriptMethodOnDisableInternal, instance);
    return IsScriptInstanceAlive(instance);
}

// ---- life cycle

void MonoBehaviour::OnAfterLoad(int mode)
{
    if (GameObject* gameObject = GetGameObjectPtr())
        gameObject->RefreshSupportedMessages();
    // Set by SetScriptWhileReading when the script's class was not known during the read. The
    // script can be resolved by now, so the instance is made before anything below asks for it.
    if (m_MakeInstanceOnAfterLoad)
    {
        m_MakeInstanceOnAfterLoad = false;
        const MonoScript* script = m_Script.Dereference();
        RebuildInstance(script != nullptr ? ClassOfScript(*script) : nullptr, nullptr);
    }
    ScriptingObjectPtr instance = GetInstance();
    if (instance != nullptr)
    {
        const bool isTemplate = IsTemplate();
        if ((mode & 16) != 0 && !isTemplate && IsActive())
        {
            CallMethodEntryWhenActive(kScriptMethodDidApplyAnimationProperties, instance);
            if (!IsScriptInstanceAlive(instance))
                return;
        }
        // Otherwise the base class adds it to the managers, which calls Awake.
        if (isTemplate || !GetEnabled() || !IsActive())
        {
            // For a disabled component on an active object this is true and enableNow false, so it
            // gets Awake without OnEnable. An ordinary behaviour on an inactive object gets
            // neither and wakes when it is added to the managers.
            const bool awakeNow = !m_DidAwake && !isTemplate && IsActive();
            bool enableNow = false;
            if (!m_DidAwake && m_ScriptCache != nullptr)
            {
                const int kind = m_ScriptCache->scriptType;
                if (!m_ScriptCache->isStateMachineBehaviour)
                    enableNow = kind == kScriptKindScriptableObject || kind == 2;
                else
                    enableNow = m_ScriptCache->sharedBetweenAnimators || !IsPersistent();
            }
            if (awakeNow || enableNow)
            {
                CallAwake();
                if (!IsScriptInstanceAlive(instance))
                    return;
                if (enableNow)
                {
                    CallMethodEntry(kScriptMethodOnEnable, instance);
                    if (!IsScriptInstanceAlive(instance))
                        return;
                }
            }
        }
    }
    Super::OnAfterLoad(mode);
}

void MonoBehaviour::AddToManager()
{
    ScriptingObjectPtr instance = GetInstance();
    if (instance == nullptr || IsTemplate())
        return;
    // Queued by reference and with null arguments. RemoveFromManager cancels with the same
    // function and arguments, so the two calls must be changed together.
    if (HasStartOrMain())
        if (DelayedCallManager* delayed = DelayedCallsOfBehaviours())
            delayed->CallDelayed(&MonoBehaviour::DelayedStart, PPtr<Object>(this), nullptr, nullptr,
                                 DelayedCallManager::kRunFixedFrameRate | DelayedCallManager::kRunDynamicFrameRate |
                                     DelayedCallManager::kRunStartupFrame,
                                 -10.0f, 0.0f);
    // Taken once for the three update lists, so that the script keeps the same place relative to
    // others in each. Lists are joined only for methods the script has, which spares the others a
    // call per frame.
    const int order = GetScriptExecutionOrder();
    if (GetMethod(kScriptMethodUpdate) != nullptr)
        GetBehaviourManager().AddBehaviour(m_UpdateNode, order);
    if (GetMethod(kScriptMethodFixedUpdate) != nullptr)
        GetFixedBehaviourManager().AddBehaviour(m_FixedUpdateNode, order);
    if (GetMethod(kScriptMethodLateUpdate) != nullptr)
        GetLateBehaviourManager().AddBehaviour(m_LateUpdateNode, order);
    if (GetMethod(kScriptMethodRenderObject) != nullptr)
        if (CameraRegistry* registry = GetCameraRegistry())
            registry->AddRenderObjectBehaviour(m_RenderObjectNode);
    if (GetMethod(kScriptMethodGUI) != nullptr)
        if (GUIManager* gui = GetGUIManagerPtr())
            gui->AddGUIBehaviour(m_GUINode);

    // The lists were joined before this point, so a removal caused by Awake can unlink them again.
    // Awake may also disable the behaviour without destroying it; being alive is therefore not
    // enough, and OnEnable is called only while it is still added.
    if (!m_DidAwake)
    {
        CallAwake();
        if (!IsScriptInstanceAlive(instance) || !IsAddedToManager())
            return;
    }
    CallMethodEntryWhenActive(kScriptMethodOnEnable, instance);
    if (!IsScriptInstanceAlive(instance) || !IsAddedToManager())
        return;

    // Comes after OnEnable, so a script that disables itself there never reaches the camera. Two
    // attributes on the method choose the filter's toLDR and opaque settings; if the attribute
    // classes are unknown, both are false.
    if (ScriptingMethodPtr renderImage = GetMethod(kScriptMethodRenderImageFilter))
        if (Camera* camera = ExactCameraOf(*this))
        {
            const WellKnownScriptingClasses* known = GetWellKnownScriptingClasses();
            const bool toLDR = known != nullptr && known->imageEffectTransformsToLDR != nullptr &&
                               ScriptingMethodHasAttribute(renderImage, known->imageEffectTransformsToLDR);
            const bool opaque = known != nullptr && known->imageEffectOpaque != nullptr &&
                                ScriptingMethodHasAttribute(renderImage, known->imageEffectOpaque);
            camera->AddImageFilter(this, &MonoBehaviour::RenderImageFilter, toLDR, opaque);
        }
    SetAudioFilterBypass(false);
}

void MonoBehaviour::RemoveFromManager()
{
    // Leaving the lists comes before any script code, so OnDisable runs on a behaviour that no
    // list will call again. The nodes are unlinked whether or not the script has the matching
    // method.
    m_UpdateNode.Unlink();
    m_FixedUpdateNode.Unlink();
    m_LateUpdateNode.Unlink();
    m_GUINode.RemoveFromList();
    m_RenderObjectNode.RemoveFromList();

    ScriptingObjectPtr instance = GetInstance();
    if (instance != nullptr && GetMethod(kScriptMethodRenderImageFilter) != nullptr)
        if (Camera* camera = ExactCameraOf(*this))
            camera->RemoveImageFilter(this, &MonoBehaviour::RenderImageFilter);
    if (instance == nullptr || IsTemplate())
        return;
    // OnDisable is owed only to a script that had its Awake. A false answer means that the
    // instance is gone, and no member may be used after it.
    if (m_DidAwake && !CallOnDisableEntries(instance))
        return;
    if (HasStartOrMain())
        if (DelayedCallManager* delayed = DelayedCallsOfBehaviours())
            delayed->CancelCallDelayed(PPtr<Object>(this), &MonoBehaviour::DelayedStart, nullptr, nullptr);
    SetAudioFilterBypass(true);
}

void MonoBehaviour::WillDestroyComponent()
{
    // OnDestroy may itself ask for the destruction of the same object. The flag ends that second
    // request with an error rather than running the script's farewell calls again.
    if (m_IsDestroying)
    {
        LogMessage("DestroyImmediate should not be called on the same game object when destroying a MonoBehaviour", 0,
                   "", 249, kLogModeError, GetInstanceID());
        return;
    }
    m_IsDestroying = true;
    ScriptingObjectPtr instance = GetInstance();
    if (instance == nullptr || !m_DidAwake)
        return;
    // These kinds get OnDisable here, just before OnDestroy; components get theirs from
    // RemoveFromManager. A script that never had Awake gets neither call from this method.
    const int kind = GetScriptKind();
    if ((kind == kScriptKindScriptableObject || kind == 2) && !CallOnDisableEntries(instance))
        return;
    CallMethodEntry(kScriptMethodOnDestroy, instance);
}

void MonoBehaviour::Deactivate(int kind)
{
    // Coroutines end with deactivation. RemoveFromManager does not touch them, so leaving the
    // managers does not by itself stop a running coroutine.
    StopAllCoroutines(*this);
    Super::Deactivate(kind);
}

void MonoBehaviour::CleanupBeforeDelete()
{
    // Calls still scheduled for the coroutines would otherwise wait for an
    // ID that a later load may give to another object.
    StopAllCoroutines(*this);
    // The nodes are members of this object; one still linked at deletion would leave its list
    // pointing into freed memory.
    m_UpdateNode.Unlink();
    m_FixedUpdateNode.Unlink();
    m_LateUpdateNode.Unlink();
    m_GUINode.RemoveFromList();
    m_RenderObjectNode.RemoveFromList();
    if (IAudio* audio = GetIAudio())
        audio->DestroyCustomFilter(m_AudioCustomFilter);
    m_AudioCustomFilter = nullptr;
    // The table points into the script cache's storage, so it is dropped before the cache is
    // released. ReleaseInstance keeps the same order.
    m_Methods = nullptr;
    m_MethodCount = 0;
    ReleaseScriptCache(m_ScriptCache);
    m_ScriptCache = nullptr;
    Super::CleanupBeforeDelete();
}

void MonoBehaviour::ResetFromContext()
{
    // The script's Reset is called only outside play.
    if (!IsWorldPlaying())
        CallMethodByName(*this, "Reset");
}

void MonoBehaviour::ResetAndInitialize()
{
    // The native defaults come first, so the script's Reset can override them, and the load step
    // then sees the final values.
    Reset();
    ResetFromContext();
    OnAfterLoad(4);
}

// True means that the current event was used up, by this script or before it. False also covers a
// missing instance, method or GUI state, and an exception that nobody handled.
bool MonoBehaviour::DoGUI(int layoutFlag, int skinMode)
{
    ScriptingObjectPtr instance = GetInstance();
    ScriptingMethodPtr onGUI = GetMethod(kScriptMethodGUI);
    GUIState* gui = GetGUIStatePtr();
    if (instance == nullptr || onGUI == nullptr || gui == nullptr)
        return false;
    CallStart();
    if (!IsScriptInstanceAlive(instance))
        return false;
    GUIState& state = *gui;
    // OnGUI may destroy this behaviour. The ID and the GUI state are therefore kept in locals, and
    // no member is used after the script's call below; code added there must do the same.
    const InstanceID id = GetInstanceID();
    GUIClip::Begin(state.clip, *state.currentEvent);
    state.BeginOnGUI(&GetGUIState());
    const WellKnownScriptingClasses* known = GetWellKnownScriptingClasses();
    if (known != nullptr && known->guiUtility_BeginGUI != nullptr)
    {
        ScriptingInvocation begin(known->guiUtility_BeginGUI);
        begin.AddInt(skinMode);
        begin.AddInt(id);
        begin.AddInt(layoutFlag);
        begin.Invoke();
    }
    ScriptingInvocationNoArgs call(onGUI);
    call.SetObject(instance);
    call.SetObjectInstanceID(id);
    // Logging is held back because an exception can be a normal way out of a GUI pass.
    // EndGUIFromException decides: when it answers true the pass just ends, otherwise the
    // exception is logged here.
    call.SetLogException(false);
    call.Invoke();
    if (ScriptingObjectPtr exception = call.GetException())
    {
        ScriptingInvocation end("OrvexEngine.dll", "OrvexEngine", "GUIUtility", "EndGUIFromException");
        end.AddObject(exception);
        const bool handled = end.InvokeBool();
        // Whatever the failed code pushed is dropped; the next pass begins anew.
        GUIClip::Reset(state.clip);
        state.EndOnGUI();
        if (!handled)
        {
            LogScriptingException(exception, id);
            return false;
        }
    }
    else
    {
        if (known != nullptr && known->guiUtility_EndGUI != nullptr)
        {
            ScriptingInvocation end(known->guiUtility_EndGUI);
            end.AddInt(layoutFlag);
            end.Invoke();
        }
        state.EndOnGUI();
        GUIClip::End(state.clip, *state.currentEvent);
    }
    return state.currentEvent->type == InputEvent::kUsed;
}

ObjectGUIState& MonoBehaviour::GetGUIState()
{
    // Made at the first GUI pass, so behaviours without OnGUI carry no state. The destructor owns
    // and frees it.
    if (m_GUIState == nullptr)
        m_GUIState = ORVEX_NEW(ObjectGUIState, kMemBaseObject)();
    return *m_GUIState;
}

// ---- audio filter

FMOD::DSP* MonoBehaviour::GetOrCreateAudioFilterDSP()
{
    IAudio* audio = GetIAudio();
    if (audio == nullptr)
        return nullptr;
    // Creation needs an audio filter method and an active object. Once the filter exists neither
    // is asked again, so its DSP can still be reached while the object is being switched off.
    if (m_AudioCustomFilter == nullptr)
    {
        if (GetMethod(kScriptMethodAudioFilterRead) == nullptr || !IsActive())
            return nullptr;
        m_AudioCustomFilter = audio->CreateCustomFilter(this);
        if (m_AudioCustomFilter == nullptr)
            return nullptr;
    }
    return audio->GetOrCreateCustomFilterDSP(m_AudioCustomFilter);
}

FMOD::DSP* MonoBehaviour::GetAudioFilterDSP() const
{
    IAudio* audio = GetIAudio();
    return audio != nullptr && m_AudioCustomFilter != nullptr ? audio->GetCustomFilterDSP(m_AudioCustomFilter)
                                                              : nullptr;
}

void MonoBehaviour::SetAudioFilterBypass(bool bypass)
{
    // Goes through the creating getter, so the first enable also makes the filter. A script
    // without a filter method gets null and nothing happens. A DSP can only come from the audio
    // module, so the module needs no second test.
    if (FMOD::DSP* dsp = GetOrCreateAudioFilterDSP())
        GetIAudio()->SetDSPBypass(dsp, bypass);
}

// ---- the script

void MonoBehaviour::SetScript(const PPtr<MonoScript>& script, ScriptingObjectPtr existingInstance)
{
    const MonoScript* asset = script.Dereference();
    SetScriptAndClass(script, asset != nullptr ? asset->GetClass() : nullptr, existingInstance);
}

void MonoBehaviour::SetScriptAndClass(const PPtr<MonoScript>& script, ScriptingClassPtr klass,
                                      ScriptingObjectPtr existingInstance)
{
    // Setting the script already held keeps the current instance, and existingInstance is not
    // bound. Callers that need a new instance for the same script must call RebuildInstance, as
    // SetScriptWhileReading does.
    if (script == m_Script)
    {
        if (GetClass() == nullptr)
            LogMissingScript(GetInstanceID());
        return;
    }
    m_Script = script;
    RebuildInstance(klass, existingInstance);
}

void MonoBehaviour::SetScriptWhileReading(InstanceID scriptID, bool readingFile)
{
    // A file's reader never loads what it refers to (it only produces it);
    // the script may be read later in the same batch.
    MonoScript* script = AsScript(InstanceIDToObjectForRead(scriptID, readingFile));
    ScriptingClassPtr klass = script != nullptr ? ClassOfScript(*script) : nullptr;
    // Cleared on each read, so that fields skipped the first time are taken in the second.
    m_AwaitsScriptRead = false;
    if (script != nullptr && klass == nullptr)
    {
        // Its class, and with it the fields' layout, comes with the script's
        // read: the batch reads this behaviour again after it.
        PersistentManager* manager = GetPersistentManagerPtr();
        if (readingFile && manager != nullptr && manager->IsLoadingObjectUnread(scriptID))
        {
            m_Script = PPtr<MonoScript>(scriptID);
            m_MakeInstanceOnAfterLoad = true;
            m_AwaitsScriptRead = true;
            manager->ReadAgainAfterPendingReads(GetInstanceID());
            return;
        }
        // The class is unknown but no further read is due: the reference is noted and OnAfterLoad
        // makes the instance. If the script is the one already held, the call goes on to
        // SetScriptAndClass, which reports it as missing when there is no class.
        if (scriptID != m_Script.GetInstanceID())
        {
            m_Script = PPtr<MonoScript>(scriptID);
            m_MakeInstanceOnAfterLoad = true;
            return;
        }
    }
    // The first read already stored this reference, so SetScriptAndClass would see no change and
    // make nothing. A script 40 read after its behaviour shows the path: read one stores 40 and
    // skips the fields, read two finds the class and builds the instance here.
    if (klass != nullptr && m_MakeInstanceOnAfterLoad && scriptID == m_Script.GetInstanceID())
    {
        // Read again once its script was: the instance its fields go into.
        m_MakeInstanceOnAfterLoad = false;
        RebuildInstance(klass, nullptr);
        return;
    }
    SetScriptAndClass(PPtr<MonoScript>(scriptID), klass, nullptr);
}

void MonoBehaviour::SetClass(ScriptingClassPtr klass, ScriptingObjectPtr existingInstance)
{
    if (klass == nullptr)
    {
        LogMissingScript(GetInstanceID());
        return;
    }
    MonoManager* manager = GetMonoManager();
    // A script asset for the class is preferred, since the behaviour can then be saved with a
    // reference to it. The class alone is used when there is none. The errors below do not end the
    // call; CreateScriptInstance still judges the class by its cache.
    if (MonoScript* script = manager != nullptr ? manager->FindScriptForClass(klass) : nullptr)
    {
        const int kind = script->GetScriptType();
        const bool usable = kind == kScriptKindBehaviour || kind == kScriptKindScriptableObject || kind == 2;
        if (usable && script->GetClass() != nullptr)
        {
            SetScript(PPtr<MonoScript>(script), existingInstance);
            return;
        }
        if (!usable)
            LogMessageFormat(kLogModeError, "", 1657, 0,
                             "Instance of %s couldn't be created. The the script class needs to derive from "
                             "ScriptableObject.",
                             ScriptingClassGetName(klass));
        else
            LogMessageFormat(kLogModeError, "", 1663, 0,
                             "Instance of %s couldn't be created. All script needs to successfully compile first!",
                             ScriptingClassGetName(klass));
    }
    // A script already named wins over the class (CreateScriptInstance).
    if (const MonoScript* current = m_Script.Dereference())
        klass = current->GetClass();
    RebuildInstance(klass, existingInstance);
}

void MonoBehaviour::CopyScriptFrom(const MonoBehaviour& other)
{
    // A behaviour made from a bare class has no script to refer to, so its class is handed over
    // instead. The fields are not copied here.
    if (other.m_Script.Dereference() != nullptr)
        SetScript(other.m_Script);
    else
        SetClass(other.GetClass());
}

void MonoBehaviour::RebuildInstance(ScriptingClassPtr klass, ScriptingObjectPtr existingInstance)
{
    // The old instance must get its OnDisable and leave the lists before its method table is
    // replaced, since membership depends on which methods the script has.
    if (IsAddedToManager())
    {
        ScriptingObjectPtr old = GetInstance();
        RemoveFromManager();
        if (old != nullptr && !IsScriptInstanceAlive(old))
            return;
    }
    ScriptingObjectPtr made = CreateScriptInstance(klass, existingInstance);
    // Null is let through: the behaviour then stays without an instance, and AddToManager returns
    // at once. A made but dead instance means that its constructor destroyed the behaviour, so no
    // member may be touched.
    if (made != nullptr && !IsScriptInstanceAlive(made))
        return;
    if (IsAddedToManager())
        AddToManager();
}

void MonoBehaviour::ReleaseInstance()
{
    if (GetInstance() != nullptr)
        SetCachedScriptingObject(nullptr);
    m_Methods = nullptr;
    m_MethodCount = 0;
    ReleaseScriptCache(m_ScriptCache);
    m_ScriptCache = nullptr;
}

ScriptingObjectPtr MonoBehaviour::CreateScriptInstance(ScriptingClassPtr klass, ScriptingObjectPtr existingInstance)
{
    // The old instance and its cache go first, so a failure further down leaves the behaviour
    // empty rather than tied to the previous class.
    ReleaseInstance();
    m_ScriptCache = AcquireScriptCache(klass, this);
    const int kind = m_ScriptCache->scriptType;
    // The cache is kept although no instance is made, so the class can still be asked for. The
    // method table stays empty, and lookups find nothing to call.
    if (kind != kScriptKindBehaviour && kind != kScriptKindScriptableObject && kind != 2)
    {
        if (IsWorldPlaying())
            LogMessage(GetScriptKindMessage(kind, GetScriptFullClassName().c_str()).c_str(), 0, "", 1562,
                       kLogModeWarning, GetInstanceID());
        return nullptr;
    }
    m_Methods = m_ScriptCache->methods.data();
    m_MethodCount = static_cast<uint32_t>(m_ScriptCache->methods.size());
    // A given instance is only bound; no constructor is run on it here.
    if (existingInstance != nullptr)
        return BindWrapperToObject(existingInstance, this);

    ScriptingObjectPtr instance = nullptr;
    try
    {
        instance = ScriptingObjectNew(m_ScriptCache->klass);
    }
    catch (const ScriptingException&)
    {
        instance = nullptr;
    }
    if (instance == nullptr)
    {
        if (IsWorldPlaying())
            LogMessageFormat(kLogModeWarning, "", 1586, GetInstanceID(),
                             "The script behaviour '%s' could not be instantiated!", GetScriptFullClassName().c_str());
        return nullptr;
    }
    // Binding comes before the constructor, so that script code in it already reaches the native
    // object. If binding answers with another wrapper, that one is used and the new object's
    // constructor is not run.
    ScriptingObjectPtr bound = BindWrapperToObject(instance, this);
    if (bound != instance)
        return bound;
    ScriptingObjectPtr exception = nullptr;
    ScriptingObjectRunConstructor(instance, &exception);
    // A constructor that throws is logged and the instance is kept. The ID is asked of the
    // wrapper, not of this object, which the constructor may have destroyed.
    if (exception != nullptr)
        LogScriptingException(exception, ScriptingObjectGetInstanceID(instance));
    return instance;
}

// ---- class queries of the object model

namespace
{
// The answer of a managed attribute helper for the class's type object; null
// without the helper.
ScriptingObjectPtr AskAttributeHelper(ScriptingMethodPtr helper, ScriptingClassPtr klass)
{
    if (klass == nullptr || helper == nullptr)
        return nullptr;
    ScriptingInvocation call(helper);
    call.AddObject(ScriptingClassGetTypeObject(klass));
    return call.Invoke();
}
}

// The managed helper answers with a type object, which is turned back into a class here. Null if
// the table of well-known classes does not exist.
ScriptingClassPtr GetDisallowMultipleScriptClass(ScriptingClassPtr klass)
{
    const WellKnownScriptingClasses* known = GetWellKnownScriptingClasses();
    return known != nullptr ? ScriptingClassFromType(AskAttributeHelper(
                                  known->attributeHelperEngine_GetParentTypeDisallowingMultipleInclusion, klass))
                            : nullptr;
}

ScriptingArrayPtr CallGetRequiredComponents(ScriptingClassPtr klass)
{
    const WellKnownScriptingClasses* known = GetWellKnownScriptingClasses();
    return known != nullptr ? AskAttributeHelper(known->attributeHelperEngine_GetRequiredComponents, klass)
                            : nullptr;
}

// Appends to out without clearing it, so results of several classes can be gathered in one array.
// Types that match no scripting class are left out, and duplicates are kept.
void GetRequiredScriptClasses(ScriptingClassPtr klass, dynamic_array<ScriptingClassPtr>& out)
{
    ScriptingArrayPtr types = CallGetRequiredComponents(klass);
    for (uint32_t i = 0; i < ScriptingArrayLength(types); ++i)
        if (ScriptingClassPtr required = ScriptingClassFromType(ScriptingArrayGetRef(types, i)))
            out.push_back(required);
}
