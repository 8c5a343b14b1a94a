/*
 * Keeps virtual buttons in the scene in step with their counterparts in the tracker's image
 * target. A button behaviour works out its rectangle on the target's plane, sends it on when it
 * moves, and turns tracker states into pressed and released calls to its handlers. The image
 * target part creates, binds, finds and destroys such behaviours, keyed by button ID in
 * mVirtualButtonBehaviours. Binding goes through InitializeVirtualButton, and name and sensitivity
 * can be set only before mVirtualButton is filled. mUnregisterOnDestroy decides whether the
 * tracker's button goes when the behaviour does.
 */
#include <charconv>
#include <cmath>
#include <string>

#include "Platform/ManagedRuntime/Mrt.h"
#include "Platform/ManagedRuntime/MrtCollections.h"
#include "Platform/ManagedRuntime/MrtCorlib.h"
#include "Platform/ManagedRuntime/MrtDispatch.h"
#include "Platform/ManagedRuntime/MrtText.h"
#include "Scripting/OrvexEngine/EngineClassShells.h"
#include "Scripting/OrvexEngine/EngineServices.h"
#include "Scripting/OrvexEngine/Components.h"
#include "Scripting/Vesprin/Behaviours/BehaviourComponentFactory.h"
#include "Scripting/OrvexEngine/Object.h"
#include "Scripting/Vesprin/Behaviours/HandlerLists.h"
#include "Scripting/Vesprin/Behaviours/TrackableBehaviours.h"
#include "Scripting/Vesprin/Runtime/Trackables.h"
#include "Scripting/Vesprin/Runtime/VRIXRuntimeUtilities.h"

namespace Vesprin
{
namespace
{
using OrvexEngine::Transform;
using OrvexEngine::Vector2;
using OrvexEngine::Vector3;
using Button = VirtualButtonAbstractBehaviour;

Transform* ButtonTransform(Button* self)
{
    return OrvexEngine::Component::get_transform(self);
}
Transform* TargetTransform(ImageTargetAbstractBehaviour* target)
{
    return OrvexEngine::Component::get_transform(target);
}
const IVirtualButtonEventHandler::Slots& ButtonHandlerSlots(mrt::Object* handler)
{
    return mrt::Slots<IVirtualButtonEventHandler::Slots>(handler, &IVirtualButtonEventHandler::kClassDef);
}
// Picks the slot by the new state and passes both the handler, as the object called on, and the
// button, as the argument. mPressed still holds the old state during these calls, since both
// callers write it afterwards.
void TellHandlers(Button* self, bool pressed)
{
    ForEachHandler(self->mHandlers, [self, pressed](mrt::Object* handler) {
        const auto& slots = ButtonHandlerSlots(handler);
        (pressed ? slots.OnButtonPressed : slots.OnButtonReleased)(handler, self);
    });
}
}

void VirtualButtonAbstractBehaviour::Ctor(Button* self)
{
    self->mName = mrt::StringNew("");
    self->mSensitivity = int32_t(VirtualButtonImpl::Sensitivity::LOW);
    self->mHandlers = mrt::ListNew(&IVirtualButtonEventHandler::kClassDef);
}

void VirtualButtonAbstractBehaviour::RegisterEventHandler(Button* self, mrt::Object* eventHandler)
{
    // The list is made on demand when the field is null. Nothing checks for duplicates: a handler
    // added twice is entered twice, and UnregisterEventHandler takes out one entry per call.
    if (self->mHandlers == nullptr)
        self->mHandlers = mrt::ListNew(&IVirtualButtonEventHandler::kClassDef);
    mrt::ListAdd(self->mHandlers, eventHandler);
}

// Compares by object identity and removes the first match only. It returns at once, so the index
// is never used on the shortened list. False means the handler was not there or there is no list.
bool VirtualButtonAbstractBehaviour::UnregisterEventHandler(Button* self, mrt::Object* eventHandler)
{
    for (int32_t i = 0; self->mHandlers != nullptr && i < mrt::ListCount(self->mHandlers); ++i)
        if (mrt::ListGet(self->mHandlers, i) == eventHandler)
        {
            mrt::ListRemoveAt(self->mHandlers, i);
            return true;
        }
    return false;
}

bool VirtualButtonAbstractBehaviour::SetVirtualButtonName(Button* self, mrt::String* name)
{
    // The name is what the image target looks the button up by, so it is fixed once a tracker
    // button is bound; false tells the caller nothing was changed.
    if (self->mVirtualButton != nullptr)
        return false;
    self->mName = name;
    return true;
}

bool VirtualButtonAbstractBehaviour::SetSensitivitySetting(Button* self, int32_t sensitivity)
{
    if (self->mVirtualButton != nullptr)
        return false;
    self->mSensitivity = sensitivity;
    // The setting can be changed only while unbound, when there is nothing to send it to. The flag
    // carries it over until LateUpdate finds a bound button that accepts it.
    self->mSensitivityDirty = true;
    return true;
}

namespace
{
// The area from the button's point in the target's space.
void AreaFromTargetPoint(Button* self, ImageTargetAbstractBehaviour* target, Vector3 p, Vector2& topLeft,
                         Vector2& bottomRight)
{
    // The target's plane is its x and z axes, so z becomes the rectangle's y and p.y is not used.
    // The point is in target units and is scaled up, while the button's own size is already in
    // world units. With target scale 2, p = (0.5, 0, 0.25) and button scale (0.4, 1, 0.2), the
    // centre is (1, 0.5), the top left (0.8, 0.6) and the bottom right (1.2, 0.4).
    const float s = Transform::get_lossyScale(TargetTransform(target)).x;
    const Vector2 centre{s * p.x, s * p.z};
    const Vector3 own = Transform::get_lossyScale(ButtonTransform(self));
    const Vector2 half{0.5f * own.x, 0.5f * own.z};
    topLeft = Vector2{centre.x - half.x, centre.y + half.y};
    bottomRight = Vector2{centre.x + half.x, centre.y - half.y};
}
}

bool VirtualButtonAbstractBehaviour::CalculateButtonArea(Button* self, Vector2& topLeft, Vector2& bottomRight)
{
    ImageTargetAbstractBehaviour* target = GetImageTargetBehaviour(self);
    if (target == nullptr)
    {
        // Both corners are written even on failure, because AreaOf ignores the result and passes
        // on whatever rectangle it finds here.
        topLeft = bottomRight = Vector2{0, 0};
        return false;
    }
    AreaFromTargetPoint(self, target,
                        Transform::InverseTransformPoint(TargetTransform(target), Transform::get_position(ButtonTransform(self))),
                        topLeft, bottomRight);
    return true;
}

// A target or parent of zero scale has no rectangle to place from: false
// instead of a position at infinity.
bool VirtualButtonAbstractBehaviour::SetPosAndScaleFromButtonArea(Button* self, Vector2 topLeft, Vector2 bottomRight)
{
    ImageTargetAbstractBehaviour* target = GetImageTargetBehaviour(self);
    if (target == nullptr)
        return false;
    // The inverse of AreaFromTargetPoint: the centre is divided by the target's scale, the size by
    // the parent's, as the size is set as a local scale. Only the x scale is read, so both are
    // taken to be uniform. Corners (0.8, 0.6) and (1.2, 0.4), with target and parent scale 2, give
    // the local point (0.5, TARGET_OFFSET, 0.25) and local scale (0.2, 0.15, 0.1).
    const float s = Transform::get_lossyScale(TargetTransform(target)).x;
    Transform* parent = Transform::get_parent(ButtonTransform(self));
    const float parentScale = parent != nullptr ? Transform::get_lossyScale(parent).x : 1.0f;
    if (s == 0.0f || parentScale == 0.0f)
        return false;
    const Vector2 centre{(topLeft.x + bottomRight.x) * 0.5f, (topLeft.y + bottomRight.y) * 0.5f};
    // Top is the larger y, so height is top minus bottom; swapped corners would give a negative
    // scale.
    const float width = bottomRight.x - topLeft.x, height = topLeft.y - bottomRight.y;
    Transform::set_position(ButtonTransform(self), Transform::TransformPoint(TargetTransform(target),
                                                                            Vector3{centre.x / s, TARGET_OFFSET, centre.y / s}));
    // The y scale has no counterpart in the rectangle and gets the mean of width and height.
    Transform::set_localScale(ButtonTransform(self),
                              Vector3{width / parentScale, (width + height) * 0.5f / parentScale, height / parentScale});
    return true;
}

// Returns true only when the rectangle has moved enough to be worth sending; false also covers a
// button without a target. It may change the transforms of the button and its ancestors even when
// it returns false.
bool VirtualButtonAbstractBehaviour::UpdatePose(Button* self)
{
    ImageTargetAbstractBehaviour* target = GetImageTargetBehaviour(self);
    if (target == nullptr)
        return false;
    // Walks from the parent to the root, the target included when it is an ancestor. The area code
    // reads only the x scale of the target, so x is the value kept: a scale of (2, 1, 3) becomes
    // (2, 2, 2). This must come before the positions below are read, as they depend on these
    // scales.
    for (Transform* t = Transform::get_parent(ButtonTransform(self)); OrvexEngine::Object::op_Implicit(t);
         t = Transform::get_parent(t))
    {
        const Vector3 scale = Transform::get_localScale(t);
        if (scale.x != scale.y || scale.x != scale.z)
        {
            OrvexEngine::Debug::LogWarning(mrt::StringNew(
                ("Detected non-uniform scale in virtual  button object hierarchy. Forcing uniform scaling of object '" +
                 mrt::StringToUtf8(OrvexEngine::Object::get_name(t)) + "'.")
                    .c_str()));
            Transform::set_localScale(t, Vector3{scale.x, scale.x, scale.x});
        }
    }
    self->mHasUpdatedPose = true;
    Transform* own = ButtonTransform(self);
    Transform* targetTransform = TargetTransform(target);
    // A button that hangs under some other object is placed at that object's origin first, so it
    // follows its parent; a direct child of the target keeps its own position.
    if (Transform::get_parent(own) != targetTransform)
        Transform::set_localPosition(own, Vector3::zero());
    // A button already on the plane and turned with the target is left as
    // it is (setting the same values again changes nothing but costs).
    const Vector3 p = Transform::InverseTransformPoint(targetTransform, Transform::get_position(own));
    // Only the height above the plane is corrected. x and z stay as they were, which is why p can
    // still be used for the area below without reading the position again.
    if (p.y != TARGET_OFFSET)
        Transform::set_position(own, Transform::TransformPoint(targetTransform, Vector3{p.x, TARGET_OFFSET, p.z}));
    const OrvexEngine::Quaternion turn = Transform::get_rotation(targetTransform);
    const OrvexEngine::Quaternion current = Transform::get_rotation(own);
    if (current.x != turn.x || current.y != turn.y || current.z != turn.z || current.w != turn.w)
        Transform::set_rotation(own, turn);
    Vector2 topLeft, bottomRight;
    AreaFromTargetPoint(self, target, Vector3{p.x, TARGET_OFFSET, p.z}, topLeft, bottomRight);
    // The tolerance grows with the target: at a local scale of 2 it is 0.002, so a corner shifted
    // by 0.001 is ignored and one shifted by 0.003 is reported.
    const float threshold = 0.001f * Transform::get_localScale(targetTransform).x;
    if (Equals(topLeft, self->mLeftTop, threshold) && Equals(bottomRight, self->mRightBottom, threshold))
        return false;
    // Stored only when a change is reported. Small moves are therefore measured against the last
    // accepted rectangle and add up, so a slow drift is sent once its sum reaches the tolerance.
    self->mLeftTop = topLeft;
    self->mRightBottom = bottomRight;
    return true;
}

bool VirtualButtonAbstractBehaviour::UpdateAreaRectangle(Button* self)
{
    if (self->mVirtualButton == nullptr)
        return false;
    // Sends the rectangle last stored by UpdatePose, not a fresh one, so UpdatePose has to run
    // first. The order is left, top, right, bottom.
    return VirtualButtonImpl::SetArea(self->mVirtualButton, RectangleData{self->mLeftTop.x, self->mLeftTop.y,
                                                                          self->mRightBottom.x, self->mRightBottom.y});
}

bool VirtualButtonAbstractBehaviour::UpdateSensitivity(Button* self)
{
    if (self->mVirtualButton == nullptr)
        return false;
    return VirtualButtonImpl::SetSensitivity(self->mVirtualButton,
                                             static_cast<VirtualButtonImpl::Sensitivity>(self->mSensitivity));
}

bool VirtualButtonAbstractBehaviour::UpdateEnabled(Button* self)
{
    if (self->mVirtualButton == nullptr)
        return false;
    return VirtualButtonImpl::SetEnabled(self->mVirtualButton, OrvexEngine::Behaviour::get_enabled(self));
}

// Both axes must differ by less than the threshold. The test is strict, so a difference equal to
// the threshold counts as a change, and with a threshold of 0 even identical points do.
bool VirtualButtonAbstractBehaviour::Equals(Vector2 vec1, Vector2 vec2, float threshold)
{
    return std::fabs(vec1.x - vec2.x) < threshold && std::fabs(vec1.y - vec2.y) < threshold;
}

// Handlers hear only changes, and a disabled button none.
void VirtualButtonAbstractBehaviour::OnTrackerUpdated(Button* self, bool pressed)
{
    const bool enabled = OrvexEngine::Behaviour::get_enabled(self);
    // The enabled state is passed to the tracker only when it flips. This comes before the early
    // return, so that a button just switched off still gets its last update through.
    if (self->mPreviouslyEnabled != enabled)
    {
        self->mPreviouslyEnabled = enabled;
        UpdateEnabled(self);
    }
    if (!enabled)
        return;
    if (pressed != self->mPressed && self->mHandlers != nullptr)
        TellHandlers(self, pressed);
    // Written after the handlers have run and not reached while disabled, so the next report is
    // compared with the last state seen while enabled.
    self->mPressed = pressed;
}

void VirtualButtonAbstractBehaviour::LateUpdate(Button* self)
{
    // The pose comes first because UpdateAreaRectangle sends the corners it stores. The
    // sensitivity flag is cleared only when the tracker accepts the value, so an unbound button or
    // a failed call is tried again on the next LateUpdate.
    if (UpdatePose(self))
        UpdateAreaRectangle(self);
    if (self->mSensitivityDirty && UpdateSensitivity(self))
        self->mSensitivityDirty = false;
}

void VirtualButtonAbstractBehaviour::OnDisable(Button* self)
{
    if (!VRIXRuntimeUtilities::IsVRIXEnabled())
        return;
    const bool enabled = OrvexEngine::Behaviour::get_enabled(self);
    if (self->mPreviouslyEnabled != enabled)
    {
        self->mPreviouslyEnabled = enabled;
        UpdateEnabled(self);
    }
    // A button held down when it is disabled is reported as released, so handlers are not left
    // waiting. With mPressed cleared, a press still held after enabling again is heard as a new
    // one.
    if (self->mPressed)
        TellHandlers(self, false);
    self->mPressed = false;
}

void VirtualButtonAbstractBehaviour::OnDestroy(Button* self)
{
    // The tracker's button is removed only in play mode, for a bound behaviour whose
    // mUnregisterOnDestroy is set. CreateVirtualButtonFromNative clears that flag, so a button
    // that was already in the data set outlives the behaviour made for it.
    if (!OrvexEngine::Application::get_isPlaying() || !self->mUnregisterOnDestroy || self->mVirtualButton == nullptr)
        return;
    ImageTargetAbstractBehaviour* target = GetImageTargetBehaviour(self);
    if (target != nullptr && target->mImageTarget != nullptr)
        ImageTargetImpl::DestroyVirtualButton(target->mImageTarget, self->mVirtualButton);
}

// ---- the image target's buttons

namespace
{
// The behaviour dictionary is keyed by managed objects, so an ID has to be boxed for lookup, entry
// and removal alike.
mrt::Object* BoxedID(int32_t id)
{
    return mrt::Box(&mrt::kInt32Class, &id);
}
void ButtonLog(const std::string& text)
{
    OrvexEngine::Debug::Log(mrt::StringNew(text.c_str()));
}
void ButtonLogError(const std::string& text)
{
    OrvexEngine::Debug::LogError(mrt::StringNew(text.c_str()));
}
std::string ButtonText(mrt::String* text)
{
    return text != nullptr ? mrt::StringToUtf8(text) : std::string();
}
// A new object of the name with a button behaviour from the factory; null
// (and no object left) when the factory adds none.
Button* NewButtonObject(mrt::String* name)
{
    OrvexEngine::GameObject* object = OrvexEngine::GameObject::New(name);
    mrt::Object* factory = BehaviourComponentFactory::get_Instance();
    auto* behaviour = static_cast<Button*>(BehaviourComponentFactory::Of(factory).AddVirtualButtonBehaviour(factory, object));
    if (behaviour == nullptr)
        OrvexEngine::Object::Destroy(object);
    return behaviour;
}
void ParentTo(Button* button, Transform* parent)
{
    Transform::set_parent(ButtonTransform(button), parent);
}
RectangleData AreaOf(Button* button)
{
    Vector2 topLeft, bottomRight;
    Button::CalculateButtonArea(button, topLeft, bottomRight);
    return RectangleData{topLeft.x, topLeft.y, bottomRight.x, bottomRight.y};
}
}

// Callers that only want to know whether an ID is bound pass null for behaviour. The result starts
// as null, so without a dictionary the caller's pointer is set to null and not left unwritten.
bool ImageTargetAbstractBehaviour::TryGetVirtualButtonBehaviourByID(ImageTargetAbstractBehaviour* self, int32_t id,
                                                                    VirtualButtonAbstractBehaviour** behaviour)
{
    mrt::Object* found = nullptr;
    const bool has = self->mVirtualButtonBehaviours != nullptr &&
                     mrt::DictionaryTryGetValue(self->mVirtualButtonBehaviours, BoxedID(id), &found);
    if (behaviour != nullptr)
        *behaviour = static_cast<VirtualButtonAbstractBehaviour*>(found);
    return has;
}

// A button placed in the scene, bound at the data set's load (made first
// when the data set lacks it). An id already bound keeps its first
// behaviour.
bool ImageTargetAbstractBehaviour::AssociateExistingVirtualButtonBehaviour(ImageTargetAbstractBehaviour* self,
                                                                           VirtualButtonAbstractBehaviour* behaviour)
{
    if (self->mImageTarget == nullptr || behaviour == nullptr || behaviour->mName == nullptr)
        return false;
    const std::string name = ButtonText(behaviour->mName);
    // Looked up by name first; a button is created only when that finds nothing. Only a button
    // created here is marked to be removed along with its behaviour, while one found in the data
    // set leaves the flag as it was.
    VirtualButtonImpl* button = ImageTargetImpl::GetVirtualButtonByName(self->mImageTarget, behaviour->mName);
    if (button == nullptr)
    {
        button = ImageTargetImpl::CreateVirtualButton(self->mImageTarget, behaviour->mName, AreaOf(behaviour));
        if (button == nullptr)
        {
            ButtonLogError("Failed to create virtual button " + name + " at startup");
            return false;
        }
        ButtonLog("Successfully created virtual button " + name + " at startup");
        behaviour->mUnregisterOnDestroy = true;
    }
    const int32_t id = VirtualButtonImpl::get_ID(button);
    if (TryGetVirtualButtonBehaviourByID(self, id, nullptr))
        return false;
    Button::InitializeVirtualButton(behaviour, button);
    mrt::DictionarySet(self->mVirtualButtonBehaviours, BoxedID(id), behaviour);
    const std::string buttonName = ButtonText(VirtualButtonImpl::get_Name(button));
    ButtonLog("Found VirtualButton named " + buttonName + " with id " + std::to_string(id));
    // The result is ignored on purpose of order: the stored corners are sent in any case, since
    // LateUpdate would send them only after a further move. If the area is refused, the
    // sensitivity is not tried.
    Button::UpdatePose(behaviour);
    if (Button::UpdateAreaRectangle(behaviour) && Button::UpdateSensitivity(behaviour))
        ButtonLog("Updated virtual button " + buttonName + " at startup");
    else
        ButtonLogError("Failed to update virtual button " + buttonName + " at startup");
    // True means the behaviour is bound and entered; a failed update above is only logged.
    return true;
}

void ImageTargetAbstractBehaviour::CreateMissingVirtualButtonBehaviours(ImageTargetAbstractBehaviour* self)
{
    if (self->mImageTarget == nullptr)
        return;
    mrt::ListObject* buttons = ImageTargetImpl::GetVirtualButtons(self->mImageTarget);
    for (int32_t i = 0; buttons != nullptr && i < mrt::ListCount(buttons); ++i)
        CreateVirtualButtonFromNative(self, static_cast<VirtualButtonImpl*>(mrt::ListGet(buttons, i)));
}

// A second behaviour for an id already bound is not entered (the first
// stays) where the dictionary's Add would raise.
void ImageTargetAbstractBehaviour::CreateVirtualButtonFromNative(ImageTargetAbstractBehaviour* self,
                                                                 VirtualButtonImpl* virtualButton)
{
    const int32_t id = VirtualButtonImpl::get_ID(virtualButton);
    if (TryGetVirtualButtonBehaviourByID(self, id, nullptr))
        return;
    Button* behaviour = NewButtonObject(VirtualButtonImpl::get_Name(virtualButton));
    if (behaviour == nullptr)
        return;
    // Parented before SetPosAndScaleFromButtonArea, which divides the size by the parent's scale
    // and would otherwise compute a size for the wrong parent.
    ParentTo(behaviour, TargetTransform(self));
    const RectangleData area = VirtualButtonImpl::get_Area(virtualButton);
    // As the managed runtime prints a float: its shortest round-trip text.
    auto number = [](float v) {
        // The shortest text of a float is well under 32 characters, so the conversion cannot run
        // out of room. to_chars writes no terminating null, so the string is cut at the returned
        // end. 0.1f gives 0.1, not a longer decimal.
        char text[32];
        const auto written = std::to_chars(text, text + sizeof(text), v);
        return std::string(text, written.ptr);
    };
    ButtonLog("Creating Virtual Button with values: \n ID:           " + std::to_string(id) + "\n Name:         " +
              ButtonText(VirtualButtonImpl::get_Name(virtualButton)) + "\n Rectangle:    " + number(area.leftTopX) +
              "," + number(area.leftTopY) + "," + number(area.rightBottomX) + "," + number(area.rightBottomY));
    // The name goes in before InitializeVirtualButton, because SetVirtualButtonName refuses once a
    // tracker button is bound.
    Button::SetVirtualButtonName(behaviour, VirtualButtonImpl::get_Name(virtualButton));
    Button::SetPosAndScaleFromButtonArea(behaviour, Vector2{area.leftTopX, area.leftTopY},
                                         Vector2{area.rightBottomX, area.rightBottomY});
    behaviour->mUnregisterOnDestroy = false;
    Button::InitializeVirtualButton(behaviour, virtualButton);
    mrt::DictionarySet(self->mVirtualButtonBehaviours, BoxedID(id), behaviour);
}

bool ImageTargetAbstractBehaviour::CreateNewVirtualButtonFromBehaviour(ImageTargetAbstractBehaviour* self,
                                                                       VirtualButtonAbstractBehaviour* newVBB)
{
    // A target not yet bound to the tracker is handled like a refused creation. The area is read
    // from the behaviour's transform, so callers set parent, scale and position beforehand.
    VirtualButtonImpl* button =
        self->mImageTarget == nullptr
            ? nullptr
            : ImageTargetImpl::CreateVirtualButton(self->mImageTarget, newVBB->mName, AreaOf(newVBB));
    if (button == nullptr)
    {
        // On failure the whole game object is destroyed here, so a caller that gets false must
        // drop its pointer and need not clean up.
        OrvexEngine::Object::Destroy(OrvexEngine::Component::get_gameObject(newVBB));
        return false;
    }
    Button::InitializeVirtualButton(newVBB, button);
    mrt::DictionarySet(self->mVirtualButtonBehaviours, BoxedID(VirtualButtonImpl::get_ID(button)), newVBB);
    return true;
}

VirtualButtonAbstractBehaviour* ImageTargetAbstractBehaviour::CreateVirtualButton(ImageTargetAbstractBehaviour* self,
                                                                                 mrt::String* vbName, Vector2 position,
                                                                                 Vector2 size)
{
    Button* behaviour = NewButtonObject(vbName);
    if (behaviour == nullptr)
        return nullptr;
    ParentTo(behaviour, TargetTransform(self));
    Button::SetVirtualButtonName(behaviour, vbName);
    // The size lies on the target's plane, so size.y becomes the z scale: (0.4, 0.2) is set as
    // (0.4, 1, 0.2). The height of 1 given to the position is replaced by TARGET_OFFSET when
    // UpdatePose runs.
    Transform::set_localScale(ButtonTransform(behaviour), Vector3{size.x, 1.0f, size.y});
    Transform::set_localPosition(ButtonTransform(behaviour), Vector3{position.x, 1.0f, position.y});
    // Outside play mode no tracker button is made and the behaviour is returned unbound. In play
    // mode a failure has already destroyed the object, so null is all that is left to return.
    if (OrvexEngine::Application::get_isPlaying() && !CreateNewVirtualButtonFromBehaviour(self, behaviour))
        return nullptr;
    behaviour->mUnregisterOnDestroy = true;
    return behaviour;
}

VirtualButtonAbstractBehaviour* ImageTargetAbstractBehaviour::CreateVirtualButton(mrt::String* vbName,
                                                                                 Vector2 localScale,
                                                                                 OrvexEngine::GameObject* immediateParent)
{
    Button* behaviour = NewButtonObject(vbName);
    if (behaviour == nullptr)
        return nullptr;
    // This overload is given a parent, not a target. It goes up to the root and searches down from
    // there, so the parent may sit at any depth under the target.
    ImageTargetAbstractBehaviour* target = nullptr;
    if (OrvexEngine::Object::op_Implicit(immediateParent))
    {
        Transform* root = Transform::get_root(OrvexEngine::GameObject::get_transform(immediateParent));
        target = static_cast<ImageTargetAbstractBehaviour*>(
            OrvexEngine::Component::GetComponentInChildrenOfClass(root, &ImageTargetAbstractBehaviour::kClassDef));
    }
    // The new object exists before the target is known, so this path has to destroy it. A target
    // without a tracker counterpart is refused too, in play mode or not.
    if (!OrvexEngine::Object::op_Implicit(target) || target->mImageTarget == nullptr)
    {
        ButtonLogError("Could not create Virtual Button. immediateParent\"immediateParent\" object is not an Image "
                       "Target or a child of one.");
        OrvexEngine::Object::Destroy(OrvexEngine::Component::get_gameObject(behaviour));
        return nullptr;
    }
    // No position is given here. Under a parent other than the target, UpdatePose moves the button
    // to the parent's origin and then onto the target's plane.
    ParentTo(behaviour, OrvexEngine::GameObject::get_transform(immediateParent));
    Button::SetVirtualButtonName(behaviour, vbName);
    Transform::set_localScale(ButtonTransform(behaviour), Vector3{localScale.x, 1.0f, localScale.y});
    if (OrvexEngine::Application::get_isPlaying() && !CreateNewVirtualButtonFromBehaviour(target, behaviour))
        return nullptr;
    behaviour->mUnregisterOnDestroy = true;
    return behaviour;
}

void ImageTargetAbstractBehaviour::DestroyVirtualButton(ImageTargetAbstractBehaviour* self, mrt::String* vbName)
{
    mrt::ListObject* behaviours = GetVirtualButtonBehaviours(self);
    for (int32_t i = 0; i < mrt::ListCount(behaviours); ++i)
    {
        auto* behaviour = static_cast<Button*>(mrt::ListGet(behaviours, i));
        // Ordinal comparison, so case matters: Pause does not match pause. A null on either side
        // matches nothing, and only the first behaviour of the name is destroyed.
        if (behaviour->mName == nullptr || vbName == nullptr ||
            !mrt::StringEqualsOrdinal(mrt::StringView(behaviour->mName), mrt::StringView(vbName)))
            continue;
        // The dictionary entry goes first, while the bound button can still supply its ID; an
        // unbound behaviour has no ID to remove.
        if (behaviour->mVirtualButton != nullptr)
            mrt::DictionaryRemove(self->mVirtualButtonBehaviours, BoxedID(VirtualButtonImpl::get_ID(behaviour->mVirtualButton)));
        // Set even for a button that came with the data set: an explicit call is meant to remove
        // the tracker's button too, and OnDestroy does that only when this flag is set.
        behaviour->mUnregisterOnDestroy = true;
        OrvexEngine::Object::Destroy(OrvexEngine::Component::get_gameObject(behaviour));
        return;
    }
}
}
