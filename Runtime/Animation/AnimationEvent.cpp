/*
 * Delivers clip events to scripts. FireAnimationEvent copies the event, adds the player's records,
 * tells the observer and walks the owner's components, handing a script whose class has the named
 * method to CallOnScript. That picks the argument by the parameter's type and invokes the method,
 * going through MakeManagedEvent when the method asks for the whole event. The observer is one
 * global pointer, so setting another replaces it.
 */
#include "Runtime/Animation/AnimationEvent.h"

#include "Runtime/Animation/AnimationState.h"
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/Galvrin/StateMachineMessages.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/InstanceIDMap.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Mono/MonoBehaviour.h"
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Mono/ScriptingAPI.h"
#include "Runtime/Mono/ScriptingInvocation.h"
#include "Runtime/Mono/ScriptingObjects.h"
#include "Runtime/Mono/WellKnownScriptingClasses.h"
#include "Runtime/Serialize/TransferFunctions.h"

namespace
{
AnimationEventObserver g_Observer = nullptr;

// Copied as they stand into the managed event's records.
static_assert(sizeof(AnimatorStateInfo) == 28 && sizeof(AnimatorClipInfo) == 8, "the managed records' layouts");

// The texts of a failed call, with the method's and the script class's names.
const char kBadParameters[] =
    "Failed to call AnimationEvent %s of class %s.\nThe function must have either 0 or 1 parameters and the "
    "parameter can only be: string, float, int, enum, Object and AnimationEvent.";

// Writes straight into the managed object's memory at the field's offset, so T must have exactly
// the size and layout of the managed field. A class without a field of that name is left as it is.
template<class T>
void SetField(ScriptingObjectPtr object, ScriptingClassPtr klass, const char* name, const T& value)
{
    if (ScriptingFieldPtr field = ScriptingClassGetField(klass, name))
        *reinterpret_cast<T*>(reinterpret_cast<char*>(object) + ScriptingFieldGetOffset(field)) = value;
}

// The managed event a method declared with an AnimationEvent gets: a copy of
// the record. The players' records come with their managed classes.
ScriptingObjectPtr MakeManagedEvent(const AnimationEvent& event, ScriptingClassPtr klass)
{
    ScriptingObjectPtr managed = ScriptingObjectNew(klass);
    // Without an object there is nothing to fill; the caller then passes null as the argument.
    if (managed == nullptr)
        return nullptr;
    SetField(managed, klass, "m_Time", event.time);
    // The template argument is spelled out so that the slot is written as a plain object
    // reference, whatever pointer type the string call returns.
    SetField<ScriptingObjectPtr>(managed, klass, "m_FunctionName",
                                 reinterpret_cast<ScriptingObjectPtr>(ScriptingStringNew(event.functionName.c_str())));
    SetField<ScriptingObjectPtr>(managed, klass, "m_StringParameter",
                                 reinterpret_cast<ScriptingObjectPtr>(ScriptingStringNew(event.data.c_str())));
    SetField(managed, klass, "m_ObjectReferenceParameter",
             GetScriptingWrapper(event.objectReferenceParameter.Dereference()));
    SetField(managed, klass, "m_FloatParameter", event.floatParameter);
    SetField(managed, klass, "m_IntParameter", event.intParameter);
    SetField(managed, klass, "m_MessageOptions", event.messageOptions);
    // Tells the managed side which player fired: 1 for a legacy state, 2 for an animator, 0 for
    // neither. The state is tested first, so it would win if both were set.
    const int32_t source = event.stateSender != nullptr ? 1 : event.animatorClipInfo != nullptr ? 2 : 0;
    SetField(managed, klass, "m_Source", source);
    if (event.stateSender != nullptr)
        SetField(managed, klass, "m_StateSender", event.stateSender->GetScriptingWrapper());
    if (event.animatorStateInfo != nullptr)
        SetField(managed, klass, "m_AnimatorStateInfo", *event.animatorStateInfo);
    if (event.animatorClipInfo != nullptr)
    {
        // The clip is looked up again: an earlier handler may have destroyed it.
        AnimatorClipInfo info = *event.animatorClipInfo;
        // The ID is cleared in the local copy, not in the animator's record, which later scripts
        // still read. The weight is kept.
        if (PPtr<Object>(info.m_ClipInstanceID).Dereference() == nullptr)
            info.m_ClipInstanceID = 0;
        SetField(managed, klass, "m_AnimatorClipInfo", info);
    }
    return managed;
}

// Calls the event's method on one script, with the argument its one
// parameter asks for; a parameter the event cannot fill is an error.
void CallOnScript(MonoBehaviour& behaviour, ScriptingMethodPtr method, const AnimationEvent& event)
{
    ScriptingObjectPtr instance = behaviour.GetInstance();
    ScriptingInvocation call(method);
    call.SetObject(instance);
    call.SetObjectInstanceID(behaviour.GetInstanceID());
    // With no parameter the method is called without an argument; with two or more, fits is false
    // from the start and the type tests are skipped.
    const int count = ScriptingMethodGetParamCount(method);
    bool fits = count <= 1;
    if (count == 1)
    {
        ScriptingTypePtr parameter = ScriptingMethodGetParamType(method, 0);
        const int kind = ScriptingTypeGetKind(parameter);
        ScriptingClassPtr parameterClass = ScriptingTypeGetClass(parameter);
        const WellKnownScriptingClasses* known = GetWellKnownScriptingClasses();
        // The first match decides. Plain kinds come first, then the event class itself, then
        // classes derived from the engine's object, and enumerations last, which take intParameter
        // just as an int does. The known classes are checked for null before use, so a missing one
        // moves on to the next test.
        if (kind == mrt::kTypeR4)
            call.AddFloat(event.floatParameter);
        else if (kind == mrt::kTypeI4)
            call.AddInt(event.intParameter);
        else if (kind == mrt::kTypeString)
            call.AddString(event.data);
        else if (known != nullptr && known->animationEvent != nullptr && parameterClass == known->animationEvent)
            call.AddObject(MakeManagedEvent(event, parameterClass));
        else if (kind == mrt::kTypeClass && known != nullptr && known->engineObject != nullptr &&
                 ScriptingClassIsSubclassOf(parameterClass, known->engineObject))
            call.AddObject(GetScriptingWrapper(event.objectReferenceParameter.Dereference()));
        else if (parameterClass != nullptr && ScriptingClassIsEnum(parameterClass))
            call.AddInt(event.intParameter);
        else
            fits = false;
    }
    // A misfit is logged against the behaviour and ends this call alone; FireAnimationEvent goes
    // on to the next script.
    if (!fits)
    {
        LogMessageFormat(kLogModeError, "", __LINE__, behaviour.GetInstanceID(), kBadParameters,
                         ScriptingMethodGetName(method), behaviour.GetScriptClassName().c_str());
        return;
    }
    // A handler may destroy objects, but only later: the players walk their
    // states and events around the call.
    const bool disallowed = IsImmediateDestroyDisallowed();
    // The earlier setting is saved and put back rather than cleared, so that an event fired from
    // inside another handler does not lift the outer call's ban when it returns.
    SetDisallowImmediateDestroy(true);
    ScriptingObjectPtr exception = nullptr;
    call.InvokeChecked(&exception);  // an exception is logged for the behaviour
    SetDisallowImmediateDestroy(disallowed);
}
}

void SetAnimationEventObserver(AnimationEventObserver observer)
{
    g_Observer = observer;
}

void FireAnimationEvent(const AnimationEvent& event, Component& owner, AnimationState* stateSender,
                        const AnimatorStateInfo* stateInfo, const AnimatorClipInfo* clipInfo)
{
    // A copy: a handler may change the clip's list of events meanwhile.
    AnimationEvent fired = event;
    fired.stateSender = stateSender;
    fired.animatorStateInfo = stateInfo;
    fired.animatorClipInfo = clipInfo;
    // The observer gets the copy with the player's fields already filled in. It runs before the
    // game object is fetched, so a deactivation it makes is seen by the check below and no script
    // is called.
    if (g_Observer != nullptr)
        g_Observer(fired, owner);
    GameObject* gameObject = owner.GetGameObjectPtr();
    if (gameObject == nullptr || !gameObject->IsActive())
        return;
    // By index and looked up again after every call: a handler may add or
    // remove components.
    const InstanceID ownerID = owner.GetInstanceID();
    for (int i = 0; i < gameObject->GetComponentCount(); ++i)
    {
        if (!IsDerivedFrom(gameObject->GetComponentClassIDAtIndex(i), MonoBehaviour::kClassID))
            continue;
        MonoBehaviour& behaviour = static_cast<MonoBehaviour&>(gameObject->GetComponentAtIndex(i));
        ScriptingClassPtr klass = behaviour.GetClass();
        // A script whose class or managed instance is absent has nothing to call and is passed
        // over without a message.
        if (klass == nullptr || behaviour.GetInstance() == nullptr)
            continue;
        // The lookup goes by name; CallOnScript judges the parameters afterwards, so a method of
        // the wrong shape is reported instead of being silently missed.
        ScriptingMethodPtr method = ScriptingClassFindMethod(klass, fired.functionName.c_str(), -1, 0);
        if (method == nullptr)
            continue;
        CallOnScript(behaviour, method, fired);
        // The ID was taken before the loop because the owner reference may no longer be valid
        // here. Once the owner is gone, its game object is not touched again.
        if (FindLoadedObject(ownerID) == nullptr)
            return;
    }
}

template<class TransferFunction>
void AnimationEvent::Transfer(TransferFunction& transfer)
{
    // The order of these calls is the stored layout, for reading and writing alike. The aligns
    // matter because a text can end off a 4-byte boundary: a 5-byte name after its 4-byte length
    // ends at 9 and is padded to 12.
    transfer.Transfer(time, "time");
    transfer.Transfer(functionName, "functionName");
    transfer.Align();
    transfer.Transfer(data, "data");
    transfer.Align();
    transfer.Transfer(objectReferenceParameter, "objectReferenceParameter");
    transfer.Transfer(floatParameter, "floatParameter");
    transfer.Transfer(intParameter, "intParameter");
    transfer.Transfer(messageOptions, "messageOptions");
}

INSTANTIATE_TEMPLATE_TRANSFER(AnimationEvent)
