/*
 * Brings engine messages and calls by name into a behaviour's script methods. Messages use the
 * behaviour's method table and turn their native data into one managed argument, while calls by
 * name look the method up and fit a managed argument to its parameter. Both paths can end in a
 * coroutine when the method returned a result. Script code may destroy the behaviour during a
 * call, so the instance is tested before the behaviour is used for that.
 */
#include "Runtime/Mono/MonoBehaviourMessages.h"

#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/Dynamics/IPhysics.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Mono/Coroutine.h"
#include "Runtime/Mono/MonoBehaviour.h"
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Mono/ScriptingExceptions.h"
#include "Runtime/Mono/ScriptingInvocation.h"
#include "Runtime/Mono/ScriptingObjectHelpers.h"
#include "Runtime/Mono/ScriptingObjects.h"
#include "Runtime/Player/ModuleInterfaceRegistry.h"

namespace
{
// The cast goes through Object because the receiver is taken to be an Object pointer; casting
// straight to the derived class would skip any pointer adjustment between the two.
MonoBehaviour& BehaviourOf(void* receiver)
{
    return *static_cast<MonoBehaviour*>(static_cast<Object*>(receiver));
}


// Gives a class the same kind numbers that parameter types have, so that an argument can be
// compared with a parameter.
int KindOfClass(ScriptingClassPtr klass)
{
    return mrt::TypeGetKind(mrt::TypeRef{klass, 0});
}

// A numeric argument converted to the parameter's primitive kind; false
// when the engine does not convert between the two.
struct ConvertedNumber
{
    union
    {
        double asDouble;
        float asFloat;
        int32_t asInt;
    };
};

// Converts only between int, float and double. Equal kinds also answer false, so the caller must
// handle them first. An int 3 for a float parameter becomes 3.0f; a bool for an int parameter is
// refused and out is left unwritten.
bool ConvertNumber(int parameterKind, int argumentKind, const void* value, ConvertedNumber& out)
{
    switch (parameterKind)
    {
    case mrt::kTypeR8:
        if (argumentKind == mrt::kTypeR4)
            out.asDouble = static_cast<double>(*static_cast<const float*>(value));
        else if (argumentKind == mrt::kTypeI4)
            out.asDouble = static_cast<double>(*static_cast<const int32_t*>(value));
        else
            return false;
        return true;
    case mrt::kTypeR4:
        if (argumentKind == mrt::kTypeR8)
            out.asFloat = static_cast<float>(*static_cast<const double*>(value));
        else if (argumentKind == mrt::kTypeI4)
            out.asFloat = static_cast<float>(*static_cast<const int32_t*>(value));
        else
            return false;
        return true;
    case mrt::kTypeI4:
        // The cast drops the fraction toward zero: 2.9 gives 2 and -2.9 gives -2.
        if (argumentKind == mrt::kTypeR4)
            out.asInt = static_cast<int32_t>(*static_cast<const float*>(value));
        else if (argumentKind == mrt::kTypeR8)
            out.asInt = static_cast<int32_t>(*static_cast<const double*>(value));
        else
            return false;
        return true;
    default:
        return false;
    }
}
}

void DeliverMessage(void* receiver, int messageIndex, MessageData& data)
{
    MonoBehaviour& behaviour = BehaviourOf(receiver);
    ScriptingObjectPtr instance = behaviour.GetInstance();
    // The table holds the fixed script methods first and the messages after them, so message 3 is
    // entry kScriptMethodFixedCount + 3. An index past the table gives null, which ends the
    // delivery below.
    ScriptingMethodPtr method = behaviour.GetMethod(kScriptMethodFixedCount + messageIndex);
    if (instance == nullptr || method == nullptr || behaviour.IsTemplate())
        return;
    // A disabled behaviour still receives a message unless the message's options restrict it to
    // enabled ones.
    if (!behaviour.GetEnabled() &&
        (GetMessageHandler().MessageIDToMessageIdentifier(messageIndex).m_Options &
         MessageIdentifier::kSendToScriptsOnlyIfEnabled) != 0)
        return;

    const InstanceID id = behaviour.GetInstanceID();
    ScriptingInvocation call(method);
    call.SetObject(instance);
    call.SetObjectInstanceID(id);
    switch (data.m_Kind)
    {
    case MessageIdentifier::kNoParameter:
        break;
    case MessageIdentifier::kParameterInt:
        call.AddInt(data.GetData<int32_t>());
        break;
    // The bool travels as a 32-bit integer; a value such as 2 also arrives as true.
    case MessageIdentifier::kParameterBool:
        call.AddBoolean(data.GetData<int32_t>() != 0);
        break;
    case MessageIdentifier::kParameterFloat:
        call.AddFloat(data.GetData<float>());
        break;
    case MessageIdentifier::kParameterScriptObject:
    {
        ScriptingObjectPtr object = data.m_ScriptObject;
        // A null object fits a parameter of a class type and a method without parameters has
        // nothing to compare, so both skip the type test.
        if (object != nullptr && ScriptingMethodGetParamCount(method) > 0)
        {
            ScriptingClassPtr expected = ScriptingTypeGetClass(ScriptingMethodGetParamType(method, 0));
            if (expected != nullptr && !ScriptingClassIsSubclassOf(ScriptingObjectGetClass(object), expected))
            {
                LogMessageFormat(kLogModeError, "", 1234, id,
                                 "%s couldn't be called because the expected parameter %s doesn't match %s.",
                                 ScriptingMethodGetName(method), ScriptingClassGetName(expected),
                                 ScriptingClassGetName(ScriptingObjectGetClass(object)));
                // The method is not entered with an object of another class, since its code relies
                // on the declared parameter type.
                return;
            }
        }
        call.AddObject(object);
        break;
    }
    case MessageIdentifier::kParameterCollision:
    {
        // The managed collision is built here, after the method was found, so behaviours without a
        // handler do not cause one to be made. Without a physics module or a record the script
        // gets null.
        const CollisionRecord* report = data.GetData<const CollisionRecord*>();
        IPhysics* physics = GetIPhysics();
        call.AddObject(physics != nullptr && report != nullptr ? physics->CreateScriptingCollision(*report)
                                                               : nullptr);
        break;
    }
    case MessageIdentifier::kParameterCollision2D:
    {
        const Collision2DReport* report = data.GetData<const Collision2DReport*>();
        IPhysics2D* physics = GetIPhysics2D();
        call.AddObject(physics != nullptr && report != nullptr ? physics->CreateCollision2D(*report)
                                                               : nullptr);
        break;
    }
    // The remaining kinds carry a native Object pointer, which the script sees as its managed
    // wrapper.
    default:
        call.AddObject(GetScriptingWrapper(data.GetData<Object*>()));
        break;
    }
    // A method may leave the parameter out.
    call.AdjustArgumentCount();
    ScriptingObjectPtr result = call.Invoke();
    // The order matters: the behaviour reference is used again only once the managed instance
    // shows that the call left it alive.
    if (!call.HasException() && result != nullptr && IsScriptInstanceAlive(instance))
        StartCoroutineIfEnumerator(behaviour, method, result);
}

// Looks only at the instance and the method table. Whether the behaviour is enabled or a template
// is decided at delivery.
bool CanHandleMessage(void* receiver, int messageIndex, MessageData&)
{
    MonoBehaviour& behaviour = BehaviourOf(receiver);
    return behaviour.GetInstance() != nullptr &&
           behaviour.GetMethod(kScriptMethodFixedCount + messageIndex) != nullptr;
}

ScriptingMethodPtr FindMethodForSendMessage(MonoBehaviour& behaviour, const char* name)
{
    if (behaviour.GetInstance() == nullptr)
        return nullptr;
    return LookupScriptMethod(behaviour.GetClass(), name, kScriptLookupInstanceOnly);
}

// True means that a method without parameters was found and invoked; an exception thrown by it
// does not change the answer.
bool CallMethodByName(MonoBehaviour& behaviour, const char* name)
{
    ScriptingObjectPtr instance = behaviour.GetInstance();
    ScriptingMethodPtr method =
        instance != nullptr ? LookupScriptMethod(behaviour.GetClass(), name, kScriptLookupNoParameters) : nullptr;
    if (method == nullptr)
        return false;
    ScriptingInvocationNoArgs call(method);
    // A static method is called without a target object.
    if (ScriptingMethodIsInstance(method))
        call.SetObject(instance);
    call.SetObjectInstanceID(behaviour.GetInstanceID());
    call.Invoke();
    return true;
}

// Exceptions are handed to the caller instead of being logged here. A null result alone does not
// mean failure: a refused argument count also gives null, with an error logged and no exception
// set.
ScriptingObjectPtr CallMethodWithArgument(MonoBehaviour& behaviour, ScriptingMethodPtr method,
                                          ScriptingObjectPtr argument, ScriptingObjectPtr* exception)
{
    ScriptingObjectPtr local = nullptr;
    // One reference serves callers with and without an exception slot. It is cleared at once so
    // that the early returns report no exception.
    ScriptingObjectPtr& thrown = exception != nullptr ? *exception : local;
    thrown = nullptr;
    ScriptingObjectPtr instance = behaviour.GetInstance();
    const InstanceID id = behaviour.GetInstanceID();
    ScriptingInvocation call(method);
    call.SetObject(instance);
    call.SetObjectInstanceID(id);
    call.SetLogException(false);

    const int count = ScriptingMethodGetParamCount(method);
    // An argument given to a method without parameters is ignored.
    if (count <= 0)
        return call.InvokeChecked(&thrown);
    if (argument == nullptr)
    {
        LogMessageFormat(kLogModeError, "", 848, id,
                         "Failed to call function %s of class %s\nCalling function %s with no parameters but the "
                         "function requires %d.",
                         ScriptingMethodGetName(method), behaviour.GetScriptClassName().c_str(),
                         ScriptingMethodGetName(method), count);
        return nullptr;
    }
    if (count >= 2)
    {
        LogMessageFormat(kLogModeError, "", 854, id,
                         "Failed to call function %s of class %s\nCalling function %s with 1 parameter but the "
                         "function requires %d.",
                         ScriptingMethodGetName(method), behaviour.GetScriptClassName().c_str(),
                         ScriptingMethodGetName(method), count);
        return nullptr;
    }

    ScriptingTypePtr parameter = ScriptingMethodGetParamType(method, 0);
    const int parameterKind = ScriptingTypeGetKind(parameter);
    ScriptingClassPtr parameterClass = ScriptingTypeGetClass(parameter);
    ScriptingClassPtr argumentClass = ScriptingObjectGetClass(argument);
    const int argumentKind = KindOfClass(argumentClass);
    // Declared outside the branches because the call is given its address and is invoked further
    // down.
    ConvertedNumber converted;
    bool passed = true;
    // The range test covers the primitive kinds. For an int argument 5 and a float parameter the
    // kinds differ, ConvertNumber writes 5.0f, and the address of that value is passed.
    if (parameterKind >= mrt::kTypeBoolean && parameterKind <= mrt::kTypeR8)
    {
        if (argumentKind == parameterKind)
            call.AddStructData(mrt::Unbox(argument));
        else if (ConvertNumber(parameterKind, argumentKind, mrt::Unbox(argument), converted))
            call.AddStructData(&converted);
        else
            passed = false;
    }
    else if (parameterKind == mrt::kTypeString)
    {
        passed = argumentKind == mrt::kTypeString;
        if (passed)
            call.AddObject(argument);
    }
    else if (parameterKind == mrt::kTypeObject)
        call.AddObject(argument);
    else if (parameterKind == mrt::kTypeValueType)
    {
        // A struct must be of exactly the parameter's class, because its raw bytes are passed
        // without conversion.
        passed = argumentClass == parameterClass;
        if (passed)
            call.AddStructData(mrt::Unbox(argument));
    }
    else if (parameterKind == mrt::kTypeClass)
    {
        passed = ScriptingClassIsSubclassOf(argumentClass, parameterClass);
        if (passed)
            call.AddObject(argument);
    }
    else
        passed = false;

    if (passed)
        return call.InvokeChecked(&thrown);
    // Managed code makes the call it can bind.
    const WellKnownScriptingClasses* known = GetWellKnownScriptingClasses();
    // Reached when the argument did not fit directly, for example a long for an int parameter. The
    // instance, the method's name and the argument go to the managed helper as ordinary arguments,
    // and its exception comes back in the same slot.
    ScriptingInvocation invokeMember(known != nullptr ? known->setupCoroutine_InvokeMember : nullptr);
    invokeMember.SetObjectInstanceID(id);
    invokeMember.SetLogException(false);
    invokeMember.AddObject(instance);
    invokeMember.AddString(ScriptingMethodGetName(method));
    invokeMember.AddObject(argument);
    return invokeMember.InvokeChecked(&thrown);
}

// Returns null when the method threw, returned nothing or ended the life of its instance;
// otherwise the result decides whether a coroutine starts.
Coroutine* CallMethodOrStartCoroutine(MonoBehaviour& behaviour, ScriptingMethodPtr method, ScriptingObjectPtr argument)
{
    ScriptingObjectPtr instance = behaviour.GetInstance();
    // Read before the call, because the exception is logged with it when the behaviour may already
    // be gone.
    const InstanceID id = behaviour.GetInstanceID();
    ScriptingObjectPtr exception = nullptr;
    ScriptingObjectPtr result = CallMethodWithArgument(behaviour, method, argument, &exception);
    if (exception != nullptr)
    {
        LogScriptingException(exception, id);
        return nullptr;
    }
    // The call may have destroyed the behaviour.
    if (result == nullptr || !IsScriptInstanceAlive(instance))
        return nullptr;
    return StartCoroutineIfEnumerator(behaviour, method, result);
}
