/*
 * Runs the application's concrete components in the managed runtime against a scripted kit and
 * compares the results with fixed tables, texts and GUI layouts. The two fixtures defined here
 * build on ArSceneTest and register the application's image before a test adds scripts by class.
 * ScopedNatives swaps engine internal calls for local functions, which record GUI calls or answer
 * from g_Orientation and g_Platform, and puts the engine's bindings back when it is destroyed. The
 * factory instance, the graphics error, the surface orientation and the GUI skin live outside the
 * test objects, so what a test sets there has to be reset before the next one.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Platform/ManagedRuntime/Mrt.h"
#include "Platform/ManagedRuntime/MrtCollections.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Renderers/MeshFilter.h"
#include "Runtime/Renderers/MeshRenderer.h"
#include "Scripting/App/Vesprin/AppComponents.h"
#include "Scripting/App/Vesprin/AppImage.h"
#include "Scripting/App/Vesprin/AppPlayers.h"
#include "Scripting/OrvexEngine/GUI/GUI.h"
#include "Scripting/OrvexEngine/GUI/GUIContent.h"
#include "Scripting/OrvexEngine/GUI/GUISkin.h"
#include "Scripting/OrvexEngine/Graphics.h"
#include "Scripting/Vesprin/Behaviours/BackgroundPlaneBehaviour.h"
#include "Scripting/Vesprin/Behaviours/HideExcessAreaBehaviour.h"
#include "Scripting/Vesprin/Behaviours/SceneBehaviours.h"
#include "Scripting/Vesprin/Behaviours/TrackableBehaviours.h"
#include "Scripting/Vesprin/Behaviours/VideoTextureRenderer.h"
#include "Scripting/Vesprin/Runtime/OrvexPlayer.h"
#include "Scripting/Vesprin/Runtime/SurfaceUtilities.h"
#include "tests/Scripting/Vesprin/ArSceneFixture.h"
#include "artifacts/generated/common/runtime/RuntimeBindings.h"
#include "tests/support/LogCapture.h"
#include "tests/support/SceneBuilder.h"
#include "tests/support/SceneFixtures.h"

// The application's image: its components found by name over the kit's,
// constructed as compiled code constructs them.
namespace vesprin_tests
{
namespace
{
using VesprinAppImage = VesprinTest;

TEST_F(VesprinAppImage, TheConcreteComponentsStandOnTheKitsAndRunItsConstructor)
{
    // OpenImage looks the image up by its file name, so registration has to come first.
    RegisterAppImage();
    const mrt::ImageDef* image = mrt::OpenImage("App.dll");
    ASSERT_NE(image, nullptr);
    const struct
    {
        const char* name;
        const mrt::ClassDef* base;
    } table[] = {
        {"BackgroundPlaneBehaviour", &Vesprin::BackgroundPlaneAbstractBehaviour::kClassDef},
        {"HideExcessAreaBehaviour", &Vesprin::HideExcessAreaAbstractBehaviour::kClassDef},
        {"VideoBackgroundBehaviour", &Vesprin::VideoBackgroundAbstractBehaviour::kClassDef},
        {"VideoTextureRenderer", &Vesprin::VideoTextureRendererAbstractBehaviour::kClassDef},
    };
    for (const auto& c : table)
    {
        SCOPED_TRACE(c.name);
        const mrt::ClassDef* klass = mrt::ClassFromName(image, "Vesprin", c.name);
        ASSERT_NE(klass, nullptr);
        // The parent is compared by pointer, so each class has to derive directly from the kit's
        // class; one with another class in between would fail.
        EXPECT_EQ(klass->parent, c.base);
        EXPECT_NE(mrt::ClassFindMethod(klass, ".ctor", 0, 1 | 8), nullptr);  // its own
    }
    const mrt::ClassDef* plane = mrt::ClassFromName(image, "Vesprin", "BackgroundPlaneBehaviour");
    // Allocation and construction are separate steps. The .ctor is looked up on the derived class
    // while both fields checked below belong to the kit's base, so a 2 in each shows that the
    // derived constructor runs the base's as well.
    mrt::Object* made = mrt::ObjectNew(plane);
    mrt::Object* exception = nullptr;
    mrt::Invoke(mrt::ClassFindMethod(plane, ".ctor", 0, 0), made, nullptr, &exception);
    // A managed exception comes back through Invoke's last argument and not as a C++ exception, so
    // it is asserted before the fields are read.
    ASSERT_EQ(exception, nullptr);
    EXPECT_EQ(static_cast<Vesprin::BackgroundPlaneAbstractBehaviour*>(made)->defaultNumDivisions, 2);
    EXPECT_EQ(static_cast<Vesprin::BackgroundPlaneAbstractBehaviour*>(made)->mNumDivisions, 2);
}
}
}

namespace vesprin_tests
{
namespace
{
namespace App = Vesprin::App;
using Vesprin::BehaviourComponentFactory;

// The GUI calls the error windows make, recorded: the window, the label and
// the button with their rectangles; the screen is 640 x 960.
std::vector<std::string>& GUICalls()
{
    // One list lives for the whole process and is shared by the three recorders. Entries of an
    // earlier drawing stay in it until a test clears it, and the expectations compare the whole
    // list.
    static std::vector<std::string> calls;
    return calls;
}
std::string RectText(const OrvexEngine::Rect* r)
{
    // The casts drop any fraction, so 244.5 would print as 244: the expected strings check whole
    // pixels only.
    return std::to_string(int(r->x())) + "," + std::to_string(int(r->y())) + "," + std::to_string(int(r->width())) + "," +
           std::to_string(int(r->height()));
}
void RecordLabel(OrvexEngine::Rect* r, OrvexEngine::GUIContent* content, void*)
{
    GUICalls().push_back("label " + RectText(r) + " " + mrt::StringToUtf8(content->m_Text));
}
int32_t RecordButton(OrvexEngine::Rect* r, OrvexEngine::GUIContent* content, void*)
{
    GUICalls().push_back("button " + RectText(r) + " " + mrt::StringToUtf8(content->m_Text));
    // Answering 0 leaves the button unpressed, so drawing Close does not also close the window
    // whose layout is being recorded.
    return 0;
}
OrvexEngine::Rect RecordWindow(int32_t id, OrvexEngine::Rect* r, OrvexEngine::GUI::WindowFunction* func,
                               OrvexEngine::GUIContent* title, OrvexEngine::GUIStyle*, OrvexEngine::GUISkin*, int32_t)
{
    // The window is recorded before its function runs, and that function draws the label and the
    // button, so the list reads from the window inwards. Without the Invoke only the window's line
    // would appear.
    GUICalls().push_back("window " + std::to_string(id) + " " + RectText(r) + " " + mrt::StringToUtf8(title->m_Text));
    OrvexEngine::GUI::WindowFunction::Invoke(func, id);
    return *r;
}
int32_t InsideOnGUI()
{
    // The tests call OnGUI directly, with no GUI event around it; a depth of 1 makes the GUI
    // functions take themselves to be inside one.
    return 1;
}
int32_t ScreenWidth640()
{
    return 640;
}
int32_t ScreenHeight960()
{
    return 960;
}

// Test natives for some keys, the engine's own again when it goes.
struct ScopedNatives
{
    // Installs each function under its key at once. The keys are kept as bare pointers, so their
    // text must outlive this object, as string literals do. The functions are passed as untyped
    // pointers, so their signatures have to be matched to the internal calls by hand.
    explicit ScopedNatives(std::vector<std::pair<const char*, const void*>> natives) : keys(natives)
    {
        for (const auto& [key, native] : natives)
            AddInternalCall(key, native);
    }
    ~ScopedNatives()
    {
        // The engine's functions are not saved when the test ones go in; they are collected afresh
        // from the runtime bindings here. Keys are compared as text, and a key has to occur in
        // those bindings to get its engine function back.
        std::vector<InternalCallEntry> engine;
        CollectRuntimeBindings(engine);
        for (const auto& [key, native] : keys)
            for (const InternalCallEntry& entry : engine)
                if (std::string(entry.key) == key)
                    AddInternalCall(entry.key, entry.function);
    }
    // The destructor reads only the key of each pair; the function is needed just for the
    // installation.
    std::vector<std::pair<const char*, const void*>> keys;
};

// Fixture for components added to a scene by class. The factory instance is set to null both
// before and after a test, so neither a factory left by another suite nor one installed here
// reaches the test that follows.
class VesprinAppComponents : public ArSceneTest
{
protected:
    void SetUp() override
    {
        ArSceneTest::SetUp();
        RegisterAppImage();
        BehaviourComponentFactory::set_Instance(nullptr);
    }
    void TearDown() override
    {
        BehaviourComponentFactory::set_Instance(nullptr);
        // The graphics error window's error is its class's (managed statics):
        // it goes with the test that set it.
        App::GLErrorHandler::GetStatics() = App::GLErrorHandler::Statics{mrt::StringNew(""), false};
        // The base goes last, since it clears the scene and lets go of the fake kit; the resets
        // above still run with both in place.
        ArSceneTest::TearDown();
    }
    // Gives the managed wrapper of an engine object. The name hides ArSceneTest's Managed()
    // without arguments, so a test of this fixture that wants the AR camera's behaviour that way
    // has to qualify the call.
    OrvexEngine::GameObject* Managed(::GameObject& gameObject)
    {
        return static_cast<OrvexEngine::GameObject*>(GetScriptingWrapper(&gameObject));
    }
};

// Without the starter the kit's requests make nothing; the starter installs
// the application's factory at wake, which adds the concrete classes.
TEST_F(VesprinAppComponents, TheStarterInstallsTheFactoryOfTheApplicationsClasses)
{
    OrvexEngine::GameObject* target = Managed(orvex::test::MakeGameObject("Target"));
    // With no instance set, get_Instance makes a factory whose Add calls answer null, so a request
    // made too early gets no component and needs no null check on the factory itself.
    mrt::Object* none = BehaviourComponentFactory::get_Instance();
    EXPECT_EQ(BehaviourComponentFactory::Of(none).AddImageTargetBehaviour(none, target), nullptr);
    BehaviourComponentFactory::set_Instance(nullptr);
    ASSERT_NE(BehaviourComponentFactory::get_Instance(), nullptr);  // a fresh null factory

    orvex::test::LogCapture log;
    // The log line and the factory are checked with no frame in between, so the installation has
    // to be finished when AddScript returns. The get_Instance call above has already put a null
    // factory in place, and the starter has to replace it.
    AddScript(orvex::test::MakeGameObject("Starter"), &App::kComponentFactoryStarterBehaviourClass);
    EXPECT_EQ(log.CountContaining("Setting BehaviourComponentFactory"), 1u);
    mrt::Object* factory = BehaviourComponentFactory::get_Instance();
    ASSERT_EQ(factory->klass, &App::kVesprinBehaviourComponentFactoryClass);
    // Of gives the factory's table of functions, which take the factory as their first argument.
    // Each row pairs one function with the exact class it must add, so two swapped slots would
    // show.
    const auto& slots = BehaviourComponentFactory::Of(factory);
    const struct
    {
        Vesprin::IBehaviourComponentFactory::Add add;
        const mrt::ClassDef* made;
    } table[] = {
        {slots.AddMaskOutBehaviour, &App::kMaskOutBehaviourClass},
        {slots.AddVirtualButtonBehaviour, &App::kVirtualButtonBehaviourClass},
        {slots.AddTurnOffBehaviour, &App::kTurnOffBehaviourClass},
        {slots.AddImageTargetBehaviour, &App::kImageTargetBehaviourClass},
        {slots.AddMarkerBehaviour, &App::kMarkerBehaviourClass},
        {slots.AddMultiTargetBehaviour, &App::kMultiTargetBehaviourClass},
        {slots.AddCylinderTargetBehaviour, &App::kCylinderTargetBehaviourClass},
        {slots.AddWordBehaviour, &App::kWordBehaviourClass},
        {slots.AddTextRecoBehaviour, &App::kTextRecoBehaviourClass},
        {slots.AddObjectTargetBehaviour, &App::kObjectTargetBehaviourClass},
    };
    for (const auto& c : table)
    {
        mrt::Object* added = c.add(factory, target);
        // A row may hold null for a class the factory does not add; both the trace and the
        // comparison allow for it.
        SCOPED_TRACE(c.made != nullptr ? c.made->name : "none");
        EXPECT_EQ(added != nullptr ? added->klass : nullptr, c.made);
    }
    // The image target's constructor ran (the kit's defaults).
    auto* image = reinterpret_cast<Vesprin::ImageTargetAbstractBehaviour*>(
        OrvexEngine::GameObject::GetComponentOfClass(target, &App::kImageTargetBehaviourClass));
    ASSERT_NE(image, nullptr);
    EXPECT_NE(image->mTrackableName, nullptr);
}

// The camera-view scene's kit settings are stored with the scene: written
// through the script serializer and read into fresh components of the same
// scripts, the AR camera's, the data-set loader's and the image target's
// settings come back (the camera and world centre as references to the same
// objects), while their run-time state does not travel.
TEST_F(VesprinAppComponents, TheKitsSceneSettingsAreStoredWithTheScene)
{
    using Vesprin::DataSetLoadAbstractBehaviour;
    using Vesprin::ImageTargetAbstractBehaviour;
    ::Camera& camera = orvex::test::MakeCamera("ARCamera");
    MonoBehaviour& arComponent = AddScript(camera.GetGameObject(), &App::kVRIXBehaviourClass);
    MonoBehaviour& loadComponent = AddScript(camera.GetGameObject(), &App::kDataSetLoadBehaviourClass);
    MonoBehaviour& cardComponent = AddScript(orvex::test::MakeGameObject("ImageTarget"), &App::kImageTargetBehaviourClass);
    auto* ar = static_cast<B*>(arComponent.GetInstance());
    auto* load = static_cast<DataSetLoadAbstractBehaviour*>(loadComponent.GetInstance());
    auto* card = static_cast<ImageTargetAbstractBehaviour*>(cardComponent.GetInstance());
    ar->mCameraOffset = 0.25f;
    ar->mAutoAdjustStereoCameraSkewing = false;
    ar->mSceneScaleFactor = 2.0f;
    ar->mWorldCenterMode = Vesprin::VRIXManager::WorldCenterMode::SPECIFIC_TARGET;
    ar->mWorldCenter = static_cast<OrvexEngine::MonoBehaviour*>(static_cast<mrt::Object*>(card));
    ar->mPrimaryCamera = static_cast<OrvexEngine::Object*>(GetScriptingWrapper(&camera));
    ar->mHasStarted = true;  // run-time state
    // The lists are used as AddScript left them, so the component's construction must already have
    // made them. Two names in one and a single name in the other make a swap of the two lists
    // visible, and the order of the names is compared too.
    mrt::ListAdd(load->mDataSetsToLoad, mrt::StringNew("Toys"));
    mrt::ListAdd(load->mDataSetsToLoad, mrt::StringNew("Lost"));
    mrt::ListAdd(load->mDataSetsToActivate, mrt::StringNew("Toys"));
    card->mTrackableName = mrt::StringNew("card");
    card->mDataSetPath = mrt::StringNew("VRIX/Toys.xml");
    card->mExtendedTracking = true;
    card->mAspectRatio = 0.75f;
    card->mPreviousScale = OrvexEngine::Vector3{0.2f, 0.2f, 0.2f};
    card->mStatus = Vesprin::TrackableBehaviour::Status::TRACKED;  // run-time state
    // All three are written before any copy exists, so the references in the bytes can only name
    // the original objects.
    dynamic_array<uint8_t> arBytes = orvex::test::WriteObjectBytes(arComponent);
    dynamic_array<uint8_t> loadBytes = orvex::test::WriteObjectBytes(loadComponent);
    dynamic_array<uint8_t> cardBytes = orvex::test::WriteObjectBytes(cardComponent);

    ::GameObject& copy = orvex::test::MakeGameObject("Copy");
    MonoBehaviour& arCopy = AddScript(copy, &App::kVRIXBehaviourClass);
    MonoBehaviour& loadCopy = AddScript(copy, &App::kDataSetLoadBehaviourClass);
    MonoBehaviour& cardCopy = AddScript(orvex::test::MakeGameObject("CardCopy"), &App::kImageTargetBehaviourClass);
    // Reading fills components that are already constructed, so a field that is not in the bytes
    // keeps its fresh value. That is how mHasStarted ends up false and mStatus UNKNOWN, although
    // the originals held true and TRACKED when they were written.
    orvex::test::ReadObjectBytes(arCopy, arBytes);
    orvex::test::ReadObjectBytes(loadCopy, loadBytes);
    orvex::test::ReadObjectBytes(cardCopy, cardBytes);

    auto* ar2 = static_cast<B*>(arCopy.GetInstance());
    // Exact comparison of floats works here because the values are stored and read back without
    // arithmetic; even 0.2f, which has no exact binary form, returns as the same float.
    EXPECT_EQ(ar2->mCameraOffset, 0.25f);
    EXPECT_FALSE(ar2->mAutoAdjustStereoCameraSkewing);
    EXPECT_EQ(ar2->mSceneScaleFactor, 2.0f);
    EXPECT_EQ(ar2->mWorldCenterMode, Vesprin::VRIXManager::WorldCenterMode::SPECIFIC_TARGET);
    // The reference leads to the original card and not to CardCopy: a stored reference names an
    // object, and reading does not redirect it to that object's copy.
    EXPECT_EQ(static_cast<mrt::Object*>(ar2->mWorldCenter), static_cast<mrt::Object*>(card));
    EXPECT_EQ(ar2->mPrimaryCamera, ar->mPrimaryCamera);
    // Never set on the original, so an empty reference has to come back as null.
    EXPECT_EQ(ar2->mSecondaryCamera, nullptr);
    EXPECT_FALSE(ar2->mHasStarted);
    // A null list gives an empty vector, so a list that did not come back fails its comparison
    // instead of ending the run.
    const auto texts = [](mrt::ListObject* list) {
        std::vector<std::string> out;
        for (int32_t i = 0; list != nullptr && i < mrt::ListCount(list); ++i)
            out.push_back(mrt::StringToUtf8(static_cast<mrt::String*>(mrt::ListGet(list, i))));
        return out;
    };
    auto* load2 = static_cast<DataSetLoadAbstractBehaviour*>(loadCopy.GetInstance());
    EXPECT_EQ(texts(load2->mDataSetsToLoad), (std::vector<std::string>{"Toys", "Lost"}));
    EXPECT_EQ(texts(load2->mDataSetsToActivate), (std::vector<std::string>{"Toys"}));
    auto* card2 = static_cast<ImageTargetAbstractBehaviour*>(cardCopy.GetInstance());
    EXPECT_EQ(mrt::StringToUtf8(card2->mTrackableName), "card");
    EXPECT_EQ(mrt::StringToUtf8(card2->mDataSetPath), "VRIX/Toys.xml");
    EXPECT_TRUE(card2->mExtendedTracking);
    EXPECT_EQ(card2->mAspectRatio, 0.75f);
    EXPECT_EQ(card2->mPreviousScale.x, 0.2f);
    EXPECT_EQ(card2->mStatus, Vesprin::TrackableBehaviour::Status::UNKNOWN);
}

// The failure's text by code: nothing for success, the table's text in the
// window and after "VRIX initialization failed: " in the log, the previous
// text for a code the table lacks.
TEST_F(VesprinAppComponents, TheInitialisationErrorWindowShowsTheFailuresText)
{
    // The AR camera has to exist before the handler, which registers with it at wake. The codes
    // invoked on mOnVRIXInitError below reach the handler only through that registration.
    B* behaviour = MakeARCamera();
    auto* handler = static_cast<App::DefaultInitializationErrorHandler*>(
        AddScript(orvex::test::MakeGameObject("Errors"), &App::kDefaultInitializationErrorHandlerClass).GetInstance());
    ASSERT_NE(handler->mOnInitError, nullptr);  // registered at wake
    orvex::test::LogCapture log;
    Vesprin::InitErrorAction::Invoke(behaviour->mOnVRIXInitError, 0);
    EXPECT_FALSE(handler->mErrorOccurred);
    EXPECT_EQ(log.CountContaining("VRIX initialization failed"), 0u);

    const std::string cameraText = "Camera Access was denied to this App. \nWhen running on iOS8 devices, \n"
                                   "users must explicitly allow the App to access the camera.\n"
                                   "To restore camera access on your device, go to: \n"
                                   "Settings > Privacy > Camera > [This App Name] and switch it ON.";
    Vesprin::InitErrorAction::Invoke(behaviour->mOnVRIXInitError, -3);
    EXPECT_TRUE(handler->mErrorOccurred);
    EXPECT_EQ(mrt::StringToUtf8(handler->mErrorText), cameraText);
    EXPECT_TRUE(log.Contains("VRIX initialization failed: " + cameraText));
    // This call goes straight to the handler, not through the action. A failure without a text of
    // its own is still logged, with the text kept from before: the count goes from 1 after -3 to 2
    // here.
    App::DefaultInitializationErrorHandler::OnVRIXInitializationError(handler, -99);
    EXPECT_EQ(mrt::StringToUtf8(handler->mErrorText), cameraText);
    EXPECT_EQ(log.CountContaining("VRIX initialization failed: "), 2u);
    // A known code replaces the kept text again, and this shorter message is the one the window
    // has to show below.
    App::DefaultInitializationErrorHandler::OnVRIXInitializationError(handler, -1);
    EXPECT_EQ(mrt::StringToUtf8(handler->mErrorText), "Failed to initialize VRIX.");

    // The window over the whole 640 x 960 screen.
    const ScopedNatives gui({
        {"OrvexEngine.GUI::INTERNAL_CALL_DoLabel", reinterpret_cast<const void*>(&RecordLabel)},
        {"OrvexEngine.GUI::INTERNAL_CALL_DoButton", reinterpret_cast<const void*>(&RecordButton)},
        {"OrvexEngine.GUI::INTERNAL_CALL_DoWindow", reinterpret_cast<const void*>(&RecordWindow)},
        {"OrvexEngine.GUIUtility::Internal_GetGUIDepth", reinterpret_cast<const void*>(&InsideOnGUI)},
        {"OrvexEngine.Screen::get_width", reinterpret_cast<const void*>(&ScreenWidth640)},
        {"OrvexEngine.Screen::get_height", reinterpret_cast<const void*>(&ScreenHeight960)},
    });
    // The GUI calls draw with the skin held in the GUI class's statics, so one is made, enabled
    // and put there before the first OnGUI.
    OrvexEngine::GUISkin* skin = OrvexEngine::GUISkin::New();
    OrvexEngine::GUISkin::OnEnable(skin);
    OrvexEngine::GUI::GetStatics().s_Skin = skin;
    GUICalls().clear();
    App::DefaultInitializationErrorHandler::OnGUI(handler);
    // The rectangles follow from the 640 x 960 screen. The label leaves 10 on each side, 640 - 20
    // = 620, and ends at 25 + 865 = 890, 10 above the button. The button is centred, (640 - 150) /
    // 2 = 245, and ends at 900 + 50 = 950, 10 above the lower edge.
    EXPECT_EQ(GUICalls(), (std::vector<std::string>{"window 0 0,0,640,960 VRIX Initialization Error",
                                                     "label 10,25,620,865 Failed to initialize VRIX.",
                                                     "button 245,900,150,50 Close"}));
    // The graphics window: the same layout, shown once an error is set.
    GUICalls().clear();
    auto* glErrors = static_cast<App::GLErrorHandler*>(
        AddScript(orvex::test::MakeGameObject("GLErrors"), &App::kGLErrorHandlerClass).GetInstance());
    App::GLErrorHandler::OnGUI(glErrors);
    EXPECT_TRUE(GUICalls().empty());
    // SetError takes no handler: the text is kept in the class's statics, so the handler that drew
    // nothing a moment ago draws it at the next OnGUI.
    App::GLErrorHandler::SetError(mrt::StringNew("no context"));
    App::GLErrorHandler::OnGUI(glErrors);
    EXPECT_EQ(GUICalls(), (std::vector<std::string>{"window 0 0,0,640,960 Sample Error", "label 10,25,620,865 no context",
                                                     "button 245,900,150,50 Close"}));
    // The statics would otherwise keep this skin for the tests that follow.
    OrvexEngine::GUI::GetStatics().s_Skin = nullptr;
    // Removing the last handler from a managed delegate leaves null, so the null below shows that
    // OnDestroy took off what the handler had registered at wake.
    App::DefaultInitializationErrorHandler::OnDestroy(handler);
    EXPECT_EQ(behaviour->mOnVRIXInitError, nullptr);
}

// The mask replaces each material slot of the renderer; an object without a
// renderer is left alone; turning off takes the mesh's drawing away.
TEST_F(VesprinAppComponents, PlaceholdersAreMaskedOrTurnedOff)
{
    auto* mask = static_cast<OrvexEngine::Material*>(
        OrvexEngine::Material::New(OrvexEngine::Shader::Find(mrt::StringNew("Diffuse"))));
    // Three slots show that the mask reaches every slot and not just the first; one slot is the
    // ordinary case. The number of slots must stay as it was in both.
    for (int count : {3, 1})
    {
        SCOPED_TRACE(count);
        ::GameObject& object = orvex::test::MakeGameObject("Placeholder");
        auto& renderer = *static_cast<::MeshRenderer*>(AddComponent(object, ::MeshRenderer::kClassID));
        renderer.SetMaterialCount(count);
        auto* maskOut = static_cast<Vesprin::MaskOutAbstractBehaviour*>(
            AddScript(object, &App::kMaskOutBehaviourClass).GetInstance());
        // The material has to be set before Start, which puts it into the slots. Start is called
        // by hand, so no frame is needed before the check.
        maskOut->maskMaterial = mask;
        App::MaskOutBehaviour::Start(static_cast<App::MaskOutBehaviour*>(maskOut));
        ASSERT_EQ(renderer.GetMaterialCount(), count);
        // The renderer's slot and the managed material are matched by instance ID, the identity
        // that both sides share.
        for (int i = 0; i < count; ++i)
            EXPECT_EQ(renderer.GetMaterialID(i).GetInstanceID(), OrvexEngine::Object::GetInstanceID(mask)) << i;
    }
    ::GameObject& bare = orvex::test::MakeGameObject("Bare");
    auto* bareMask = static_cast<App::MaskOutBehaviour*>(AddScript(bare, &App::kMaskOutBehaviourClass).GetInstance());
    App::MaskOutBehaviour::Start(bareMask);  // no renderer: nothing, no fault

    ::GameObject& geometry = orvex::test::MakeGameObject("Geometry");
    // Renderer and filter go on before the script, because its wake runs inside AddScript and has
    // to find them there.
    AddComponent(geometry, ::MeshRenderer::kClassID);
    AddComponent(geometry, ::MeshFilter::kClassID);
    AddScript(geometry, &App::kTurnOffBehaviourClass);  // its Awake
    // A component's destruction may be carried out only at the end of a frame, so one frame runs
    // before the object is searched.
    Frame();
    EXPECT_EQ(geometry.QueryComponent<::MeshRenderer>(), nullptr);
    EXPECT_EQ(geometry.QueryComponent<::MeshFilter>(), nullptr);
}
}
}

namespace vesprin_tests
{
namespace
{
// What the screen answers as its orientation: in the tests below 1 arrives as Portrait and 4 as
// LandscapeRight.
int32_t g_Orientation = 1;
int32_t OrientationNative()
{
    return g_Orientation;
}
// What the application answers as its platform. The table of the last test in this group ties 8 to
// the iOS player, 11 to the Android player and 1 to the null player.
int32_t g_Platform = 8;
int32_t PlatformNative()
{
    return g_Platform;
}

// Puts the screen's orientation and the platform under a test's control. The two globals are set
// back in SetUp because the tests change them and leave them changed.
class VesprinAppPlayers : public ArSceneTest
{
protected:
    void SetUp() override
    {
        ArSceneTest::SetUp();
        RegisterAppImage();
        g_Orientation = 1;
        g_Platform = 8;
        natives.emplace(std::vector<std::pair<const char*, const void*>>{
            {"OrvexEngine.Screen::get_orientation", reinterpret_cast<const void*>(&OrientationNative)},
            {"OrvexEngine.Application::get_platform", reinterpret_cast<const void*>(&PlatformNative)},
        });
    }
    void TearDown() override
    {
        Vesprin::SurfaceUtilities::SetSurfaceOrientation(OrvexEngine::ScreenOrientation::Unknown);
        Vesprin::BehaviourComponentFactory::set_Instance(nullptr);
        // The scene goes while the test natives are still installed, so a component that asks for
        // the orientation or the platform as it is destroyed gets the test's answer. The base's
        // own ClearScene would come too late for that.
        ClearScene();
        natives.reset();
        ArSceneTest::TearDown();
    }
    // Optional, so that the natives go in during SetUp and come out at a chosen point of TearDown,
    // not with the fixture object itself.
    std::optional<ScopedNatives> natives;
};

// Android cannot start the kit; it compares the screen's orientation with
// what it last told the kit on each of the 25 frames after a change, then
// once every 62 frames, telling only a change.
TEST_F(VesprinAppPlayers, TheAndroidPlayerLooksAtTheOrientationLessOftenOnceItSettled)
{
    Vesprin::App::AndroidOrvexPlayer* player = Vesprin::App::AndroidOrvexPlayer::New();
    EXPECT_EQ(player->Start(), Vesprin::InitError::INIT_ERROR);
    std::vector<int> compared;
    for (int frame = 0; frame < 150; ++frame)
    {
        player->Update();
        // The count stands at 0 after an Update that compared the orientation, so reading it each
        // time tells which frames did.
        if (player->mFramesSinceLastJavaOrientationCheck == 0)
            compared.push_back(frame);
    }
    std::vector<int> expected;
    for (int frame = 0; frame < 25; ++frame)
        expected.push_back(frame);
    // The quick phase covers frames 0 to 24. From its last frame the slow comparisons fall on 24 +
    // 62 = 86 and 86 + 62 = 148; the next, 210, lies beyond the 150 frames run.
    expected.push_back(86);
    expected.push_back(148);
    EXPECT_EQ(compared, expected);
    EXPECT_EQ(Vesprin::SurfaceUtilities::GetSurfaceOrientation(), OrvexEngine::ScreenOrientation::Portrait);
    // A turn resets the count: the next frame tells it.
    g_Orientation = 4;
    // The last comparison was in frame 148, so at the slow pace none would be due before 210. One
    // Update has to be enough here, which means that a changed screen orientation cuts the wait
    // short.
    player->Update();
    EXPECT_EQ(Vesprin::SurfaceUtilities::GetSurfaceOrientation(), OrvexEngine::ScreenOrientation::LandscapeRight);
    // The value is 1 and not 0 because the frame that noticed the turn is itself counted.
    EXPECT_EQ(player->mFramesSinceLastOrientationReset, 1);
}

// The editor's player: the platform and the kit through the wrapper, the
// kit's answer passed on, always LandscapeLeft, the surface announced again
// only after a recreation.
TEST_F(VesprinAppPlayers, ThePlayModePlayerStartsThroughTheWrapper)
{
    Vesprin::PlayModeOrvexPlayer* player = Vesprin::PlayModeOrvexPlayer::New();
    player->InitializePlatform();
    EXPECT_EQ(fake->CountOf("InitPlatformNative"), 1u);
    // The fixture's screen answers 1, which the Android player passes on as Portrait, so
    // LandscapeLeft cannot have been taken from the screen.
    EXPECT_EQ(Vesprin::SurfaceUtilities::GetSurfaceOrientation(), OrvexEngine::ScreenOrientation::LandscapeLeft);
    // The kit answers with a plain number, and Start has to hand -2 on as the matching InitError
    // value.
    fake->QueueAnswer(Operation::VrixInit, -2);
    EXPECT_EQ(player->Start(), Vesprin::InitError::INIT_DEVICE_NOT_SUPPORTED);
    // Events of the earlier steps are dropped, so the empty list below speaks for Update alone.
    // With no answer queued, the fake kit reports no recreation.
    PluginEvents().clear();
    player->Update();
    EXPECT_TRUE(PluginEvents().empty());
    fake->QueueAnswer(Operation::HasSurfaceBeenRecreated, 1);
    player->Update();
    // The whole list is compared, so announcing the surface twice for one recreation fails just as
    // not announcing it does.
    EXPECT_EQ(PluginEvents(), std::vector<int32_t>{101});
}

// The AR camera's wake chooses the platform's player and adds the factory's
// starter.
TEST_F(VesprinAppPlayers, TheARCameraChoosesThePlatformsPlayerAtWake)
{
    const struct
    {
        int32_t platform;
        const mrt::ClassDef* player;
    } table[] = {{8, &Vesprin::App::kIOSOrvexPlayerClass},
                 {11, &Vesprin::App::kAndroidOrvexPlayerClass},
                 {1, &Vesprin::NullOrvexPlayer::kClassDef}};
    for (const auto& c : table)
    {
        SCOPED_TRACE(c.platform);
        // The player is chosen during wake, so the platform has to be set before AddScript adds
        // the behaviour.
        g_Platform = c.platform;
        // A capture for each row keeps the expected count at 1 per camera instead of letting it
        // add up over the rows.
        orvex::test::LogCapture log;
        ::GameObject& camera = orvex::test::MakeGameObject("ARCamera");
        AddScript(camera, &Vesprin::App::kVRIXBehaviourClass);
        EXPECT_EQ(Vesprin::OrvexPlayer::get_Instance()->klass, c.player);
        // The starter has to be on the AR camera's own object, where the behaviour's wake adds it.
        EXPECT_NE(OrvexEngine::GameObject::GetComponentOfClass(static_cast<OrvexEngine::GameObject*>(GetScriptingWrapper(&camera)),
                                                               &Vesprin::App::kComponentFactoryStarterBehaviourClass),
                  nullptr);
        EXPECT_EQ(Vesprin::BehaviourComponentFactory::get_Instance()->klass,
                  &Vesprin::App::kVesprinBehaviourComponentFactoryClass);
        EXPECT_EQ(log.CountContaining("Setting BehaviourComponentFactory"), 1u);
        // Takes this row's camera away, so that the next row wakes its own in an empty scene.
        ClearScene();
    }
}
}
}
