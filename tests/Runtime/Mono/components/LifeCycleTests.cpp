/*
 * Checks which script methods a behaviour receives, and in what order, as it is added, enabled,
 * disabled, cloned, given another script or destroyed. Scripts are built from lists of method
 * specs; a call is recorded as Class.Method in the list that Calls() returns, and a spec can carry
 * an action that runs in the call. Adding a script to an active game object runs Awake and
 * OnEnable at once, while Start and Update wait for PlayerLoop or Frame(), so the point where a
 * test clears the list decides which calls it compares.
 */
#include <gtest/gtest.h>

#include "Runtime/BaseClasses/CloneObject.h"
#include "Runtime/BaseClasses/MessageIdentifiers.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Lighting/CameraRegistry.h"
#include "Runtime/IMGUI/GUIManager.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Mono/MonoScript.h"
#include "Runtime/Mono/ScriptingExceptions.h"
#include "Runtime/Player/ModuleInterfaceRegistry.h"
#include "tests/Runtime/Mono/components/ComponentFixture.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestFolders.h"
#include "tools/LightVolumeMeshes/LightVolumeMeshes.h"

namespace component_tests
{
namespace
{
// Fits the action of a MethodSpec; control leaves by the managed exception, so there is no return.
ScriptingObjectPtr Throw(MonoBehaviour*, const ScriptingArguments&)
{
    ThrowManagedException("System", "InvalidOperationException", "%s", "thrown by the script");
}

MethodSpec Record(const char* name)
{
    // Without an action the method does nothing but appear in the call list.
    return MethodSpec{name};
}

// The life-cycle methods of a plain script.
std::vector<MethodSpec> LifeCycle()
{
    // The order is relied on: tests replace the action at index 0, Awake, and at index 4,
    // OnDisable.
    return {Record("Awake"), Record("OnEnable"), Record("Start"), Record("Update"), Record("OnDisable"),
            Record("OnDestroy")};
}

class LifeCycleTest : public ScriptComponentTest
{
};

TEST_F(LifeCycleTest, Scenarios)
{
    // run acts and may add its own marks, such as "--" between two frames; expected is the whole
    // call list after it, marks included.
    struct Scenario
    {
        const char* name;
        std::function<void()> run;
        CallList expected;
    };
    const Scenario scenarios[] = {
        {"enabled during another script's Update: Awake and OnEnable at once, Start and LateUpdate that frame, "
         "Update next frame",
         [] {
             GameObject& sleeping = orvex::test::MakeGameObject("sleeping");
             // Inactive before the script is added, so that Awake waits for the activation in
             // Waker's Update.
             sleeping.Deactivate();
             AddScript(sleeping, Script("Woken", {Record("Awake"), Record("OnEnable"), Record("Start"),
                                                   Record("Update"), Record("LateUpdate")}));
             // The action looks the object up by ID when it runs and holds no pointer to it.
             const InstanceID sleepingID = sleeping.GetInstanceID();
             int updates = 0;
             AddScript(orvex::test::MakeGameObject("waker"),
                       Script("Waker", {MethodSpec{"Update", [sleepingID, updates](MonoBehaviour*,
                                                                                const ScriptingArguments&) mutable {
                                             // updates is the action's own copy, kept from call to
                                             // call: the first Update activates, later ones do
                                             // nothing.
                                             if (updates++ == 0)
                                                 static_cast<GameObject*>(FindLoadedObject(sleepingID))->Activate();
                                             return nullptr;
                                         }}}));
             Calls().clear();
             // Woken is activated in the middle of this frame's updates: it still gets Start and
             // LateUpdate, but its first Update comes after the mark.
             PlayerLoop(false, true, nullptr);
             Calls().push_back("--");
             PlayerLoop(false, true, nullptr);
         },
         {"Waker.Update", "Woken.Awake", "Woken.OnEnable", "Woken.Start", "Woken.LateUpdate", "--", "Waker.Update",
          "Woken.Update", "Woken.LateUpdate"}},
        {"an exception in Awake disables the behaviour: no OnEnable, no Start",
         [] {
             std::vector<MethodSpec> methods = LifeCycle();
             methods[0].action = &Throw;
             MonoBehaviour& behaviour = AddScript(orvex::test::MakeGameObject("thrower"), Script("Thrower", methods));
             PlayerLoop(false, true, nullptr);
             // Disabling it calls OnDisable although OnEnable has not run.
             EXPECT_FALSE(behaviour.GetEnabled());
         },
         {"Thrower.Awake", "Thrower.OnDisable"}},
        {"disabled at load: Awake only; enabled later: OnEnable and Start, no second Awake; disabled before "
         "Awake: no OnDisable",
         [] {
             GameObject& gameObject = orvex::test::MakeGameObject("late");
             gameObject.Deactivate();
             MonoBehaviour& behaviour = AddScript(gameObject, Script("Late", LifeCycle()));
             // It has not been awake yet, so this records nothing; the activation below then gives
             // it Awake without OnEnable.
             behaviour.SetEnabled(false);
             gameObject.Activate();
             PlayerLoop(false, true, nullptr);
             Calls().push_back("--");
             behaviour.SetEnabled(true);
             PlayerLoop(false, true, nullptr);
         },
         {"Late.Awake", "--", "Late.OnEnable", "Late.Start", "Late.Update"}},
        {"destroyed in its own OnDisable: OnDestroy from the destruction, no OnDisableINTERNAL",
         [] {
             std::vector<MethodSpec> methods = LifeCycle();
             methods[4].action = [](MonoBehaviour* self, const ScriptingArguments&) {
                 // Destroys the behaviour while SetEnabled is still running on it.
                 DestroyObjectChecked(self);
                 return nullptr;
             };
             // Present so that a call to it would be recorded; the expected list shows there is
             // none.
             methods.push_back(Record("OnDisableINTERNAL"));
             MonoBehaviour& behaviour = AddScript(orvex::test::MakeGameObject("self"), Script("SelfDestroyer", methods));
             // Taken beforehand, since the reference dangles after SetEnabled returns.
             const InstanceID id = behaviour.GetInstanceID();
             Calls().clear();
             behaviour.SetEnabled(false);
             EXPECT_EQ(nullptr, FindLoadedObject(id));
         },
         {"SelfDestroyer.OnDisable", "SelfDestroyer.OnDestroy"}},
        {"a new script: OnDisable of the old instance, OnEnable of the new one, no second Awake",
         [] {
             MonoBehaviour& behaviour = AddScript(orvex::test::MakeGameObject("changing"),
                                                  Script("Before", {Record("Awake"), Record("OnEnable"),
                                                                    Record("OnDisable")}));
             ScriptingClassPtr after = Script("After", {Record("Awake"), Record("OnEnable"), Record("OnDisable")});
             ScriptingObjectPtr before = behaviour.GetInstance();
             // The behaviour has been awake already, so the new instance starts with OnEnable.
             behaviour.SetScript(PPtr<MonoScript>(CreateMonoScriptForClass(after)));
             // The old instance is cut off from the behaviour: no cached native pointer remains in
             // it.
             EXPECT_EQ(nullptr, ScriptingObjectGetCachedPtr(before));
             EXPECT_EQ(after, ScriptingObjectGetClass(behaviour.GetInstance()));
         },
         {"Before.Awake", "Before.OnEnable", "Before.OnDisable", "After.OnEnable"}},
        {"a persistent state-machine asset gets no calls; its copy gets Awake and OnEnable",
         [] {
             MonoBehaviour& asset = *static_cast<MonoBehaviour*>(
                 Object::Produce(MonoBehaviour::kClassID, 0, kMemBaseObject, kCreateDefault));
             // Set first, so that the asset is already persistent when it gets its class and is
             // initialized.
             asset.SetIsPersistent(true);
             asset.SetClass(Script("StateScript", {Record("Awake"), Record("OnEnable")},
                                   GetStandIns().stateMachineBehaviour));
             asset.ResetAndInitialize();
             EXPECT_TRUE(asset.IsTemplate());
             Calls().push_back("--");
             // The copy does not count as a template, so it gets the calls the asset was spared.
             Object* copy = CloneObject(&asset);
             ASSERT_NE(nullptr, copy);
             EXPECT_FALSE(static_cast<MonoBehaviour*>(copy)->IsTemplate());
         },
         {"--", "StateScript.Awake", "StateScript.OnEnable"}},
        {"Main before Start, each may be a coroutine; a script with neither Update nor lists still starts once",
         [] {
             MonoBehaviour& behaviour = AddScript(
                 orvex::test::MakeGameObject("starter"),
                 Script("Starter", {Routine("Main", "main", {[] { return nullptr; }}), Record("Start")}));
             // The first frame runs Main up to its yield and then Start, without waiting for Main
             // to finish; the second ends the coroutine and calls neither again.
             PlayerLoop(false, true, nullptr);
             PlayerLoop(false, true, nullptr);
             EXPECT_TRUE(behaviour.GetDidStart());
         },
         {"Starter.Main", "main.1", "Starter.Start", "main.end"}},
    };
    for (const Scenario& scenario : scenarios)
    {
        SCOPED_TRACE(scenario.name);
        Calls().clear();
        {
            // Takes in the exceptions that scenarios log on purpose.
            orvex::test::LogCapture log;
            scenario.run();
        }
        EXPECT_EQ(scenario.expected, Calls());
        // Cleared after the comparison, because destroying the scene can record more calls; the
        // next round drops them.
        ClearScene();
    }
}

TEST_F(LifeCycleTest, AnExceptionInAwakeIsLoggedWithTheBehaviour)
{
    std::vector<MethodSpec> methods = LifeCycle();
    methods[0].action = &Throw;
    // Awake runs inside AddScript, so the capture has to begin before it.
    orvex::test::LogCapture log;
    MonoBehaviour& behaviour = AddScript(orvex::test::MakeGameObject("thrower"), Script("Thrower", methods));
    const auto entries = log.LogEntriesContaining("thrown by the script");
    ASSERT_EQ(1u, entries.size()) << log.AllText();
    EXPECT_EQ(behaviour.GetInstanceID(), entries[0].instanceID);
}

TEST_F(LifeCycleTest, ListsAreJoinedOnlyForTheMethodsAClassHas)
{
    GUIManager& gui = *GetGUIManagerPtr();
    CameraRegistry& cameras = *GetCameraRegistry();
    GameObject& gameObject = orvex::test::MakeGameObject("lists");
    // A class with Start alone joins neither list.
    AddScript(gameObject, Script("OnlyStart", {Record("Start")}));
    EXPECT_EQ(0u, gui.GetGUIBehaviourCount());
    EXPECT_EQ(0u, cameras.GetRenderObjectBehaviourCount());
    MonoBehaviour& drawing = AddScript(gameObject, Script("Drawing", {Record("OnGUI"), Record("OnRenderObject")}));
    EXPECT_EQ(1u, gui.GetGUIBehaviourCount());
    EXPECT_EQ(1u, cameras.GetRenderObjectBehaviourCount());
    // Start still runs once through the delayed call; OnGUI in the frame's
    // repaint, after its layout pass; OnRenderObject when the registry renders.
    EXPECT_EQ((CallList{"OnlyStart.Start", "Drawing.OnGUI", "Drawing.OnGUI"}), Frame());
    Calls().clear();
    cameras.InvokeRenderObjectCallbacks();
    EXPECT_EQ((CallList{"Drawing.OnRenderObject"}), Calls());
    // Disabling takes the behaviour out of both lists at once.
    drawing.SetEnabled(false);
    EXPECT_EQ(0u, gui.GetGUIBehaviourCount());
    EXPECT_EQ(0u, cameras.GetRenderObjectBehaviourCount());

    // The supported messages come from the message entries of the cache.
    MonoBehaviour& colliding = AddScript(gameObject, Script("Colliding", {MethodSpec{"OnCollisionExit"},
                                                                           MethodSpec{"OnTriggerStay"}}));
    // One bit for each message the class handles: 0x202 has two bits set, for the two methods.
    EXPECT_EQ(0x202u, colliding.GetSupportedMessages());
    // Masked, so that bits from the game object's other components do not matter.
    EXPECT_EQ(0x202u, gameObject.GetSupportedMessages() & 0x202u);
}

TEST_F(LifeCycleTest, OnGUIRunsInsideItsGUIStateAndExitGUIIsNoError)
{
    // The managed GUI begins with the default skin of the player's set.
    const std::string builtins = orvex::test::TestPath("life-cycle-gui/resources");
    ASSERT_TRUE(orvex::tools::WriteBuiltinResourcesFile(builtins, orvex::tools::GameSkinBuiltinObjects()));
    // Has to be in place before the first OnGUI call, which needs the skin; the end of the test
    // takes it back.
    orvex::tools::UseBuiltinResourcesFile(builtins);
    GUIManager& gui = *GetGUIManagerPtr();
    ObjectGUIState* seen = nullptr;
    GameObject& gameObject = orvex::test::MakeGameObject("gui");
    MonoBehaviour& first = AddScript(
        gameObject, Script("FirstGUI", {MethodSpec{"OnGUI", [&seen](MonoBehaviour*, const ScriptingArguments&) {
                                           // Read inside the call, as the current state is null
                                           // again once the pass is over.
                                           seen = GetGUIState().currentObjectState;
                                           return nullptr;
                                       }}}));
    AddScript(gameObject, Script("ExitingGUI", {MethodSpec{"OnGUI", [](MonoBehaviour*, const ScriptingArguments&) -> ScriptingObjectPtr {
                                                    // Raising this ends the method early; it counts as a
                                                    // normal exit and is not logged.
                                                    mrt::Raise(YieldOf("ExitGUIException"));
                                                }}}));
    AddScript(gameObject, Script("FailingGUI", {MethodSpec{"OnGUI", &Throw}}));
    orvex::test::LogCapture log;
    Calls().clear();
    gui.Repaint();
    // The layout pass in list order, then the repaint from the highest depth
    // down (equal depths: the list backwards, so the first draws on top).
    EXPECT_EQ((CallList{"FirstGUI.OnGUI", "ExitingGUI.OnGUI", "FailingGUI.OnGUI", "FailingGUI.OnGUI",
                        "ExitingGUI.OnGUI", "FirstGUI.OnGUI"}),
              Calls());
    // The state that was current during the call belonged to the behaviour being called.
    EXPECT_EQ(&first.GetGUIState(), seen);
    EXPECT_EQ(nullptr, GetGUIState().currentObjectState);
    // Back to zero although two of the three methods left by an exception in each pass.
    EXPECT_EQ(0, GetGUIState().onGUIDepth);
    EXPECT_TRUE(GetGUIState().clip.stack.empty()) << "the failed pass leaves no clip";
    // Only the failure is logged, once per pass.
    EXPECT_EQ(2u, log.LogEntries().size()) << log.AllText();
    for (const auto& entry : log.LogEntries())
        EXPECT_NE(std::string::npos, entry.message.find("thrown by the script"));
    orvex::tools::StopUsingBuiltinResourcesFile();
}

// Records what the behaviours ask of the audio module's filters.
class FilterAudio : public IAudio
{
public:
    // The interface demands these; nothing is recorded for them.
    void SetListenerPause(bool) override {}
    void SetPause(bool) override {}
    void FixedUpdate() override {}
    void Update() override {}
    void StopVideoTextures() override {}
    void UpdateVideoTextures() override {}
    void SuspendVideoTextures() override {}
    FMOD::DSP* GetOrCreateCustomFilterDSP(AudioCustomFilter* filter) override
    {
        // Pointers are mere tokens in this class: addresses cast to the wanted type and not
        // followed here.
        return reinterpret_cast<FMOD::DSP*>(filter);
    }
    AudioCustomFilter* CreateCustomFilter(MonoBehaviour* behaviour) override
    {
        events.push_back("create");
        return reinterpret_cast<AudioCustomFilter*>(&events);
    }
    void DestroyCustomFilter(AudioCustomFilter* filter) override
    {
        // A null filter is let through silently, so a behaviour without one adds no event.
        if (filter != nullptr)
            events.push_back("destroy");
    }
    FMOD::DSP* GetCustomFilterDSP(AudioCustomFilter* filter) override
    {
        return reinterpret_cast<FMOD::DSP*>(filter);
    }
    void SetDSPBypass(FMOD::DSP*, bool bypass) override { events.push_back(bypass ? "bypass" : "play"); }
    std::vector<std::string> events;
};

TEST_F(LifeCycleTest, ImageEffectsAndAudioFiltersFollowTheBehavioursState)
{
    FilterAudio audio;
    // Global, and audio is a local: the interface has to be taken back before the test returns.
    SetIAudio(&audio);
    GameObject& gameObject = orvex::test::MakeGameObject("camera");
    std::string error;
    Camera& camera = *static_cast<Camera*>(AddComponent(gameObject, Camera::kClassID, nullptr, &error));
    // Starts as non-null so that the null found below proves that OnRenderImage ran and got no
    // source.
    Object* seenSource = &camera;
    MonoBehaviour& effect = AddScript(
        gameObject,
        Script("Effect", {MethodSpec{"OnRenderImage",
                                     [&seenSource](MonoBehaviour*, const ScriptingArguments& arguments) {
                                         seenSource = ScriptingObjectGetCachedPtr(arguments.GetObject(0));
                                         return nullptr;
                                     },
                                     {EngineClass("RenderTexture"), EngineClass("RenderTexture")}},
                          MethodSpec{"OnAudioFilterRead", nullptr, {mrt::ArrayClassOf(&mrt::kSingleClass), &mrt::kInt32Class}}}));
    ASSERT_EQ(1u, camera.GetImageFilters().size());
    EXPECT_EQ(&effect, camera.GetImageFilters()[0].behaviour);
    Calls().clear();
    camera.ApplyImageFilters(nullptr, nullptr);
    EXPECT_EQ((CallList{"Effect.OnRenderImage"}), Calls());
    EXPECT_EQ(nullptr, seenSource);
    effect.SetEnabled(false);
    EXPECT_TRUE(camera.GetImageFilters().empty());
    // Destroyed while the interface is still set, as the destroy event comes through it.
    DestroyObjectChecked(&effect);
    SetIAudio(nullptr);
    // Enabling creates the filter and lets it play, disabling bypasses it, and the destruction
    // releases it.
    EXPECT_EQ((std::vector<std::string>{"create", "play", "bypass", "destroy"}), audio.events);
}

TEST_F(LifeCycleTest, ClonesGetTheScriptOfTheirSource)
{
    GameObject& original = orvex::test::MakeGameObject("original");
    ScriptingClassPtr withAsset = Script("WithAsset", {Record("Awake"), Record("OnEnable")});
    // Just this class gets a script asset; WithoutAsset is known by its class alone.
    CreateMonoScriptForClass(withAsset);
    ScriptingClassPtr withoutAsset = Script("WithoutAsset", {Record("Awake")});
    AddScript(original, withAsset);
    AddScript(original, withoutAsset);
    Calls().clear();
    GameObject* copy = static_cast<GameObject*>(CloneObject(&original));
    ASSERT_NE(nullptr, copy);
    EXPECT_EQ((CallList{"WithAsset.Awake", "WithAsset.OnEnable", "WithoutAsset.Awake"}), Calls());
    // Index 0 is a component the game object came with; the scripts follow in the order they were
    // added.
    const MonoBehaviour& first = static_cast<const MonoBehaviour&>(copy->GetComponentAtIndex(1));
    const MonoBehaviour& second = static_cast<const MonoBehaviour&>(copy->GetComponentAtIndex(2));
    EXPECT_EQ(withAsset, first.GetClass());
    EXPECT_FALSE(first.GetScript().IsNull());
    // With no asset to refer to, the clone takes the class straight from its source.
    EXPECT_EQ(withoutAsset, second.GetClass());
    // The copy's instance leads to the copy, not to the original.
    EXPECT_EQ(copy, BehaviourOf(second.GetInstance())->GetGameObjectPtr());
}

TEST_F(LifeCycleTest, MissingAndUnusableScriptsWarnAndLeaveNoInstance)
{
    GameObject& gameObject = orvex::test::MakeGameObject("broken");
    // Built by hand, so that it starts with neither script nor class.
    MonoBehaviour& behaviour = *static_cast<MonoBehaviour*>(
        Object::Produce(MonoBehaviour::kClassID, 0, kMemBaseObject, kCreateDefault));
    gameObject.AddComponentInternal(&behaviour);
    orvex::test::LogCapture log;
    // A script reference to an object of another class is no script.
    behaviour.SetScript(PPtr<MonoScript>(gameObject.GetInstanceID()));
    EXPECT_EQ(nullptr, behaviour.GetInstance());
    behaviour.SetScript(PPtr<MonoScript>(gameObject.GetInstanceID()));
    // Derived from MonoBehaviour, so being abstract is what rules it out.
    ScriptingClassPtr abstractScript = orvex::test::AddTestClass(kScripts, "", "AbstractScript",
                                                                 EngineClass("MonoBehaviour"), 0, mrt::kTypeAttrAbstract);
    behaviour.SetClass(abstractScript);
    EXPECT_EQ(nullptr, behaviour.GetInstance());
    behaviour.SetClass(nullptr);
    const auto entries = log.LogEntries();
    // Warnings come in the order of the calls: the missing script first, the abstract class third.
    // The other two are told by their line number alone.
    ASSERT_EQ(4u, entries.size()) << log.AllText();
    EXPECT_EQ("The referenced script on this Behaviour is missing!", entries[0].message);
    EXPECT_EQ(1562, entries[0].line);
    EXPECT_EQ(1715, entries[1].line);
    EXPECT_EQ("The class named 'AbstractScript' is abstract. The script class can't be abstract!", entries[2].message);
    EXPECT_EQ(1715, entries[3].line);
    for (const auto& entry : entries)
    {
        EXPECT_EQ(kLogModeWarning, entry.mode);
        EXPECT_EQ(behaviour.GetInstanceID(), entry.instanceID);
    }
}
}
}
