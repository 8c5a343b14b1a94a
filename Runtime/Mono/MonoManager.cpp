/*
 * Finds managed classes and methods by name and keeps the tables that join them to native classes,
 * script assets and script caches. Loading the manager drives most of it: names from the data
 * select assembly images, the well-known record is filled by searching those images, and the table
 * from class ID to managed class is built from them too. The free functions at the end reach the
 * manager through GetMonoManager on each call and have an answer for when there is none. Script
 * caches live in a map of their own, guarded by a lock.
 */
#include "Runtime/Mono/MonoManager.h"

#include <algorithm>
#include <cstring>

#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Logging/LogHooks.h"
#include "Runtime/Mono/MonoBehaviour.h"
#include "Runtime/Mono/MonoScript.h"
#include "Runtime/Mono/MonoScriptCache.h"
#include "Runtime/Mono/ScriptingExceptions.h"
#include "Runtime/Mono/TextAsset.h"
#include "Runtime/Serialize/TransferFunctions.h"

void RegisterClass_MonoBehaviour();
void RegisterClass_MonoManager();
void RegisterClass_MonoScript();
void RegisterClass_TextAsset();

IMPLEMENT_REGISTER_CLASS(MonoManager, nullptr, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(MonoManager)

void RegisterScriptingClasses()
{
    ReplacePlaceholderClass(TextAsset::kClassID, &RegisterClass_TextAsset);
    ReplacePlaceholderClass(MonoScript::kClassID, &RegisterClass_MonoScript);
    // Until this has run, GetMonoManager sees a placeholder and answers null, so
    // FindScriptingClass searches only the core library.
    ReplacePlaceholderClass(MonoManager::kClassID, &RegisterClass_MonoManager);
    ReplacePlaceholderClass(MonoBehaviour::kClassID, &RegisterClass_MonoBehaviour);
}

namespace
{
constexpr const char* kEngineAssembly = "OrvexEngine.dll";
constexpr const char* kCoreAssembly = "mscorlib.dll";

// One entry of the well-known record: what it holds, how it is found, and
// whether a miss is reported.
struct WellKnownEntry
{
    // Decides which slot is written: kMethod goes through methodSlot, kClass and kEngineClass
    // through classSlot, and the last two write engineImage and floatSingleArray by name.
    enum Kind
    {
        kClass,
        kMethod,
        kEngineClass,  // through GetEngineScriptingClass
        kEngineImage,  // the image of the engine's Object class
        kSingleArray,  // the array class of System.Single
    };
    Kind kind;
    bool logged;
    // Goes into the error text of a failed look-up and does not narrow the search, so a class
    // found in another listed assembly fills the slot as well.
    const char* assembly;
    const char* nameSpace;
    const char* className;
    const char* methodName;
    // Pointers to members, so that one loop can fill the whole record. Each helper sets the slot
    // its kind writes to and leaves the other null; writing through a null one would be undefined.
    ScriptingClassPtr WellKnownScriptingClasses::*classSlot;
    ScriptingMethodPtr WellKnownScriptingClasses::*methodSlot;
};

typedef WellKnownScriptingClasses W;
constexpr WellKnownEntry Class(ScriptingClassPtr W::*slot, bool logged, const char* nameSpace, const char* name,
                               const char* assembly = kEngineAssembly)
{
    // The values follow the order of WellKnownEntry's fields, so a field added or moved there must
    // be matched in all three helpers and in the two table entries written out in full.
    return {WellKnownEntry::kClass, logged, assembly, nameSpace, name, nullptr, slot, nullptr};
}
constexpr WellKnownEntry Method(ScriptingMethodPtr W::*slot, bool logged, const char* nameSpace, const char* name,
                                const char* method, const char* assembly = kEngineAssembly)
{
    return {WellKnownEntry::kMethod, logged, assembly, nameSpace, name, method, nullptr, slot};
}
constexpr WellKnownEntry EngineClass(ScriptingClassPtr W::*slot, bool logged, const char* name)
{
    return {WellKnownEntry::kEngineClass, logged, kEngineAssembly, "OrvexEngine", name, nullptr, slot, nullptr};
}
constexpr const char* kOE = "OrvexEngine";
constexpr bool kLogged = true;
constexpr bool kSilent = false;

// In look-up order: the record's order, with the engine image taken once the
// engine's Object class is known.
const WellKnownEntry kWellKnownEntries[] = {
    Class(&W::monoBehaviour, kLogged, kOE, "MonoBehaviour"),
    Class(&W::component, kLogged, kOE, "Component"),
    Class(&W::scriptableObject, kLogged, kOE, "ScriptableObject"),
    Class(&W::vector2, kLogged, kOE, "Vector2"),
    Class(&W::vector3, kLogged, kOE, "Vector3"),
    Class(&W::vector4, kLogged, kOE, "Vector4"),
    Class(&W::rect, kLogged, kOE, "Rect"),
    Class(&W::rectOffset, kLogged, kOE, "RectOffset"),
    Class(&W::quaternion, kLogged, kOE, "Quaternion"),
    Class(&W::matrix4x4, kLogged, kOE, "Matrix4x4"),
    Class(&W::bounds, kLogged, kOE, "Bounds"),
    Class(&W::resolution, kLogged, kOE, "Resolution"),
    Class(&W::particle, kLogged, kOE, "Particle"),
    Class(&W::color, kLogged, kOE, "Color"),
    Class(&W::color32, kLogged, kOE, "Color32"),
    Class(&W::sphericalHarmonicsL2, kLogged, "OrvexEngine.Rendering", "SphericalHarmonicsL2"),
    Class(&W::raycastHit, kSilent, kOE, "RaycastHit"),
    Class(&W::raycastHit2D, kSilent, kOE, "RaycastHit2D"),
    Class(&W::animationState, kSilent, kOE, "AnimationState"),
    Class(&W::collider, kSilent, kOE, "Collider"),
    Class(&W::camera, kLogged, kOE, "Camera"),
    Class(&W::renderTexture, kLogged, kOE, "RenderTexture"),
    Class(&W::layerMask, kLogged, kOE, "LayerMask"),
    Class(&W::serializeField, kLogged, kOE, "SerializeField"),
    Class(&W::systemEnum, kLogged, "System", "Enum", kCoreAssembly),
    Class(&W::iEnumerator, kLogged, "System.Collections", "IEnumerator", kCoreAssembly),
    Class(&W::systemObject, kLogged, "System", "Object", kCoreAssembly),
    Class(&W::intPtr, kLogged, "System", "IntPtr", kCoreAssembly),
    Class(&W::uInt16, kLogged, "System", "UInt16", kCoreAssembly),
    Class(&W::uInt32, kLogged, "System", "UInt32", kCoreAssembly),
    Class(&W::int16, kLogged, "System", "Int16", kCoreAssembly),
    Class(&W::int64, kLogged, "System", "Int64", kCoreAssembly),
    Class(&W::systemBoolean, kLogged, "System", "Boolean", kCoreAssembly),
    Class(&W::multicastDelegate, kLogged, "System", "MulticastDelegate", kCoreAssembly),
    Class(&W::hashtable, kLogged, "System.Collections", "Hashtable", kCoreAssembly),
    Class(&W::arrayList, kLogged, "System.Collections", "ArrayList", kCoreAssembly),
    Class(&W::dateTime, kLogged, "System", "DateTime", kCoreAssembly),
    Class(&W::iDictionary, kLogged, "System.Collections", "IDictionary", kCoreAssembly),
    Class(&W::iList, kLogged, "System.Collections", "IList", kCoreAssembly),
    Class(&W::byteClass, kLogged, "System", "Byte", kCoreAssembly),
    Class(&W::int32, kLogged, "System", "Int32", kCoreAssembly),
    Class(&W::systemString, kLogged, "System", "String", kCoreAssembly),
    Class(&W::floatSingle, kLogged, "System", "Single", kCoreAssembly),
    Class(&W::floatDouble, kLogged, "System", "Double", kCoreAssembly),
    Class(&W::waitForSeconds, kLogged, kOE, "WaitForSeconds"),
    Class(&W::waitForFixedUpdate, kLogged, kOE, "WaitForFixedUpdate"),
    Class(&W::waitForEndOfFrame, kLogged, kOE, "WaitForEndOfFrame"),
    Class(&W::characterInfo, kLogged, kOE, "CharacterInfo"),
    Method(&W::font_InvokeTextureRebuilt_Internal, kLogged, kOE, "Font", "InvokeTextureRebuilt_Internal"),
    Class(&W::assetBundleCreateRequest, kLogged, kOE, "AssetBundleCreateRequest"),
    Class(&W::www, kSilent, kOE, "WWW"),
    Class(&W::mesh, kSilent, kOE, "Mesh"),
    Class(&W::lod, kSilent, kOE, "LOD"),
    Class(&W::coroutine, kLogged, kOE, "Coroutine"),
    Class(&W::collision, kSilent, kOE, "Collision"),
    Class(&W::contactPoint, kSilent, kOE, "ContactPoint"),
    Class(&W::controllerColliderHit, kSilent, kOE, "ControllerColliderHit"),
    Class(&W::collision2D, kSilent, kOE, "Collision2D"),
    Class(&W::contactPoint2D, kSilent, kOE, "ContactPoint2D"),
    Class(&W::clothSphereColliderPair, kSilent, kOE, "ClothSphereColliderPair"),
    Class(&W::event, kLogged, kOE, "Event"),
    Class(&W::engineObject, kLogged, kOE, "Object"),
    {WellKnownEntry::kEngineImage, kSilent, kEngineAssembly, kOE, "Object", nullptr, nullptr, nullptr},
    EngineClass(&W::formerlySerializedAsAttribute, kSilent, "FormerlySerializedAsAttribute"),
    EngineClass(&W::serializePrivateVariables, kLogged, "SerializePrivateVariables"),
    Class(&W::iSerializationCallbackReceiver, kLogged, kOE, "ISerializationCallbackReceiver"),
    Method(&W::iSerializationCallbackReceiver_OnBeforeSerialize, kLogged, kOE, "ISerializationCallbackReceiver",
           "OnBeforeSerialize"),
    Method(&W::iSerializationCallbackReceiver_OnAfterDeserialize, kLogged, kOE, "ISerializationCallbackReceiver",
           "OnAfterDeserialize"),
    Class(&W::rpc, kSilent, kOE, "RPC"),
    Class(&W::hostData, kSilent, kOE, "HostData"),
    Class(&W::bitStream, kSilent, kOE, "BitStream"),
    Class(&W::networkPlayer, kSilent, kOE, "NetworkPlayer"),
    Class(&W::networkViewID, kSilent, kOE, "NetworkViewID"),
    Class(&W::networkMessageInfo, kSilent, kOE, "NetworkMessageInfo"),
    Class(&W::guiStyle, kLogged, kOE, "GUIStyle"),
    Class(&W::textGenerator, kLogged, kOE, "TextGenerator"),
    Class(&W::animationCurve, kLogged, kOE, "AnimationCurve"),
    Class(&W::keyframe, kLogged, kOE, "Keyframe"),
    Class(&W::boneWeight, kLogged, kOE, "BoneWeight"),
    Method(&W::setupCoroutine_InvokeMember, kLogged, kOE, "SetupCoroutine", "InvokeMember"),
    Method(&W::setupCoroutine_InvokeStatic, kLogged, kOE, "SetupCoroutine", "InvokeStatic"),
    Method(&W::attributeHelperEngine_CheckIsEditorScript, kLogged, kOE, "AttributeHelperEngine", "CheckIsEditorScript"),
    Method(&W::stackTraceUtility_ExtractStackTrace, kLogged, kOE, "StackTraceUtility", "ExtractStackTrace"),
    Method(&W::stackTraceUtility_ExtractStringFromExceptionInternal, kLogged, kOE, "StackTraceUtility",
           "ExtractStringFromExceptionInternal"),
    Method(&W::stackTraceUtility_PostprocessStacktrace, kLogged, kOE, "StackTraceUtility", "PostprocessStacktrace"),
    Method(&W::iEnumerator_MoveNext, kLogged, "System.Collections", "IEnumerator", "MoveNext", kCoreAssembly),
    Method(&W::application_CallLogCallback, kLogged, kOE, "Application", "CallLogCallback"),
    Method(&W::iEnumerator_get_Current, kLogged, "System.Collections", "IEnumerator", "get_Current", kCoreAssembly),
    Method(&W::iDisposable_Dispose, kLogged, "System", "IDisposable", "Dispose", kCoreAssembly),
    Method(&W::attributeHelperEngine_GetRequiredComponents, kLogged, kOE, "AttributeHelperEngine",
           "GetRequiredComponents"),
    Method(&W::attributeHelperEngine_GetParentTypeDisallowingMultipleInclusion, kLogged, kOE,
           "AttributeHelperEngine", "GetParentTypeDisallowingMultipleInclusion"),
    Method(&W::guiUtility_BeginGUI, kLogged, kOE, "GUIUtility", "BeginGUI"),
    Method(&W::guiUtility_EndGUI, kLogged, kOE, "GUIUtility", "EndGUI"),
    Method(&W::gui_CallWindowDelegate, kLogged, kOE, "GUI", "CallWindowDelegate"),
    Class(&W::terrain, kSilent, kOE, "Terrain"),
    Class(&W::detailPrototype, kSilent, kOE, "DetailPrototype"),
    Class(&W::treePrototype, kSilent, kOE, "TreePrototype"),
    Class(&W::treeInstance, kSilent, kOE, "TreeInstance"),
    Class(&W::splatPrototype, kSilent, kOE, "SplatPrototype"),
    Class(&W::animationEvent, kLogged, kOE, "AnimationEvent"),
    Class(&W::assetBundleRequest, kLogged, kOE, "AssetBundleRequest"),
    Class(&W::asyncOperation, kLogged, kOE, "AsyncOperation"),
    Class(&W::resourceRequest, kLogged, kOE, "ResourceRequest"),
    Class(&W::cacheIndex, kLogged, kOE, "CacheIndex"),
    Class(&W::cachedFile, kSilent, kOE, "CachedFile"),
    Class(&W::eventAgain, kLogged, kOE, "Event"),
    Class(&W::imageEffectOpaque, kSilent, kOE, "ImageEffectOpaque"),
    Class(&W::commandBuffer, kSilent, "OrvexEngine.Rendering", "CommandBuffer"),
    Class(&W::graphicsDeviceType, kSilent, "OrvexEngine.Rendering", "GraphicsDeviceType"),
    Class(&W::imageEffectTransformsToLDR, kSilent, kOE, "ImageEffectTransformsToLDR"),
    Method(&W::event_Internal_MakeMasterEventCurrent, kLogged, kOE, "Event", "Internal_MakeMasterEventCurrent"),
    Method(&W::sendMouseEvents_DoSendMouseEvents, kLogged, kOE, "SendMouseEvents", "DoSendMouseEvents"),
    Method(&W::stackTraceUtility_SetProjectFolder, kLogged, kOE, "StackTraceUtility", "SetProjectFolder"),
    Class(&W::assemblyIsEditorAssembly, kLogged, kOE, "AssemblyIsEditorAssembly"),
    Class(&W::gradient, kLogged, kOE, "Gradient"),
    Class(&W::gradientColorKey, kLogged, kOE, "GradientColorKey"),
    Class(&W::gradientAlphaKey, kLogged, kOE, "GradientAlphaKey"),
    Class(&W::proceduralPropertyDescription, kSilent, kOE, "ProceduralPropertyDescription"),
    Class(&W::animator, kLogged, kOE, "Animator"),
    Class(&W::animatorStateInfo, kLogged, kOE, "AnimatorStateInfo"),
    Class(&W::animatorTransitionInfo, kLogged, kOE, "AnimatorTransitionInfo"),
    Class(&W::animatorClipInfo, kLogged, kOE, "AnimatorClipInfo"),
    {WellKnownEntry::kSingleArray, kSilent, kCoreAssembly, "System", "Single", nullptr, &W::floatSingleArray, nullptr},
    Class(&W::skeletonBone, kLogged, kOE, "SkeletonBone"),
    Class(&W::humanBone, kLogged, kOE, "HumanBone"),
    Class(&W::sharedBetweenAnimatorsAttribute, kLogged, kOE, "SharedBetweenAnimatorsAttribute"),
    Class(&W::stateMachineBehaviour, kLogged, kOE, "StateMachineBehaviour"),
    Class(&W::uiVertex, kLogged, kOE, "UIVertex"),
    Class(&W::uiCharInfo, kLogged, kOE, "UICharInfo"),
    Class(&W::uiLineInfo, kLogged, kOE, "UILineInfo"),
    Method(&W::networkIdentity_HalvoStaticUpdate, kSilent, "OrvexEngine.Networking", "NetworkIdentity",
           "HalvoStaticUpdate", "OrvexEngine.Networking.dll"),
    Class(&W::gameCenterPlatform, kLogged, "OrvexEngine.SocialPlatforms.GameCenter", "GameCenterPlatform"),
    Class(&W::gcScoreData, kLogged, "OrvexEngine.SocialPlatforms.GameCenter", "GcScoreData"),
    Class(&W::gcAchievementData, kLogged, "OrvexEngine.SocialPlatforms.GameCenter", "GcAchievementData"),
    Class(&W::gcAchievementDescriptionData, kLogged, "OrvexEngine.SocialPlatforms.GameCenter",
          "GcAchievementDescriptionData"),
    Class(&W::gcUserProfileData, kLogged, "OrvexEngine.SocialPlatforms.GameCenter", "GcUserProfileData"),
    Class(&W::webCamDevice, kSilent, kOE, "WebCamDevice"),
    Class(&W::display, kLogged, kOE, "Display"),
    Method(&W::display_RecreateDisplayList, kLogged, kOE, "Display", "RecreateDisplayList"),
    Method(&W::display_FireDisplaysUpdated, kLogged, kOE, "Display", "FireDisplaysUpdated"),
    Method(&W::camera_FireOnPreCull, kLogged, kOE, "Camera", "FireOnPreCull"),
    Method(&W::camera_FireOnPreRender, kLogged, kOE, "Camera", "FireOnPreRender"),
    Method(&W::camera_FireOnPostRender, kLogged, kOE, "Camera", "FireOnPostRender"),
    Class(&W::adBannerView, kSilent, "OrvexEngine.iOS", "ADBannerView"),
    Class(&W::adInterstitialAd, kSilent, "OrvexEngine.iOS", "ADInterstitialAd"),
    Method(&W::adBannerView_FireBannerWasClicked, kSilent, "OrvexEngine.iOS", "ADBannerView", "FireBannerWasClicked"),
    Method(&W::adBannerView_FireBannerWasLoaded, kSilent, "OrvexEngine.iOS", "ADBannerView", "FireBannerWasLoaded"),
    Method(&W::adInterstitialAd_FireInterstitialWasLoaded, kSilent, "OrvexEngine.iOS", "ADInterstitialAd",
           "FireInterstitialWasLoaded"),
    Class(&W::localNotification, kSilent, "OrvexEngine.iOS", "LocalNotification"),
    Class(&W::remoteNotification, kSilent, "OrvexEngine.iOS", "RemoteNotification"),
    Class(&W::reflectionProbeBlendInfo, kLogged, "OrvexEngine.Rendering", "ReflectionProbeBlendInfo"),
};

// Keeps null pointers away from %s in the messages, and turns a null namespace into the empty one
// for the look-ups.
const char* OrEmpty(const char* text)
{
    return text != nullptr ? text : "";
}
}

// ---- ScriptingManager

ScriptingManager::ScriptingManager(MemLabelId label, ObjectCreationMode mode) : GlobalGameManager(label, mode)
{
}

ScriptingManager::~ScriptingManager() = default;

ScriptingClassPtr ScriptingManager::FindClass(const char* nameSpace, const char* className) const
{
    if (className == nullptr)
        return nullptr;
    // The core library goes first and the search stops at the first hit, so a class there hides
    // one of the same namespace and name in a listed assembly.
    if (ScriptingClassPtr found = ScriptingClassFromName(ScriptingGetCorlibImage(), OrEmpty(nameSpace), className))
        return found;
    // In index order, so of two assemblies with the same class the earlier wins. Slots are null
    // where the name was empty or no image was found, and are stepped over.
    for (ScriptingImagePtr image : m_AssemblyImages)
        if (image != nullptr)
            if (ScriptingClassPtr found = ScriptingClassFromName(image, OrEmpty(nameSpace), className))
                return found;
    return nullptr;
}

ScriptingClassPtr ScriptingManager::FindClassLogged(const char* assemblyName, const char* nameSpace,
                                                    const char* className) const
{
    // The search is plain FindClass; assemblyName serves the message alone. For "A.dll", a null
    // namespace and "B" a miss logs "Unable to find type [A.dll].B".
    ScriptingClassPtr found = FindClass(nameSpace, className);
    if (found == nullptr)
        LogMessageFormat(kLogModeError, "", 32, 0, "Unable to find type [%s]%s.%s", OrEmpty(assemblyName),
                         OrEmpty(nameSpace), OrEmpty(className));
    return found;
}

ScriptingMethodPtr ScriptingManager::FindMethod(const char* nameSpace, const char* className,
                                                const char* methodName) const
{
    ScriptingClassPtr klass = FindClass(nameSpace, className);
    return klass != nullptr && methodName != nullptr ? ScriptingClassGetMethod(klass, methodName, -1) : nullptr;
}

ScriptingMethodPtr ScriptingManager::FindMethodLogged(const char* assemblyName, const char* nameSpace,
                                                      const char* className, const char* methodName) const
{
    ScriptingMethodPtr found = FindMethod(nameSpace, className, methodName);
    if (found == nullptr)
        LogMessageFormat(kLogModeError, "", 18, 0, "Unable to find method %s in [%s]%s.%s", OrEmpty(methodName),
                         OrEmpty(assemblyName), OrEmpty(nameSpace), OrEmpty(className));
    return found;
}

ScriptingClassPtr ScriptingManager::GetEngineClass(const char* name, int silent) const
{
    // Index 0 belongs to the first name in m_AssemblyNames, so the engine assembly has to head
    // that list. Unlike FindClass, this looks in no other image.
    ScriptingImagePtr image = GetAssemblyImage(0);
    ScriptingClassPtr found = image != nullptr && name != nullptr ? ScriptingClassFromName(image, "OrvexEngine", name)
                                                                  : nullptr;
    // Only the lowest bit of silent counts: 1 and 3 suppress the message, 0 and 2 let it through.
    if (found == nullptr && (silent & 1) == 0)
        LogMessageFormat(kLogModeError, "", 111, 0,
                         "Mono Class %s couldn't be found! This might lead to random crashes later on!",
                         OrEmpty(name));
    return found;
}

ScriptingImagePtr ScriptingManager::GetAssemblyImage(int index) const
{
    // With three assemblies the indexes 0 to 2 are in range, while 3 and -1 give null. Null can
    // also come from an index in range whose image was not opened.
    if (index < 0 || static_cast<size_t>(index) >= m_AssemblyImages.size())
        return nullptr;
    return m_AssemblyImages[static_cast<size_t>(index)];
}

int ScriptingManager::GetAssemblyIndex(ScriptingImagePtr image) const
{
    // A null image must not match, for unopened slots hold null too and would yield an index. An
    // image listed twice gives its lowest index.
    for (size_t i = 0; i < m_AssemblyImages.size(); ++i)
        if (image != nullptr && m_AssemblyImages[i] == image)
            return static_cast<int>(i);
    return -1;
}

// Builds both directions of the link between native class IDs and managed classes, matching them
// by name. A collected native class gets its own managed class or, failing that, the one of its
// nearest base that has one; the way back holds own classes only. The assembly images must be open
// before this runs.
void ScriptingManager::RebuildManagedClassTable()
{
    dynamic_array<int> classIDs(kMemTempAlloc);
    FindAllDerivedClasses(0, classIDs, false);
    // The table is indexed by the class ID itself, so IDs 1, 4 and 114 make 115 entries, with null
    // in the gaps. With no IDs at all one entry is left.
    const int largest = classIDs.empty() ? 0 : *std::max_element(classIDs.begin(), classIDs.end());
    m_ClassIDToClass.assign(static_cast<size_t>(largest) + 1, nullptr);
    m_ClassToClassID.clear();

    ScriptingClassPtr engineObject = FindClass("OrvexEngine", "Object");
    // Ascending, so a base's entry is there before its derived classes ask.
    std::vector<ScriptingClassPtr> own(m_ClassIDToClass.size(), nullptr);
    for (int classID : classIDs)
    {
        const char* name = ClassIDToString(classID);
        ScriptingClassPtr klass = FindClass("OrvexEngine", name);
        // A second try, made only when the first finds nothing. A class found in OrvexEngine that
        // then fails the test below is not looked for again in OrvexEngine.Audio.
        if (klass == nullptr)
            klass = FindClass("OrvexEngine.Audio", name);
        // A managed class may share a native class's name without being its counterpart, so it
        // counts only if it derives from the engine's Object. With engineObject null every
        // candidate is dropped and both tables end up without classes.
        if (klass != nullptr && (engineObject == nullptr || !ScriptingClassIsSubclassOf(klass, engineObject)))
            klass = nullptr;
        own[static_cast<size_t>(classID)] = klass;
        // Starts at the class itself and climbs its bases. If class 20 has no managed class of its
        // own and its base 8 has one, entry 20 gets the class of 8 and the climb ends. Reaching ID
        // 0 without a hit leaves the entry null.
        for (int id = classID;; id = GetSuperClassID(id))
        {
            if (static_cast<size_t>(id) < own.size() && own[static_cast<size_t>(id)] != nullptr)
            {
                m_ClassIDToClass[static_cast<size_t>(classID)] = own[static_cast<size_t>(id)];
                break;
            }
            if (id == 0)
                break;
        }
        // Borrowed classes are left out: if 20 uses the class of its base 8, that managed class
        // must lead back to 8, not to 20.
        if (klass != nullptr)
            m_ClassToClassID.emplace_back(klass, classID);
    }
    // Sorted by address for the binary search in GetClassIDForScriptingClass. Stable, so that
    // among pairs with the same managed class the ID collected first stays in front and survives
    // the next step: (A, 4), (A, 9) becomes (A, 4).
    std::stable_sort(m_ClassToClassID.begin(), m_ClassToClassID.end(),
                     [](const std::pair<ScriptingClassPtr, int>& a, const std::pair<ScriptingClassPtr, int>& b) {
                         return std::less<ScriptingClassPtr>()(a.first, b.first);
                     });
    // std::unique drops only equal neighbours and does not shrink the vector, so it needs the sort
    // before it and the erase around it.
    m_ClassToClassID.erase(std::unique(m_ClassToClassID.begin(), m_ClassToClassID.end(),
                                       [](const std::pair<ScriptingClassPtr, int>& a,
                                          const std::pair<ScriptingClassPtr, int>& b) { return a.first == b.first; }),
                           m_ClassToClassID.end());
}

ScriptingClassPtr ScriptingManager::GetScriptingClassForClassID(int classID) const
{
    if (classID < 0 || static_cast<size_t>(classID) >= m_ClassIDToClass.size())
        return nullptr;
    return m_ClassIDToClass[static_cast<size_t>(classID)];
}

int ScriptingManager::GetClassIDForScriptingClass(ScriptingClassPtr klass) const
{
    // The comparison must be the one the table was sorted with, or the search could miss entries
    // that are there. It may stop at the end or at another class, hence the two tests below.
    const auto found = std::lower_bound(
        m_ClassToClassID.begin(), m_ClassToClassID.end(), klass,
        [](const std::pair<ScriptingClassPtr, int>& entry, ScriptingClassPtr key) {
            return std::less<ScriptingClassPtr>()(entry.first, key);
        });
    return found != m_ClassToClassID.end() && found->first == klass ? found->second : -1;
}

MonoScriptCache* ScriptingManager::FindScriptCache(int32_t key) const
{
    // The lock covers the map, not the cache returned, and no reference is added.
    // RetainRegisteredScriptCache is the call that gives a counted one.
    PlainMutexLock lock(m_ScriptCacheLock);
    const auto found = m_ScriptCaches.find(key);
    return found != m_ScriptCaches.end() ? found->second : nullptr;
}

void ScriptingManager::RegisterScriptCache(MonoScriptCache* cache)
{
    if (cache == nullptr)
        return;
    PlainMutexLock lock(m_ScriptCacheLock);
    // The [] operator makes a null entry for a new key. The first cache under a key stays; a later
    // one with the same key is left out silently, and no reference count changes.
    MonoScriptCache*& slot = m_ScriptCaches[cache->key];
    if (slot == nullptr)
        slot = cache;
}

MonoScriptCache* ScriptingManager::RetainRegisteredScriptCache(int32_t key, ScriptingClassPtr klass)
{
    PlainMutexLock lock(m_ScriptCacheLock);
    const auto found = m_ScriptCaches.find(key);
    // Keys are 32-bit hashes: another class may own this one.
    if (found == m_ScriptCaches.end() || found->second == nullptr || found->second->klass != klass)
        return nullptr;
    // Raised while the lock is still held. DropScriptCache reads the count under the same lock, so
    // it cannot remove the entry between the find and this step.
    found->second->refCount.fetch_add(1, std::memory_order_seq_cst);
    return found->second;
}

// built must not be null. It is entered if its key is free. If a cache of the same class holds the
// key, that one is returned and built stays unused, which the caller can tell by the different
// pointer. If another class owns the key, built is returned but not entered. The returned cache
// gains one reference in each case.
MonoScriptCache* ScriptingManager::RegisterOrRetainScriptCache(MonoScriptCache* built)
{
    PlainMutexLock lock(m_ScriptCacheLock);
    MonoScriptCache*& slot = m_ScriptCaches[built->key];
    MonoScriptCache* kept = slot != nullptr && slot->klass == built->klass ? slot : built;
    if (slot == nullptr)
        slot = built;
    kept->refCount.fetch_add(1, std::memory_order_seq_cst);
    return kept;
}

// True says that the map held this very cache, not that it was freed. With a count of 1 the entry
// is erased and that reference released; with a count of 2 the entry stays and the count is left
// as it is.
bool ScriptingManager::DropScriptCache(const MonoScriptCache* released)
{
    if (released == nullptr)
        return false;
    MonoScriptCache* dropped = nullptr;
    {
        PlainMutexLock lock(m_ScriptCacheLock);
        const auto found = m_ScriptCaches.find(released->key);
        // A cache whose key another class's cache holds was never bound.
        if (found == m_ScriptCaches.end() || found->second != released)
            return false;
        if (GetScriptCacheRefCount(found->second) <= 1)
        {
            dropped = found->second;
            // Erased before the release, so that no other thread can find the cache in the map
            // once it is being freed.
            m_ScriptCaches.erase(found);
        }
    }
    // Freed outside the lock: the serializer's release hook runs then.
    ReleaseScriptCacheReference(dropped);
    return true;
}

// ---- MonoManager

MonoManager::MonoManager(MemLabelId label, ObjectCreationMode mode) : ScriptingManager(label, mode)
{
}

MonoManager::~MonoManager()
{
    // The hook calls into managed code through the manager in the context:
    // it goes first, unless another manager stands there now.
    if (GetManagerFromContext(kMonoManager) == nullptr || GetManagerFromContext(kMonoManager) == this)
        if (GetLogPreHook() == &ExtractStackTraceForLog)
            SetLogPreHook(nullptr);
}

// One body serves reading, writing and visiting, so the order is the same in each: the base class,
// the scripts, then the assembly names. Changing it changes what is stored and read back.
template<class TransferFunction>
void MonoManager::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(2);
    // The set travels as the engine's "set" of references; reading (and a
    // remapping visit) refills it from what was transferred.
    StoredOrderSet<PPtr<MonoScript>> scripts;
    scripts.assign(m_Scripts.begin(), m_Scripts.end());
    transfer.Transfer(scripts, "m_Scripts");
    if constexpr (TransferFunction::IsReading() || std::is_same_v<TransferFunction, PPtrVisitTransfer>)
    {
        // Cleared only after the transfer, since the temporary set was filled from it above.
        // Without this, scripts absent from the data would stay registered.
        m_Scripts.clear();
        for (const PPtr<MonoScript>& script : scripts)
            m_Scripts.insert(script);
    }
    transfer.Transfer(m_AssemblyNames, "m_AssemblyNames");
}

// The order matters. The images must be open before the two steps that look up classes in them,
// and the hook goes in last because it calls managed code through this manager, whose record is
// filled by then.
void MonoManager::OnAfterLoad(int)
{
    OpenAssemblies();
    FillCommonClasses();
    RebuildManagedClassTable();
    SetLogPreHook(&ExtractStackTraceForLog);
}

// Keeps m_AssemblyImages parallel to m_AssemblyNames, image i belonging to name i. GetEngineClass
// counts on this when it takes image 0.
void MonoManager::OpenAssemblies()
{
    // Names from the data only select among the images registered with the
    // runtime; nothing is opened from disk.
    m_AssemblyImages.resize(m_AssemblyNames.size(), nullptr);
    // An empty name still keeps its slot. With the names "A.dll", "" and "B.dll" the last image
    // lands at index 2, so positions in the two lists agree.
    for (size_t i = 0; i < m_AssemblyNames.size(); ++i)
        if (!m_AssemblyNames[i].empty())
            m_AssemblyImages[i] = mrt::OpenImage(m_AssemblyNames[i].c_str());
}

void MonoManager::FillCommonClasses()
{
    // Starts from nulls, so nothing from an earlier fill remains in a field that the table does
    // not mention.
    m_CommonClasses = WellKnownScriptingClasses{};
    for (const WellKnownEntry& entry : kWellKnownEntries)
    {
        switch (entry.kind)
        {
        case WellKnownEntry::kClass:
            m_CommonClasses.*entry.classSlot = entry.logged
                                                   ? FindClassLogged(entry.assembly, entry.nameSpace, entry.className)
                                                   : FindClass(entry.nameSpace, entry.className);
            break;
        case WellKnownEntry::kMethod:
            m_CommonClasses.*entry.methodSlot =
                entry.logged ? FindMethodLogged(entry.assembly, entry.nameSpace, entry.className, entry.methodName)
                             : FindMethod(entry.nameSpace, entry.className, entry.methodName);
            break;
        case WellKnownEntry::kEngineClass:
            m_CommonClasses.*entry.classSlot = GetEngineClass(entry.className, entry.logged ? 0 : 1);
            break;
        case WellKnownEntry::kEngineImage:
            // Needs the engineObject entry to come earlier in the table; placed before it, this
            // would see null and store null without a message.
            m_CommonClasses.engineImage =
                m_CommonClasses.engineObject != nullptr ? ScriptingClassGetImage(m_CommonClasses.engineObject) : nullptr;
            break;
        case WellKnownEntry::kSingleArray:
            // Built from floatSingle, whose entry must therefore come first. If that class was
            // missed, its own entry has logged it and this field stays null.
            m_CommonClasses.floatSingleArray =
                m_CommonClasses.floatSingle != nullptr ? ScriptingArrayClassOf(m_CommonClasses.floatSingle, 1) : nullptr;
            break;
        }
    }
}

void MonoManager::RegisterScript(MonoScript& script)
{
    // The set holds a reference and not the object, so a script that is gone later leaves a
    // reference giving null, which FindRegisteredScript removes.
    m_Scripts.insert(PPtr<MonoScript>(&script));
}

// Walks the set in its order and returns the first script that matches, dropping references
// without an object on the way. With gone, A, gone, B in the set, a search for A removes the first
// dead reference, returns A and leaves the second for a later search.
template<class Predicate>
MonoScript* MonoManager::FindRegisteredScript(Predicate matches)
{
    for (auto it = m_Scripts.begin(); it != m_Scripts.end();)
    {
        MonoScript* script = it->Dereference();
        if (script == nullptr)
        {
            // erase gives the iterator of the next element, so the loop goes on without ++;
            // stepping as well would skip a script.
            it = m_Scripts.erase(it);
            continue;
        }
        if (matches(*script))
            return script;
        ++it;
    }
    return nullptr;
}

MonoScript* MonoManager::FindScriptByClassName(const char* name)
{
    if (name == nullptr)
        return nullptr;
    // Compares the class name and nothing else, so if two scripts share it across namespaces, the
    // one earlier in the set is found.
    return FindRegisteredScript([name](MonoScript& script) { return script.GetScriptClassName() == name; });
}

MonoScript* MonoManager::FindScriptForClass(ScriptingClassPtr klass)
{
    // Without this check null would match the first script whose GetClass gives null.
    if (klass == nullptr)
        return nullptr;
    return FindRegisteredScript([klass](MonoScript& script) { return script.GetClass() == klass; });
}

// ---- free look-ups

MonoManager* GetMonoManager()
{
    // While a placeholder stands for the class, an object in the context may not be a real
    // MonoManager and must not be cast to one.
    if (IsPlaceholderClass(MonoManager::kClassID))
        return nullptr;
    Object* manager = GetManagerFromContext(kMonoManager);
    return manager != nullptr && manager->GetClassID() == MonoManager::kClassID ? static_cast<MonoManager*>(manager)
                                                                               : nullptr;
}

ScriptingClassPtr FindScriptingClass(const char*, const char* nameSpace, const char* className)
{
    if (const MonoManager* manager = GetMonoManager())
        return manager->FindClass(nameSpace, className);
    // Without a manager only the core library can be searched, so System classes are found while
    // those of the listed assemblies give null.
    return className != nullptr ? ScriptingClassFromName(ScriptingGetCorlibImage(), OrEmpty(nameSpace), className)
                                : nullptr;
}

ScriptingClassPtr FindScriptingClassLogged(const char* assemblyName, const char* nameSpace, const char* className)
{
    // Logs here and not through FindClassLogged, so a miss is reported with or without a manager.
    ScriptingClassPtr found = FindScriptingClass(assemblyName, nameSpace, className);
    if (found == nullptr)
        LogMessageFormat(kLogModeError, "", 32, 0, "Unable to find type [%s]%s.%s", OrEmpty(assemblyName),
                         OrEmpty(nameSpace), OrEmpty(className));
    return found;
}

ScriptingMethodPtr FindScriptingMethod(const char* assemblyName, const char* nameSpace, const char* className,
                                       const char* methodName)
{
    ScriptingClassPtr klass = FindScriptingClass(assemblyName, nameSpace, className);
    return klass != nullptr && methodName != nullptr ? ScriptingClassGetMethod(klass, methodName, -1) : nullptr;
}

ScriptingMethodPtr FindScriptingMethodLogged(const char* assemblyName, const char* nameSpace, const char* className,
                                             const char* methodName)
{
    ScriptingMethodPtr found = FindScriptingMethod(assemblyName, nameSpace, className, methodName);
    if (found == nullptr)
        LogMessageFormat(kLogModeError, "", 18, 0, "Unable to find method %s in [%s]%s.%s", OrEmpty(methodName),
                         OrEmpty(assemblyName), OrEmpty(nameSpace), OrEmpty(className));
    return found;
}

ScriptingClassPtr GetEngineScriptingClass(const char* name, int silent)
{
    if (const MonoManager* manager = GetMonoManager())
        return manager->GetEngineClass(name, silent);
    // Without a manager there is no first assembly to look in, so this is always a miss, reported
    // under the same bit of silent as in GetEngineClass.
    if ((silent & 1) == 0)
        LogMessageFormat(kLogModeError, "", 111, 0,
                         "Mono Class %s couldn't be found! This might lead to random crashes later on!",
                         OrEmpty(name));
    return nullptr;
}

ScriptingClassPtr GetScriptingClassForClassID(int classID)
{
    const MonoManager* manager = GetMonoManager();
    return manager != nullptr ? manager->GetScriptingClassForClassID(classID) : nullptr;
}

int GetClassIDForScriptingClass(ScriptingClassPtr klass)
{
    const MonoManager* manager = GetMonoManager();
    return manager != nullptr && klass != nullptr ? manager->GetClassIDForScriptingClass(klass) : -1;
}

ScriptingObjectPtr CreateScriptingObjectForClassID(int classID)
{
    const MonoManager* manager = GetMonoManager();
    // IDs past the table are refused even if one of their bases has a managed class; the climb
    // below starts only from IDs the table covers.
    if (manager == nullptr || classID < 0 || static_cast<size_t>(classID) >= manager->GetClassTableSize())
        return nullptr;
    // A collected ID already carries the class of its nearest base that has one, so the first turn
    // settles it. The climb helps IDs in the table's gaps, whose entry is null: the first base
    // with an entry gives the class of the new object.
    for (int id = classID;; id = GetSuperClassID(id))
    {
        if (ScriptingClassPtr klass = manager->GetScriptingClassForClassID(id))
            return ScriptingObjectNew(klass);
        if (id <= 0)
            return nullptr;
    }
}

const WellKnownScriptingClasses* GetWellKnownScriptingClasses()
{
    const MonoManager* manager = GetMonoManager();
    // Points at the manager's own record, not a copy. A reload refills it and it goes away with
    // the manager, so fetch it again rather than keep the pointer.
    return manager != nullptr ? &manager->GetCommonClasses() : nullptr;
}
