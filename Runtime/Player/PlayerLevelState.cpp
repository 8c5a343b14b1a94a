/*
 * Replaces one level's objects with the next one's and keeps a single record of which level is
 * current. The three entry points for loads share one waking path: the queue's objects are
 * registered, their managers are bound where asked, callbacks get the list of IDs, and the objects
 * wake between two such callbacks. A single-level switch wraps this in an unload, during which a
 * hide flag set for that time shields the kept objects. Objects are carried across these steps as
 * instance IDs and looked up again before use, since a destroy in between can invalidate a
 * pointer.
 */
#include "Runtime/Player/PlayerLevelState.h"

#include <set>
#include <vector>

#include "Platform/PlatformTime.h"
#include "Runtime/BaseClasses/DelayedCallManager.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/BaseClasses/GlobalCallbacks.h"
#include "Runtime/BaseClasses/InstanceIDMap.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/BaseClasses/ManagerLoading.h"
#include "Runtime/BaseClasses/MessageIdentifier.h"
#include "Runtime/BaseClasses/MessageIdentifiers.h"
#include "Runtime/GI/GISceneManager.h"
#include "Runtime/Lighting/CameraRegistry.h"
#include "Runtime/Camera/QualitySettings.h"
#include "Runtime/Textures/RenderBufferManager.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Mono/ManagedRuntime.h"
#include "Runtime/Player/ModuleInterfaceRegistry.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/Serialize/AfterLoadQueue.h"
#include "Runtime/Settings/BuildSettings.h"
#include "Runtime/Transform/Transform.h"
#include "Runtime/Utilities/InitCleanup.h"
#include "Runtime/Utilities/TickConversion.h"

namespace
{
// Hide flag 4 (bit 16 of the flags word): protected from the level unload.
const uint32_t kProtectedFromLevelUnloadFlag = 4;
const char kMainDataLevelName[] = "mainData";
enum { kAwakeLoadedLevelMode = 3 };

PlayerLevelState* g_LevelState = nullptr;
void (*g_HideOnScreenKeyboard)() = nullptr;

void CreateLevelState(void*)
{
    if (g_LevelState == nullptr)
        g_LevelState = new PlayerLevelState{-1, std::string(), dynamic_array<InstanceID>(kMemManager)};
    // The pointer is set by now, so the GetPlayerLevelState call inside ResetLevelState returns at
    // once instead of coming back here. An existing record is reset in place, so references to it
    // stay valid.
    ResetLevelState(-1);
}

void DestroyLevelState(void*)
{
    delete g_LevelState;
    // Nulling the pointer makes a later GetPlayerLevelState build a fresh record rather than hand
    // out the freed one.
    g_LevelState = nullptr;
}

InitCleanupRegistration g_LevelStateRegistration(&CreateLevelState, &DestroyLevelState, 0);

// Only this object's flag: a game object's own setter would pass its flags
// on to its components.
void SetProtected(Object& object, bool protect)
{
    const uint32_t flags = object.GetHideFlags();
    // The qualified call bypasses the virtual override. Only the one flag changes, so the object's
    // other hide flags survive a protect and unprotect pair.
    object.Object::SetHideFlags(protect ? flags | kProtectedFromLevelUnloadFlag : flags & ~kProtectedFromLevelUnloadFlag);
}

// Walks down only: parents and siblings of the starting object are not added. The set absorbs
// duplicates, as when both a parent and its child are on the keep-alive list.
void CollectGameObjectHierarchy(GameObject& gameObject, std::set<InstanceID>& out)
{
    out.insert(gameObject.GetInstanceID());
    for (int i = 0; i < gameObject.GetComponentCount(); ++i)
        if (Component* component = gameObject.GetComponentPtrAtIndex(i))
            out.insert(component->GetInstanceID());
    if (Transform* transform = gameObject.GetTransformComponent())
        for (int i = 0; i < transform->GetChildrenCount(); ++i)
            if (Transform* childTransform = transform->GetChildPtr(i))
                if (GameObject* child = childTransform->GetPlacedGameObject())
                    CollectGameObjectHierarchy(*child, out);
}

// The object and what it owns: a component stands for its game object.
void CollectOwnedObjects(Object& object, std::set<InstanceID>& out)
{
    if (IsDerivedFrom(object.GetClassID(), GameObject::kClassID))
        CollectGameObjectHierarchy(static_cast<GameObject&>(object), out);
    else if (IsDerivedFrom(object.GetClassID(), Component::kClassID) &&
             static_cast<Component&>(object).GetGameObjectPtr() != nullptr)
        CollectGameObjectHierarchy(static_cast<Component&>(object).GetGameObject(), out);
    else
        out.insert(object.GetInstanceID());
}

void LetPhysicsTakeLoadedState()
{
    if (Object* physics = GetManagerFromContext(kPhysicsManager))
        physics->OnAfterLoad(0);
}

void RunDelayedCallsAfterLoading()
{
    if (GetManagerFromContext(kDelayedCallManager) != nullptr)
        GetDelayedCallManager().Update(DelayedCallManager::kAfterLoadingCompleted);
}

void ApplyCurrentQualityLevel()
{
    if (QualitySettings* quality = GetQualitySettingsPtr())
        quality->ApplySettings();
}

// The GI runtimes load the scene's precomputed data.
void ForwardSceneLoadToGI(const char* scenePath)
{
    if (GISceneManager* gi = GetGISceneManagerPtr())
        gi->OnSceneLoaded(scenePath);
}

// The scene's managers first, bound into the manager context (except for
// additive loads, which keep the level's own); then every object is woken.
void AwakeQueued(AfterLoadQueue& awakeQueue, int mode, bool bindManagers)
{
    if (bindManagers)
        BindSceneManagers(awakeQueue);
    dynamic_array<InstanceID> sceneObjects(kMemTempAlloc);
    sceneObjects.reserve(awakeQueue.GetItemCount());
    // The IDs are copied before anything wakes, so both callbacks below receive the same list
    // whatever the waking does to the queue.
    for (int group = 0; group < AfterLoadQueue::kGroupCount; ++group)
        for (const AfterLoadQueue::Item& item : awakeQueue.GetGroup(group))
            sceneObjects.push_back(item.instanceID);
    // The caller's mode (0 for a level switch, 2 for the main data, the loader's own for additive
    // loads) reaches only the callbacks; the waking itself uses the same fixed mode for all three.
    GetGlobalCallbacks().didLoadSceneObjects.Invoke(sceneObjects, awakeQueue, mode);
    awakeQueue.CallOnAfterLoad(kAwakeLoadedLevelMode, true);
    GetGlobalCallbacks().didAwakeSceneObjects.Invoke(sceneObjects, awakeQueue, mode);
}

// The second half of a level switch, run when the old level is gone. Physics, delayed calls and
// quality settings come last because they need the new objects awake and the new managers bound.
void AfterLevelLoaded(AfterLoadQueue& awakeQueue)
{
    awakeQueue.RegisterObjects();
    AwakeQueued(awakeQueue, 0, true);
    GetGlobalCallbacks().didLoadScene.Invoke();
    // Zero frames to keep, where the frame loop grants 15, so buffers left from the old level get
    // no grace period.
    if (TempBufferManager* buffers = GetTempBufferManager())
        buffers->GarbageCollect(0);
    ClearLoggedOnceMessages();
    ScriptingGCCollect();
    UpdateAllRenderers();
    LetPhysicsTakeLoadedState();
    RunDelayedCallsAfterLoading();
    ApplyCurrentQualityLevel();
}
}

PlayerLevelState& GetPlayerLevelState()
{
    if (g_LevelState == nullptr)
        CreateLevelState(nullptr);
    return *g_LevelState;
}

void ResetLevelState(int levelIndex)
{
    PlayerLevelState& state = GetPlayerLevelState();
    state.keepAliveObjects.clear();
    state.levelIndex = levelIndex;
    state.levelName.clear();
}

void KeepAliveOnLevelLoad(Object* object)
{
    // Nothing is checked for duplicates here; PlayerLoadLevel gathers the entries into a set, so a
    // repeated ID does no harm.
    GetPlayerLevelState().keepAliveObjects.push_back(object != nullptr ? object->GetInstanceID() : 0);
}

void SetOnScreenKeyboardHideHandler(void (*hide)())
{
    g_HideOnScreenKeyboard = hide;
}

bool IsProtectedFromLevelUnload(const Object& object)
{
    return (object.GetHideFlags() & kProtectedFromLevelUnloadFlag) != 0;
}

void DestroyUnprotectedGameObjects(bool persistent)
{
    // The list is completed before the first destroy, because destroying a root also removes its
    // children and would disturb a search still under way.
    std::vector<InstanceID> candidates;
    FindInstanceIDsOfType(GameObject::kClassID, &candidates, true);
    std::vector<InstanceID> doomed;
    for (InstanceID id : candidates)
        if (const Object* object = FindLoadedObject(id))
            if (!IsProtectedFromLevelUnload(*object) && object->IsPersistent() == persistent)
                doomed.push_back(id);
    // Roots take their children with them; then whatever is left.
    for (InstanceID id : doomed)
        if (Object* object = FindLoadedObject(id))
        {
            GameObject& gameObject = static_cast<GameObject&>(*object);
            const Transform* transform = gameObject.GetTransformComponent();
            // A game object without a transform counts as a root. Children are passed over here;
            // those that went with their root are no longer found by the second loop.
            if (!gameObject.IsDestroying() && (transform == nullptr || transform->GetParent() == nullptr))
                DestroyObjectChecked(object);
        }
    for (InstanceID id : doomed)
        if (Object* object = FindLoadedObject(id))
            DestroyObjectChecked(object);
}

void UnloadLevelObjects()
{
    const uint64_t start = orvex::platform::GetMonotonicTicks();
    DestroyUnprotectedGameObjects(false);

    DestroySceneManagers();
    GetGlobalCallbacks().didUnloadUnusedAssets.Invoke();

    // Ticks become nanoseconds, then seconds, then milliseconds: 25,000,000 ns gives 0.025 s and
    // prints as 25 ms.
    const float seconds =
        static_cast<float>(TicksToNanoseconds(orvex::platform::GetMonotonicTicks() - start)) * 1e-9f;
    PrintConsole("UnloadTime: %f ms\n", static_cast<double>(seconds * 1000.0f));
}

// The order matters: kept objects are protected before the unload and released after it, and the
// level record is updated before the new objects wake, so their code already gets the new name
// from GetLoadedLevelName.
void PlayerLoadLevel(int levelIndex, const std::string& levelPath, AfterLoadQueue& awakeQueue)
{
    PlayerLevelState& state = GetPlayerLevelState();
    // Kept objects destroyed meanwhile drop out (the last one takes the place).
    std::set<InstanceID> kept;
    for (size_t i = 0; i < state.keepAliveObjects.size();)
    {
        Object* object = FindLoadedObject(state.keepAliveObjects[i]);
        if (object == nullptr)
        {
            // The index stays put, so the moved entry is tested next. With [7, 8, 9] and 7 gone,
            // the list becomes [9, 8] and 9 is looked up at index 0. If the last entry is the
            // missing one, it is copied onto itself and popped, which ends the loop.
            state.keepAliveObjects[i] = state.keepAliveObjects.back();
            state.keepAliveObjects.pop_back();
            continue;
        }
        CollectOwnedObjects(*object, kept);
        ++i;
    }

    if (g_HideOnScreenKeyboard != nullptr)
        g_HideOnScreenKeyboard();

    // Only what is protected here is unprotected again.
    std::vector<InstanceID> protectedHere;
    for (InstanceID id : kept)
        if (Object* object = FindLoadedObject(id))
            if (!IsProtectedFromLevelUnload(*object))
            {
                SetProtected(*object, true);
                // Objects that carried the flag beforehand are not listed, so they still carry it
                // after the switch.
                protectedHere.push_back(id);
            }

    if (IAudio* audio = GetIAudio())
        audio->SuspendVideoTextures();
    UnloadLevelObjects();
    // Left set, the flag would shield these objects from later unloads even after they had dropped
    // off the keep-alive list.
    for (InstanceID id : protectedHere)
        if (Object* object = FindLoadedObject(id))
            SetProtected(*object, false);

    state.levelIndex = levelIndex;
    state.levelName = levelPath;
    AfterLevelLoaded(awakeQueue);

    // Sent after the waking, so new objects receive the message along with the kept ones. Its
    // argument is the level index, negative for a level outside the build list.
    MessageData data;
    data.SetData(levelIndex, MessageIdentifier::kParameterInt);
    SendMessageToAllActiveGameObjects(kMessageOnLevelWasLoaded, data);
    ForwardSceneLoadToGI(levelPath.c_str());
    GetGlobalCallbacks().didUnloadPreviousScene.Invoke();
    if (TimeManager* time = GetTimeManagerPtr())
        time->DidLoadLevel();
}

std::string g_AdditiveLevelName;

// A scene's name: its path's last component without the extension.
static std::string SceneNameOfPath(const std::string& levelPath)
{
    const size_t slash = levelPath.find_last_of('/');
    std::string name = slash == std::string::npos ? levelPath : levelPath.substr(slash + 1);
    const size_t dot = name.find_last_of('.');
    // "Levels/Cave.unity" gives "Cave" and "a.b.unity" gives "a.b". A dot in first place is no
    // extension, so ".cave" stays whole rather than becoming empty.
    if (dot != std::string::npos && dot != 0)
        name.resize(dot);
    return name;
}

void PlayerIntegrateAdditive(const std::string& levelPath, AfterLoadQueue& awakeQueue, int mode)
{
    // Set before registering so code run by the registration or waking can ask for the name. The
    // level record is left alone: GetLoadedLevelName goes on naming the level loaded before.
    g_AdditiveLevelName = SceneNameOfPath(levelPath);
    awakeQueue.RegisterObjects();
    AwakeQueued(awakeQueue, mode, false);
    g_AdditiveLevelName.clear();
}

std::string GetAdditiveLevelName()
{
    return g_AdditiveLevelName;
}

void PlayerIntegrateMainData(AfterLoadQueue& awakeQueue)
{
    // The main data brings the first level's managers.
    DestroySceneManagers();
    // The old managers must be gone by now, as the waking binds the queue's managers in their
    // place. Unlike a level switch, this neither destroys game objects nor touches the level
    // record.
    awakeQueue.RegisterObjects();
    AwakeQueued(awakeQueue, 2, true);
    LetPhysicsTakeLoadedState();
    RunDelayedCallsAfterLoading();
    ApplyCurrentQualityLevel();
    UpdateAllRenderers();
    ForwardSceneLoadToGI(kMainDataLevelName);
}

std::string GetLoadedLevelName()
{
    const PlayerLevelState& state = GetPlayerLevelState();
    const BuildSettings* build = GetBuildSettingsPtr();
    // A negative index, absent build settings or an empty name in the list all fall through to the
    // stored path.
    if (state.levelIndex >= 0 && build != nullptr)
    {
        std::string name = build->GetSceneName(state.levelIndex);
        if (!name.empty())
            return name;
    }
    // A scene outside the build list goes by the name stored for it.
    return SceneNameOfPath(state.levelName);
}
