#pragma once
#include "Runtime/Mono/ScriptingTypes.h"

class MonoBehaviour;
struct Coroutine;
struct MessageData;

// Script methods reached by name on a script behaviour: engine messages
// (their methods looked up once in the method cache), send-message calls
// from script code (looked up at call time, one optional argument converted
// to the declared parameter), and the engine's own calls by name. A method
// called this way that returns an enumerator runs as a coroutine. Managed
// exceptions are logged with the behaviour's instance ID, never passed on.
// Main thread.

// The message handler of class 114: the message's method with the data's
// value as its argument. Nothing for templates, behaviours without the
// method, and disabled behaviours when the message goes only to enabled ones.
void DeliverMessage(void* behaviour, int messageIndex, MessageData& data);
// Whether the behaviour has the message's method.
bool CanHandleMessage(void* behaviour, int messageIndex, MessageData& data);

// The first instance method of that name, any parameter count, in the
// instance's class or its bases; null without an instance.
ScriptingMethodPtr FindMethodForSendMessage(MonoBehaviour& behaviour, const char* name);
// The parameterless method of that name (static ones too) called on the
// instance; false when there is none.
bool CallMethodByName(MonoBehaviour& behaviour, const char* name);
// The method called with the argument converted to its parameter (null:
// none); what cannot be converted here goes through
// SetupCoroutine.InvokeMember. A call whose parameter count does not fit is
// refused (logged, null). The result, or null; a managed exception lands in
// *exception.
ScriptingObjectPtr CallMethodWithArgument(MonoBehaviour& behaviour, ScriptingMethodPtr method,
                                          ScriptingObjectPtr argument, ScriptingObjectPtr* exception);
// CallMethodWithArgument, the exception logged; a returned enumerator is
// started as a coroutine (the coroutine, or null).
Coroutine* CallMethodOrStartCoroutine(MonoBehaviour& behaviour, ScriptingMethodPtr method,
                                      ScriptingObjectPtr argument);
