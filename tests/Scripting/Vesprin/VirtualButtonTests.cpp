#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Runtime/Transform/Transform.h"
#include "Scripting/App/Vesprin/AppImage.h"
#include "Scripting/Vesprin/Behaviours/BehaviourComponentFactory.h"
#include "Scripting/Vesprin/Behaviours/TrackableBehaviours.h"
#include "Scripting/Vesprin/Runtime/Trackables.h"
#include "Scripting/Vesprin/Runtime/TrackerManager.h"
#include "Scripting/Vesprin/Runtime/Trackers.h"
#include "tests/Scripting/Vesprin/ArSceneFixture.h"
#include "tests/Scripting/Vesprin/TrackableScripts.h"
#include "tests/support/LogCapture.h"
#include "tests/support/SceneBuilder.h"

// A virtual button's behaviour: its handlers told on press changes only,
// its runtime button kept in step (enabled state, sensitivity, area), its
// place on the target's plane and the rectangle it covers there.
namespace vesprin_tests
{
namespace
{
using namespace Vesprin;
using Button = VirtualButtonAbstractBehaviour;
using OrvexEngine::Vector2;
using OrvexEngine::Vector3;

struct PressCounter : mrt::Object
{
    int32_t pressed;
    int32_t released;
    static const mrt::ClassDef kClassDef;
};
const IVirtualButtonEventHandler::Slots kPressCounterSlots = {
    [](mrt::Object* self, Button*) { ++static_cast<PressCounter*>(self)->pressed; },
    [](mrt::Object* self, Button*) { ++static_cast<PressCounter*>(self)->released; }};
const mrt::DispatchTable kPressCounterTables[] = {{&IVirtualButtonEventHandler::kClassDef, &kPressCounterSlots},
                                                  {nullptr, nullptr}};
const mrt::ClassDef* const kPressCounterInterfaces[] = {&IVirtualButtonEventHandler::kClassDef, nullptr};
const mrt::ClassDef PressCounter::kClassDef = {.nameSpace = "Game",
                                               .name = "PressCounter",
                                               .parent = &mrt::kObjectClass,
                                               .elementType = mrt::kTypeClass,
                                               .instanceSize = sizeof(PressCounter),
                                               .interfaces = kPressCounterInterfaces,
                                               .dispatchTables = kPressCounterTables};

OrvexEngine::Transform* TransformOf(mrt::Object* component)
{
    return OrvexEngine::Component::get_transform(static_cast<OrvexEngine::Component*>(component));
}

// An image target at scale 2 with a button under it; a data set holding a
// runtime target and button for binding.
class VesprinVirtualButtons : public ArSceneTest
{
protected:
    void SetUp() override
    {
        ArSceneTest::SetUp();
        RegisterAppImage();
        for (Operation operation : {Operation::TrackerManagerInitTracker, Operation::VirtualButtonSetEnabled,
                                    Operation::VirtualButtonSetSensitivity, Operation::VirtualButtonSetAreaRectangle})
            fake->SetAnswer(operation, 1);
        targetObject = &orvex::test::MakeGameObject("Target");
        targetObject->QueryComponent<::Transform>()->SetLocalScale(Vector3f(2, 2, 2));
        target = static_cast<ImageTargetAbstractBehaviour*>(AddScript(*targetObject, Scripts().imageTarget).GetInstance());
        ::GameObject& buttonObject = orvex::test::MakeGameObject("Button", targetObject->QueryComponent<::Transform>());
        button = static_cast<Button*>(AddScript(buttonObject, &App::kVirtualButtonBehaviourClass).GetInstance());
        counter = static_cast<PressCounter*>(mrt::ObjectNew(&PressCounter::kClassDef));
        counterHandle = mrt::HandleNew(counter);
        Button::RegisterEventHandler(button, counter);
    }
    void TearDown() override
    {
        mrt::HandleFree(counterHandle);
        ClearScene();
        ArSceneTest::TearDown();
    }
    VirtualButtonImpl* RuntimeButton()
    {
        auto* tracker =
            static_cast<ObjectTrackerImpl*>(TrackerManager::InitTracker<ObjectTracker>(TrackerManager::get_Instance()));
        fake->QueueAnswer(Operation::ObjectTrackerCreateDataSet, static_cast<void*>(&handle));
        DataSetImpl* dataSet = ObjectTrackerImpl::CreateDataSet(tracker);
        ImageTargetImpl* image = ImageTargetImpl::New(mrt::StringNew("Target"), 1, ImageTargetType::PREDEFINED, dataSet);
        return VirtualButtonImpl::New(mrt::StringNew("red"), 7, RectangleData{0, 0, 1, 1}, image, dataSet);
    }

    ::GameObject* targetObject = nullptr;
    ImageTargetAbstractBehaviour* target = nullptr;
    Button* button = nullptr;
    PressCounter* counter = nullptr;
    uint32_t counterHandle = 0;
    int handle = 0;
};

// Held ten frames: one press; released: one release. A disabled button
// hears nothing and its runtime button is switched off; disabling a
// pressed one releases it.
TEST_F(VesprinVirtualButtons, HandlersHearEachChangeOnce)
{
    Button::InitializeVirtualButton(button, RuntimeButton());
    for (int frame = 0; frame < 10; ++frame)
        Button::OnTrackerUpdated(button, true);
    EXPECT_EQ(counter->pressed, 1);
    Button::OnTrackerUpdated(button, false);
    Button::OnTrackerUpdated(button, false);
    EXPECT_EQ(counter->released, 1);
    EXPECT_EQ(fake->CallsOf("VirtualButtonSetEnabled").size(), 1u);  // the first update sends the enabled state

    Button::OnTrackerUpdated(button, true);
    OrvexEngine::Behaviour::set_enabled(button, false);  // OnDisable: released, runtime button off
    EXPECT_EQ(counter->released, 2);
    EXPECT_FALSE(Button::get_Pressed(button));
    EXPECT_FALSE(VirtualButtonImpl::get_Enabled(button->mVirtualButton));
    Button::OnTrackerUpdated(button, true);
    EXPECT_EQ(counter->pressed, 2);
    EXPECT_TRUE(Button::UnregisterEventHandler(button, counter));
    EXPECT_FALSE(Button::UnregisterEventHandler(button, counter));
}

// The settings change only while unbound; a sensitivity set then goes to
// the runtime button at the first late update after binding, once.
TEST_F(VesprinVirtualButtons, SettingsAreFixedOnceBoundAndThePendingSensitivityIsSent)
{
    EXPECT_TRUE(Button::SetVirtualButtonName(button, mrt::StringNew("red")));
    EXPECT_TRUE(Button::SetSensitivitySetting(button, int32_t(VirtualButtonImpl::Sensitivity::HIGH)));
    Button::LateUpdate(button);  // unbound: nothing sent, still pending
    EXPECT_EQ(fake->CountOf("VirtualButtonSetSensitivity"), 0u);
    Button::InitializeVirtualButton(button, RuntimeButton());
    Button::LateUpdate(button);
    Button::LateUpdate(button);
    ASSERT_EQ(fake->CountOf("VirtualButtonSetSensitivity"), 1u);
    EXPECT_NE(fake->CallsOf("VirtualButtonSetSensitivity")[0].find(", 0)"), std::string::npos)
        << fake->CallsOf("VirtualButtonSetSensitivity")[0];
    EXPECT_FALSE(Button::SetVirtualButtonName(button, mrt::StringNew("blue")));
    EXPECT_EQ(mrt::StringToUtf8(Button::get_VirtualButtonName(button)), "red");
    EXPECT_FALSE(Button::SetSensitivitySetting(button, int32_t(VirtualButtonImpl::Sensitivity::LOW)));
}

// Placed from its rectangle and measured again, a button gives back the
// same rectangle, on the target's plane at the offset; a zero target scale
// places nothing.
TEST_F(VesprinVirtualButtons, TheRectangleAndThePlacementAreInverses)
{
    ASSERT_TRUE(Button::SetPosAndScaleFromButtonArea(button, Vector2{-0.3f, 0.4f}, Vector2{0.1f, 0.2f}));
    const Vector3 local = OrvexEngine::Transform::get_localPosition(TransformOf(button));
    EXPECT_NEAR(local.y, Button::TARGET_OFFSET, 1e-5f);
    Vector2 topLeft, bottomRight;
    ASSERT_TRUE(Button::CalculateButtonArea(button, topLeft, bottomRight));
    EXPECT_NEAR(topLeft.x, -0.3f, 1e-5f);
    EXPECT_NEAR(topLeft.y, 0.4f, 1e-5f);
    EXPECT_NEAR(bottomRight.x, 0.1f, 1e-5f);
    EXPECT_NEAR(bottomRight.y, 0.2f, 1e-5f);

    // Moved by less than the threshold (0.001 x the target's scale): no new rectangle.
    Button::InitializeVirtualButton(button, RuntimeButton());
    Button::LateUpdate(button);
    const size_t sent = fake->CountOf("VirtualButtonSetAreaRectangle");
    EXPECT_EQ(sent, 1u);
    Vector3 position = OrvexEngine::Transform::get_position(TransformOf(button));
    position.x += 0.0005f;
    OrvexEngine::Transform::set_position(TransformOf(button), position);
    Button::LateUpdate(button);
    EXPECT_EQ(fake->CountOf("VirtualButtonSetAreaRectangle"), sent);

    targetObject->QueryComponent<::Transform>()->SetLocalScale(Vector3f(0, 0, 0));
    EXPECT_FALSE(Button::SetPosAndScaleFromButtonArea(button, Vector2{-0.3f, 0.4f}, Vector2{0.1f, 0.2f}));
}

// A non-uniform parent is made uniform once, with the warning naming it.
TEST_F(VesprinVirtualButtons, ANonUniformParentIsMadeUniform)
{
    ::GameObject& holder = orvex::test::MakeGameObject("Holder", targetObject->QueryComponent<::Transform>());
    holder.QueryComponent<::Transform>()->SetLocalScale(Vector3f(1, 2, 1));
    OrvexEngine::Transform::set_parent(TransformOf(button),
                                       OrvexEngine::GameObject::get_transform(
                                           static_cast<OrvexEngine::GameObject*>(GetScriptingWrapper(&holder))));
    orvex::test::LogCapture log;
    Button::UpdatePose(button);
    Button::UpdatePose(button);
    EXPECT_EQ(log.CountContaining("Detected non-uniform scale in virtual  button object hierarchy. Forcing uniform "
                                  "scaling of object 'Holder'."),
              1u);
    const Vector3f scale = holder.QueryComponent<::Transform>()->GetLocalScale();
    EXPECT_EQ(scale.y, 1.0f);
    EXPECT_TRUE(button->mHasUpdatedPose);
}

// The image target's side: the data set's buttons get behaviours under
// the target (an id bound once: a second behaviour is not entered), placed
// ones are bound by name or made at startup, a button under no image
// target is refused, and destroying by name takes the first match.
TEST_F(VesprinVirtualButtons, TheTargetMakesBindsAndDestroysItsButtons)
{
    BehaviourComponentFactory::set_Instance(mrt::ObjectNew(&App::kVesprinBehaviourComponentFactoryClass));
    ImageTargetImpl* image = RuntimeButton()->mParentImageTarget;
    ImageTargetAbstractBehaviour::InitializeImageTarget(target, image);
    fake->SetAnswer(Operation::ImageTargetCreateVirtualButton, 1);
    fake->QueueAnswer(Operation::VirtualButtonGetId, 7.0);
    fake->QueueAnswer(Operation::VirtualButtonGetId, 8.0);
    ASSERT_NE(ImageTargetImpl::CreateVirtualButton(image, mrt::StringNew("red"), RectangleData{0, 0.1f, 0.1f, 0}), nullptr);
    ASSERT_NE(ImageTargetImpl::CreateVirtualButton(image, mrt::StringNew("blue"), RectangleData{-0.2f, 0.2f, 0.2f, -0.2f}),
              nullptr);
    orvex::test::LogCapture log;
    ImageTargetAbstractBehaviour::CreateMissingVirtualButtonBehaviours(target);
    ImageTargetAbstractBehaviour::CreateMissingVirtualButtonBehaviours(target);  // bound ids stay as they are
    EXPECT_EQ(mrt::ListCount(ImageTargetAbstractBehaviour::GetVirtualButtonBehaviours(target)), 2);
    EXPECT_TRUE(log.Contains("Creating Virtual Button with values: \n ID:           8\n Name:         blue\n"
                             " Rectangle:    -0.2,0.2,0.2,-0.2"))
        << log.AllText();
    VirtualButtonAbstractBehaviour* red = nullptr;
    ASSERT_TRUE(ImageTargetAbstractBehaviour::TryGetVirtualButtonBehaviourByID(target, 7, &red));
    EXPECT_FALSE(red->mUnregisterOnDestroy);

    // The placed "red" finds id 7 taken: the first behaviour stays.
    Button::SetVirtualButtonName(button, mrt::StringNew("red"));
    EXPECT_FALSE(ImageTargetAbstractBehaviour::AssociateExistingVirtualButtonBehaviour(target, button));
    VirtualButtonAbstractBehaviour* still = nullptr;
    ImageTargetAbstractBehaviour::TryGetVirtualButtonBehaviourByID(target, 7, &still);
    EXPECT_EQ(still, red);
    // A placed "green" the data set lacks is made at startup.
    ::GameObject& greenObject = orvex::test::MakeGameObject("Green", targetObject->QueryComponent<::Transform>());
    auto* green = static_cast<Button*>(AddScript(greenObject, &App::kVirtualButtonBehaviourClass).GetInstance());
    Button::SetVirtualButtonName(green, mrt::StringNew("green"));
    fake->QueueAnswer(Operation::VirtualButtonGetId, 9.0);
    EXPECT_TRUE(ImageTargetAbstractBehaviour::AssociateExistingVirtualButtonBehaviour(target, green));
    EXPECT_TRUE(log.Contains("Successfully created virtual button green at startup"));
    EXPECT_TRUE(log.Contains("Found VirtualButton named green with id 9"));
    EXPECT_TRUE(log.Contains("Updated virtual button green at startup"));
    EXPECT_TRUE(green->mUnregisterOnDestroy);

    // Under no image target: refused, the new object gone.
    ::GameObject& loose = orvex::test::MakeGameObject("Loose");
    EXPECT_EQ(ImageTargetAbstractBehaviour::CreateVirtualButton(
                  mrt::StringNew("stray"), Vector2{1, 1}, static_cast<OrvexEngine::GameObject*>(GetScriptingWrapper(&loose))),
              nullptr);
    EXPECT_TRUE(log.Contains("Could not create Virtual Button. immediateParent\"immediateParent\" object is not an "
                             "Image Target or a child of one."));

    // Destroyed by name: only that entry goes.
    ImageTargetAbstractBehaviour::DestroyVirtualButton(target, mrt::StringNew("blue"));
    EXPECT_FALSE(ImageTargetAbstractBehaviour::TryGetVirtualButtonBehaviourByID(target, 8, nullptr));
    EXPECT_TRUE(ImageTargetAbstractBehaviour::TryGetVirtualButtonBehaviourByID(target, 7, nullptr));
    ImageTargetAbstractBehaviour::DestroyVirtualButton(target, mrt::StringNew("none"));
    EXPECT_EQ(mrt::ListCount(ImageTargetAbstractBehaviour::GetVirtualButtonBehaviours(target)), 2);
}
}
}
