#pragma once
#include <cstdint>

#include "Runtime/Math/Vector3.h"
#include "Runtime/Mono/ScriptingTypes.h"

class MonoScript;
class Object;

// Calls of engine services into the managed runtime that the runtime's own
// layer answers once it exists. Each is one function pointer with a trivial
// stand-in (no runtime: nothing registered, no wrapper, no class, no object);
// the runtime's layer, and tests, put theirs in place.

// A managed ContactPoint as stored in its array (32 bytes).
struct ScriptingContactPoint
{
    Vector3f point;
    Vector3f normal;
    int32_t thisColliderInstanceID;
    int32_t otherColliderInstanceID;
};
static_assert(sizeof(ScriptingContactPoint) == 32, "ContactPoint elements are 32 bytes");

// The fields of a managed Collision (OrvexEngine.Collision) in order; the
// contacts become its managed ContactPoint array.
struct ScriptingCollisionFields
{
    Vector3f relativeVelocity;
    ScriptingObjectPtr first;
    ScriptingObjectPtr second;
    const ScriptingContactPoint* contacts;
    int32_t contactCount;
};

struct ScriptingSeams
{
    // Registers every native implementation of the scripting API under its
    // signature (the internal-call registry's RegisterInternalCalls).
    void (*registerInternalCalls)();
    // The managed wrapper of an engine object, created when it has none.
    ScriptingObjectPtr (*getScriptingWrapper)(Object* object);
    // A new managed Collision with a new ContactPoint array of contactCount
    // elements (the class "Collision" of "OrvexEngine", looked up once).
    ScriptingObjectPtr (*newCollision)(const ScriptingCollisionFields& fields);
    // The managed class behind a System.Type object, or null, and its name.
    ScriptingClassPtr (*classFromType)(ScriptingObjectPtr systemType);
    const char* (*className)(ScriptingClassPtr klass);
    // The scripting manager's script-behaviour base class (MonoBehaviour).
    ScriptingClassPtr (*monoBehaviourClass)();
    // Creates and registers a script asset for a script class the scripting
    // manager does not know yet.
    MonoScript* (*createScriptForClass)(ScriptingClassPtr klass);
    // Invokes a managed static method without arguments (the scripting
    // manager's resolved methods, such as FireBannerWasClicked of
    // OrvexEngine.iOS.ADBannerView).
    void (*invokeStaticMethod)(const char* nameSpace, const char* className, const char* methodName);
    // Attaches the calling thread to the managed runtime and detaches it
    // again, around managed calls from threads that are not the main thread.
    void (*attachCurrentThread)();
    void (*detachCurrentThread)();
};

// The installed seams; fields may be replaced at any time from the main thread.
ScriptingSeams& GetScriptingSeams();
// The trivial stand-ins.
ScriptingSeams MakeDefaultScriptingSeams();
