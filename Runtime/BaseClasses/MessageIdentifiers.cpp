/*
 * Defines the engine's messages as global objects and lists their addresses in one table for the
 * registry to number. Each definition gives the name, the option bits, the parameter kind and, for
 * some, the name of the script parameter type. The objects start with index -1; the registry later
 * writes the real index into them through the table, and senders and handler registration read it
 * from there. A new message therefore needs a definition, a table entry and a higher
 * kEngineMessageIdentifierCount.
 */
#include "Runtime/BaseClasses/MessageIdentifiers.h"



// Options 0 keep a message away from catch-all handlers, so only classes with a handler of their
// own for it, or an inherited one, get it. By byte order this name comes first and gets index 0,
// as 'F' sorts before 'O'.
MessageIdentifier kMessageForceRecreateCollider("ForceRecreateCollider", 0, 0);
// Options 5 are kSendToScripts (1) plus kSendToScriptsOnlyIfEnabled (4). Kind 100000 is an
// integer; a native handler registered with another non-zero kind is refused when the table is
// built.
MessageIdentifier kMessageOnAnimatorIK("OnAnimatorIK", 5, 100000);
MessageIdentifier kMessageOnAnimatorMove("OnAnimatorMove", 5, 0);
// A message has one parameter kind for all its receivers, so this variant with kind 100006 needs a
// name of its own beside OnAnimatorMove, which carries nothing.
MessageIdentifier kMessageOnAnimatorMoveBuiltin("OnAnimatorMoveBuiltin", 0, 100006);
MessageIdentifier kMessageOnApplicationFocus("OnApplicationFocus", 1, 100001);
MessageIdentifier kMessageOnApplicationPause("OnApplicationPause", 1, 100001);
MessageIdentifier kMessageOnApplicationQuit("OnApplicationQuit", 1, 0);
MessageIdentifier kMessageOnBecameInvisible("OnBecameInvisible", 1, 0);
MessageIdentifier kMessageOnBecameVisible("OnBecameVisible", 1, 0);
MessageIdentifier kMessageOnBeforeTransformParentChanged("OnBeforeTransformParentChanged", 1, 0);
MessageIdentifier kMessageOnCanvasGroupChanged("OnCanvasGroupChanged", 1, 0);
MessageIdentifier kMessageOnCanvasHierarchyChanged("OnCanvasHierarchyChanged", 1, 0);
// Kind 100009 marks an audio mixer flag and 100008 a mixer float; the audio mixer messages here
// are native only.
MessageIdentifier kMessageOnChangeAudioMixerBypassGroupEffects("OnChangeAudioMixerBypassGroupEffects", 0, 100009);
MessageIdentifier kMessageOnChangeAudioMixerBypassSingleEffect("OnChangeAudioMixerBypassSingleEffect", 0, 100009);
MessageIdentifier kMessageOnChangeAudioMixerFloat("OnChangeAudioMixerFloat", 0, 100008);
MessageIdentifier kMessageOnChangeAudioMixerMute("OnChangeAudioMixerMute", 0, 100009);
MessageIdentifier kMessageOnChangeAudioMixerSolo("OnChangeAudioMixerSolo", 0, 100009);
MessageIdentifier kMessageOnCollisionEnter("OnCollisionEnter", 1, 100004);
// The 2D messages use kind 100007 where the others use 100004, so a handler written for one cannot
// be registered for the other unnoticed. A name that is the beginning of another sorts first:
// OnCollisionEnter gets index 17 and this one 18.
MessageIdentifier kMessageOnCollisionEnter2D("OnCollisionEnter2D", 1, 100007);
MessageIdentifier kMessageOnCollisionExit("OnCollisionExit", 1, 100004);
MessageIdentifier kMessageOnCollisionExit2D("OnCollisionExit2D", 1, 100007);
MessageIdentifier kMessageOnCollisionStay("OnCollisionStay", 1, 100004);
MessageIdentifier kMessageOnCollisionStay2D("OnCollisionStay2D", 1, 100007);
MessageIdentifier kMessageOnConnectedToServer("OnConnectedToServer", 1, 0);
// Kind 100003 is a script object, which MessageData carries in m_ScriptObject and not in m_Value.
MessageIdentifier kMessageOnControllerColliderHit("OnControllerColliderHit", 1, 100003);
// A kind below 100000 is the class ID of the parameter object; 2 is the component class.
MessageIdentifier kMessageOnDidAddComponent("OnDidAddComponent", 0, 2);
MessageIdentifier kMessageOnDidModifyAnimatorController("OnDidModifyAnimatorController", 0, 0);
MessageIdentifier kMessageOnDidModifyAudioMixer("OnDidModifyAudioMixer", 0, 0);
MessageIdentifier kMessageOnDidModifyAvatar("OnDidModifyAvatar", 0, 0);
MessageIdentifier kMessageOnDidModifyMesh("OnDidModifyMesh", 0, 0);
MessageIdentifier kMessageOnDidModifyMeshBounds("OnDidModifyMeshBounds", 0, 0);
MessageIdentifier kMessageOnDidModifyMeshDelete("OnDidModifyMeshDelete", 0, 43);
MessageIdentifier kMessageOnDidModifyMeshValidity("OnDidModifyMeshValidity", 0, 0);
MessageIdentifier kMessageOnDidModifyMotion("OnDidModifyMotion", 0, 0);
MessageIdentifier kMessageOnDidRemoveComponent("OnDidRemoveComponent", 0, 2);
// Options 4 lack the kSendToScripts bit, so a catch-all handler alone does not make a class
// support this message.
MessageIdentifier kMessageOnDidVelocityChange("OnDidVelocityChange", 4, 100005);
// The kind says only that an integer is passed; the last argument names the script type it stands
// for. That name is part of the definition: a second one with kind 100000 but no type name would
// be reported as a conflict.
MessageIdentifier kMessageOnDisconnectedFromMasterServer("OnDisconnectedFromMasterServer", 1, 100000, "NetworkDisconnection");
MessageIdentifier kMessageOnDisconnectedFromServer("OnDisconnectedFromServer", 1, 100000, "NetworkDisconnection");
MessageIdentifier kMessageOnFailedToConnect("OnFailedToConnect", 1, 100000, "NetworkConnectionError");
MessageIdentifier kMessageOnFailedToConnectToMasterServer("OnFailedToConnectToMasterServer", 1, 100000, "NetworkConnectionError");
// Kind 100002 is a float. It occupies four of the eight value bytes, so the handler has to read it
// back as the type the sender stored.
MessageIdentifier kMessageOnJointBreak("OnJointBreak", 1, 100002);
MessageIdentifier kMessageOnLayersChanged("OnLayersChanged", 0, 0);
MessageIdentifier kMessageOnLevelWasLoaded("OnLevelWasLoaded", 1, 100000);
MessageIdentifier kMessageOnMasterServerEvent("OnMasterServerEvent", 1, 100000, "MasterServerEvent");
MessageIdentifier kMessageOnMovieEvent("OnMovieEvent", 1, 100000);
MessageIdentifier kMessageOnParticleCollision("OnParticleCollision", 1, 1);
MessageIdentifier kMessageOnPlayerConnected("OnPlayerConnected", 1, 100000, "NetworkPlayer");
MessageIdentifier kMessageOnPlayerDisconnected("OnPlayerDisconnected", 1, 100000, "NetworkPlayer");
MessageIdentifier kMessageOnPostRender("OnPostRender", 5, 0);
MessageIdentifier kMessageOnPreCull("OnPreCull", 5, 0);
MessageIdentifier kMessageOnPreRender("OnPreRender", 5, 0);
MessageIdentifier kMessageOnRectTransformDimensionsChange("OnRectTransformDimensionsChange", 1, 0);
MessageIdentifier kMessageOnRectTransformRemoved("OnRectTransformRemoved", 1, 0);
MessageIdentifier kMessageOnServerInitialized("OnServerInitialized", 1, 100000, "NetworkPlayer");
MessageIdentifier kMessageOnTerrainChanged("OnTerrainChanged", 1, 100000, "TerrainChangedFlags");
// Carries an integer but has no script bit, unlike the two transform messages after it, which go
// to scripts and carry nothing.
MessageIdentifier kMessageOnTransformChanged("OnTransformChanged", 0, 100000);
MessageIdentifier kMessageOnTransformChildrenChanged("OnTransformChildrenChanged", 1, 0);
MessageIdentifier kMessageOnTransformParentChanged("OnTransformParentChanged", 1, 0);
// The trigger messages pass an object of class 56, their 2D forms one of class 53. A handler
// registered with the wrong one of the two gets no support bit and an error that shows both
// numbers.
MessageIdentifier kMessageOnTriggerEnter("OnTriggerEnter", 1, 56);
MessageIdentifier kMessageOnTriggerEnter2D("OnTriggerEnter2D", 1, 53);
MessageIdentifier kMessageOnTriggerExit("OnTriggerExit", 1, 56);
MessageIdentifier kMessageOnTriggerExit2D("OnTriggerExit2D", 1, 53);
MessageIdentifier kMessageOnTriggerStay("OnTriggerStay", 1, 56);
MessageIdentifier kMessageOnTriggerStay2D("OnTriggerStay2D", 1, 53);
MessageIdentifier kMessageOnWillRenderObject("OnWillRenderObject", 5, 0);
// Stays out of the registry, so its index remains -1: registering a handler for it has no effect,
// and SendMessageDirect drops it.
MessageIdentifier kMessageOnDestroyedComponent("OnDestroyedComponent", MessageIdentifier::kNotInRegistry, 0);

namespace
{
// The pointers are constant but the identifiers are not, because numbering writes m_Index through
// them. Order here does not decide the indexes, which follow the sorted names. Of the 66 entries
// 65 are numbered, 0 to 64. A message defined above but left out of this table would keep index -1
// and never be delivered by SendMessageDirect.
MessageIdentifier* const kEngineMessageIdentifiers[] = {
    &kMessageForceRecreateCollider,
    &kMessageOnAnimatorIK,
    &kMessageOnAnimatorMove,
    &kMessageOnAnimatorMoveBuiltin,
    &kMessageOnApplicationFocus,
    &kMessageOnApplicationPause,
    &kMessageOnApplicationQuit,
    &kMessageOnBecameInvisible,
    &kMessageOnBecameVisible,
    &kMessageOnBeforeTransformParentChanged,
    &kMessageOnCanvasGroupChanged,
    &kMessageOnCanvasHierarchyChanged,
    &kMessageOnChangeAudioMixerBypassGroupEffects,
    &kMessageOnChangeAudioMixerBypassSingleEffect,
    &kMessageOnChangeAudioMixerFloat,
    &kMessageOnChangeAudioMixerMute,
    &kMessageOnChangeAudioMixerSolo,
    &kMessageOnCollisionEnter,
    &kMessageOnCollisionEnter2D,
    &kMessageOnCollisionExit,
    &kMessageOnCollisionExit2D,
    &kMessageOnCollisionStay,
    &kMessageOnCollisionStay2D,
    &kMessageOnConnectedToServer,
    &kMessageOnControllerColliderHit,
    &kMessageOnDidAddComponent,
    &kMessageOnDidModifyAnimatorController,
    &kMessageOnDidModifyAudioMixer,
    &kMessageOnDidModifyAvatar,
    &kMessageOnDidModifyMesh,
    &kMessageOnDidModifyMeshBounds,
    &kMessageOnDidModifyMeshDelete,
    &kMessageOnDidModifyMeshValidity,
    &kMessageOnDidModifyMotion,
    &kMessageOnDidRemoveComponent,
    &kMessageOnDidVelocityChange,
    &kMessageOnDisconnectedFromMasterServer,
    &kMessageOnDisconnectedFromServer,
    &kMessageOnFailedToConnect,
    &kMessageOnFailedToConnectToMasterServer,
    &kMessageOnJointBreak,
    &kMessageOnLayersChanged,
    &kMessageOnLevelWasLoaded,
    &kMessageOnMasterServerEvent,
    &kMessageOnMovieEvent,
    &kMessageOnParticleCollision,
    &kMessageOnPlayerConnected,
    &kMessageOnPlayerDisconnected,
    &kMessageOnPostRender,
    &kMessageOnPreCull,
    &kMessageOnPreRender,
    &kMessageOnRectTransformDimensionsChange,
    &kMessageOnRectTransformRemoved,
    &kMessageOnServerInitialized,
    &kMessageOnTerrainChanged,
    &kMessageOnTransformChanged,
    &kMessageOnTransformChildrenChanged,
    &kMessageOnTransformParentChanged,
    &kMessageOnTriggerEnter,
    &kMessageOnTriggerEnter2D,
    &kMessageOnTriggerExit,
    &kMessageOnTriggerExit2D,
    &kMessageOnTriggerStay,
    &kMessageOnTriggerStay2D,
    &kMessageOnWillRenderObject,
    &kMessageOnDestroyedComponent,
};
// The list is copied using the constant as its length, so a count too high would read past the end
// and one too low would leave messages unnumbered.
static_assert(sizeof(kEngineMessageIdentifiers) / sizeof(kEngineMessageIdentifiers[0]) == kEngineMessageIdentifierCount,
              "the engine defines 66 messages");
}

// The table is static and stays valid for the whole run. It has no end marker; its length is
// kEngineMessageIdentifierCount.
MessageIdentifier* const* GetEngineMessageIdentifiers()
{
    return kEngineMessageIdentifiers;
}
