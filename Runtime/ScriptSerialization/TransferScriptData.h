#pragma once
// The script field transfer family: one member per transfer backend, called by
// a script component after its own members with its managed instance, the
// script class and the class's MonoScriptCache (null: the list is built for
// this call). Each takes the class's command list of its mode from the
// serialization cache and runs it against the instance, one field per
// command.
#include "Runtime/Mono/ScriptingTypes.h"
#include "Runtime/Serialize/TransferFunctionsFwd.h"

struct MonoScriptCache;

template<class TransferFunction>
void TransferScriptData(TransferFunction& transfer, ScriptingObjectPtr instance, ScriptingClassPtr klass,
                        MonoScriptCache* cache);

template<>
void TransferScriptData<StreamReadTransfer>(StreamReadTransfer&, ScriptingObjectPtr, ScriptingClassPtr,
                                            MonoScriptCache*);
template<>
void TransferScriptData<SwappedStreamReadTransfer>(SwappedStreamReadTransfer&, ScriptingObjectPtr, ScriptingClassPtr,
                                                   MonoScriptCache*);
template<>
void TransferScriptData<StreamWriteTransfer>(StreamWriteTransfer&, ScriptingObjectPtr, ScriptingClassPtr,
                                             MonoScriptCache*);
template<>
void TransferScriptData<ConvertingReadTransfer>(ConvertingReadTransfer&, ScriptingObjectPtr, ScriptingClassPtr,
                                                MonoScriptCache*);
template<>
void TransferScriptData<TypeTreeTransfer>(TypeTreeTransfer&, ScriptingObjectPtr, ScriptingClassPtr, MonoScriptCache*);
template<>
void TransferScriptData<PPtrVisitTransfer>(PPtrVisitTransfer&, ScriptingObjectPtr, ScriptingClassPtr,
                                           MonoScriptCache*);
