/*
 * Gathers in one plain record the managed classes, methods and the one image that native code
 * looks up by name, so that callers read a field instead of searching again.
 * GetWellKnownScriptingClasses hands the record out as const, so its readers do not change it. Two
 * tests come before a use: the record pointer, which is null without a manager, and then the entry
 * itself. The short comments between the fields open groups and tell how a missing entry of the
 * group is treated.
 */
#pragma once
#include "Runtime/Mono/ScriptingTypes.h"

// The managed classes and methods native code needs, resolved by name once
// when the script manager has loaded (MonoManager::OnAfterLoad), in this
// order. A logged entry that is missing is reported once at load; a silent one
// stays null without a report. Every user tests its entry for null. Fixed for
// the rest of the run; read from any attached thread.
struct WellKnownScriptingClasses
{
    // OrvexEngine, logged.
    ScriptingClassPtr monoBehaviour;
    ScriptingClassPtr component;
    ScriptingClassPtr scriptableObject;
    ScriptingClassPtr vector2;
    ScriptingClassPtr vector3;
    ScriptingClassPtr vector4;
    ScriptingClassPtr rect;
    ScriptingClassPtr rectOffset;
    ScriptingClassPtr quaternion;
    ScriptingClassPtr matrix4x4;
    ScriptingClassPtr bounds;
    ScriptingClassPtr resolution;
    ScriptingClassPtr particle;
    ScriptingClassPtr color;
    ScriptingClassPtr color32;
    // OrvexEngine.Rendering, logged.
    ScriptingClassPtr sphericalHarmonicsL2;
    // Silent.
    ScriptingClassPtr raycastHit;
    // In a silent group a null leaves no trace in the log, so the user's own test is the only
    // place where the absence shows.
    ScriptingClassPtr raycastHit2D;
    ScriptingClassPtr animationState;
    ScriptingClassPtr collider;
    // Logged.
    ScriptingClassPtr camera;
    ScriptingClassPtr renderTexture;
    ScriptingClassPtr layerMask;
    ScriptingClassPtr serializeField;
    // The engine assembly's image: that of OrvexEngine.Object.
    ScriptingImagePtr engineImage;
    // The core library, logged.
    ScriptingClassPtr systemEnum;
    // Interfaces are held as class pointers too. No object has an interface as its own class, so a
    // match has to go through the interfaces its class implements, not through comparing the two
    // pointers.
    ScriptingClassPtr iEnumerator;
    ScriptingClassPtr systemObject;
    // A value type as wide as a native pointer, so its size follows the platform, unlike the
    // fixed-width integers beside it.
    ScriptingClassPtr intPtr;
    ScriptingClassPtr uInt16;
    ScriptingClassPtr uInt32;
    ScriptingClassPtr int16;
    ScriptingClassPtr int64;
    ScriptingClassPtr systemBoolean;
    // Delegate types derive from this class, so a delegate is recognised by its base class and not
    // by an equal class pointer.
    ScriptingClassPtr multicastDelegate;
    // This and arrayList are the untyped collections: they store object references, so a number
    // put into one is boxed and has to be unboxed when read.
    ScriptingClassPtr hashtable;
    ScriptingClassPtr arrayList;
    ScriptingClassPtr dateTime;
    ScriptingClassPtr iDictionary;
    // Managed arrays implement this interface as well, so a test for it alone does not tell a list
    // from an array.
    ScriptingClassPtr iList;
    ScriptingClassPtr byteClass;
    ScriptingClassPtr int32;
    // String is sealed: comparing an object's class pointer with this one is a complete test, with
    // no derived class to miss.
    ScriptingClassPtr systemString;
    // The 4-byte float; its array type is a class of its own and has a separate entry,
    // floatSingleArray.
    ScriptingClassPtr floatSingle;
    ScriptingClassPtr floatDouble;
    // Logged.
    ScriptingClassPtr waitForSeconds;
    ScriptingClassPtr waitForFixedUpdate;
    ScriptingClassPtr waitForEndOfFrame;
    ScriptingClassPtr characterInfo;
    // Only the method is kept: its declaring class has no entry in this record.
    ScriptingMethodPtr font_InvokeTextureRebuilt_Internal;
    ScriptingClassPtr assetBundleCreateRequest;
    // Silent.
    ScriptingClassPtr www;
    ScriptingClassPtr mesh;
    ScriptingClassPtr lod;
    // Logged.
    ScriptingClassPtr coroutine;
    // Silent.
    ScriptingClassPtr collision;
    ScriptingClassPtr contactPoint;
    ScriptingClassPtr controllerColliderHit;
    ScriptingClassPtr collision2D;
    ScriptingClassPtr contactPoint2D;
    ScriptingClassPtr clothSphereColliderPair;
    // Logged.
    ScriptingClassPtr event;
    ScriptingClassPtr engineObject;
    // Through GetEngineScriptingClass: silent, then logged.
    ScriptingClassPtr formerlySerializedAsAttribute;
    ScriptingClassPtr serializePrivateVariables;
    // Logged.
    ScriptingClassPtr iSerializationCallbackReceiver;
    // Both methods are declared by the interface and have no body there, so a call needs the
    // implementation in the object's own class.
    ScriptingMethodPtr iSerializationCallbackReceiver_OnBeforeSerialize;
    ScriptingMethodPtr iSerializationCallbackReceiver_OnAfterDeserialize;
    // Silent.
    ScriptingClassPtr rpc;
    ScriptingClassPtr hostData;
    ScriptingClassPtr bitStream;
    ScriptingClassPtr networkPlayer;
    ScriptingClassPtr networkViewID;
    ScriptingClassPtr networkMessageInfo;
    // Logged.
    ScriptingClassPtr guiStyle;
    ScriptingClassPtr textGenerator;
    ScriptingClassPtr animationCurve;
    ScriptingClassPtr keyframe;
    ScriptingClassPtr boneWeight;
    // Methods, logged.
    ScriptingMethodPtr setupCoroutine_InvokeMember;
    ScriptingMethodPtr setupCoroutine_InvokeStatic;
    ScriptingMethodPtr attributeHelperEngine_CheckIsEditorScript;
    ScriptingMethodPtr stackTraceUtility_ExtractStackTrace;
    ScriptingMethodPtr stackTraceUtility_ExtractStringFromExceptionInternal;
    ScriptingMethodPtr stackTraceUtility_PostprocessStacktrace;
    // Advances the enumerator and answers whether there is an element; iEnumerator_get_Current is
    // meaningful only after an answer of true.
    ScriptingMethodPtr iEnumerator_MoveNext;
    ScriptingMethodPtr application_CallLogCallback;
    // A property getter is an ordinary method whose name is get_ and the property's name.
    ScriptingMethodPtr iEnumerator_get_Current;
    // The untyped enumerator interface does not include IDisposable, so an enumerator has to be
    // tested for it before this method is called on it.
    ScriptingMethodPtr iDisposable_Dispose;
    ScriptingMethodPtr attributeHelperEngine_GetRequiredComponents;
    ScriptingMethodPtr attributeHelperEngine_GetParentTypeDisallowingMultipleInclusion;
    ScriptingMethodPtr guiUtility_BeginGUI;
    ScriptingMethodPtr guiUtility_EndGUI;
    ScriptingMethodPtr gui_CallWindowDelegate;
    // Silent.
    ScriptingClassPtr terrain;
    ScriptingClassPtr detailPrototype;
    ScriptingClassPtr treePrototype;
    ScriptingClassPtr treeInstance;
    ScriptingClassPtr splatPrototype;
    // Logged, then mixed.
    ScriptingClassPtr animationEvent;
    // In a mixed group the comment does not settle for each entry whether its absence is reported,
    // so a null here may come without a log line.
    ScriptingClassPtr assetBundleRequest;
    ScriptingClassPtr asyncOperation;
    ScriptingClassPtr resourceRequest;
    ScriptingClassPtr cacheIndex;
    ScriptingClassPtr cachedFile;
    ScriptingClassPtr eventAgain;
    ScriptingClassPtr imageEffectOpaque;
    ScriptingClassPtr commandBuffer;
    ScriptingClassPtr graphicsDeviceType;
    ScriptingClassPtr imageEffectTransformsToLDR;
    // Methods, logged.
    ScriptingMethodPtr event_Internal_MakeMasterEventCurrent;
    ScriptingMethodPtr sendMouseEvents_DoSendMouseEvents;
    ScriptingMethodPtr stackTraceUtility_SetProjectFolder;
    // Logged, then mixed.
    ScriptingClassPtr assemblyIsEditorAssembly;
    ScriptingClassPtr gradient;
    ScriptingClassPtr gradientColorKey;
    ScriptingClassPtr gradientAlphaKey;
    ScriptingClassPtr proceduralPropertyDescription;
    ScriptingClassPtr animator;
    ScriptingClassPtr animatorStateInfo;
    ScriptingClassPtr animatorTransitionInfo;
    ScriptingClassPtr animatorClipInfo;
    // The class of a float array (System.Single[]).
    ScriptingClassPtr floatSingleArray;
    // Logged.
    ScriptingClassPtr skeletonBone;
    ScriptingClassPtr humanBone;
    ScriptingClassPtr sharedBetweenAnimatorsAttribute;
    ScriptingClassPtr stateMachineBehaviour;
    ScriptingClassPtr uiVertex;
    ScriptingClassPtr uiCharInfo;
    ScriptingClassPtr uiLineInfo;
    // OrvexEngine.Networking of "OrvexEngine.Networking.dll", silent.
    ScriptingMethodPtr networkIdentity_HalvoStaticUpdate;
    // OrvexEngine.SocialPlatforms.GameCenter, logged.
    ScriptingClassPtr gameCenterPlatform;
    ScriptingClassPtr gcScoreData;
    ScriptingClassPtr gcAchievementData;
    ScriptingClassPtr gcAchievementDescriptionData;
    ScriptingClassPtr gcUserProfileData;
    // Silent, then logged.
    ScriptingClassPtr webCamDevice;
    ScriptingClassPtr display;
    ScriptingMethodPtr display_RecreateDisplayList;
    ScriptingMethodPtr display_FireDisplaysUpdated;
    ScriptingMethodPtr camera_FireOnPreCull;
    ScriptingMethodPtr camera_FireOnPreRender;
    ScriptingMethodPtr camera_FireOnPostRender;
    // OrvexEngine.iOS, silent.
    ScriptingClassPtr adBannerView;
    ScriptingClassPtr adInterstitialAd;
    // A method can be missing though its class was found, so the null test belongs on the method
    // entry and not on adBannerView.
    ScriptingMethodPtr adBannerView_FireBannerWasClicked;
    ScriptingMethodPtr adBannerView_FireBannerWasLoaded;
    ScriptingMethodPtr adInterstitialAd_FireInterstitialWasLoaded;
    ScriptingClassPtr localNotification;
    ScriptingClassPtr remoteNotification;
    // OrvexEngine.Rendering, logged.
    ScriptingClassPtr reflectionProbeBlendInfo;
};

// The well-known record, or null without a manager (MonoManager.cpp).
const WellKnownScriptingClasses* GetWellKnownScriptingClasses();
