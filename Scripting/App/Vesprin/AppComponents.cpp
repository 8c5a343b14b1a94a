/*
 * Supplies the runtime descriptions and much of the behaviour of the application's own components.
 * When the starter component awakes, it looks through its own methods for the ones marked
 * FactorySetter and calls them, which installs a factory whose slots attach the application's
 * concrete behaviour classes to game objects. Two error handlers share the same drawing helpers:
 * an error stores a text and raises a flag, and OnGUI then draws a full-screen window on each pass
 * while the flag is set. The method tables are more than listings, because window drawing and the
 * error callback find their targets in them by name.
 */
#include "Scripting/App/Vesprin/AppComponents.h"

#include <string>

#include "Platform/ManagedRuntime/Mrt.h"
#include "Platform/ManagedRuntime/MrtCorlib.h"
#include "Platform/ManagedRuntime/MrtDefine.h"
#include "Platform/ManagedRuntime/MrtDelegate.h"
#include "Platform/ManagedRuntime/MrtDispatch.h"
#include "Platform/ManagedRuntime/MrtText.h"
#include "Scripting/App/Vesprin/AppImage.h"
#include "Scripting/OrvexEngine/EngineClassShells.h"
#include "Scripting/OrvexEngine/EngineServices.h"
#include "Scripting/OrvexEngine/GUI/GUI.h"
#include "Scripting/OrvexEngine/Graphics.h"
#include "Scripting/OrvexEngine/Object.h"
#include "Scripting/Vesprin/Behaviours/VRIXAbstractBehaviour.h"
#include "Scripting/Vesprin/Runtime/VRIXRuntimeUtilities.h"
#include "Scripting/Vesprin/VesprinImage.h"

namespace Vesprin::App
{
namespace
{
// A named array because a string literal cannot be a template argument. EngineClassShell is
// instantiated on this object to get the base class for the components that derive straight from
// MonoBehaviour.
constexpr char kAppBehaviourBase[] = "MonoBehaviour";

// ---- the placeholders

const mrt::MethodDef kMaskOutMethods[] = {mrt::InstanceMethod<&MaskOutBehaviour::Start>("Start", mrt::kMethodAttrPrivate)};
const mrt::MethodDef kTurnOffMethods[] = {mrt::InstanceMethod<&TurnOffBehaviour::Awake>("Awake", mrt::kMethodAttrPrivate)};
const mrt::MethodDef kTurnOffWordMethods[] = {
    mrt::InstanceMethod<&TurnOffWordBehaviour::Awake>("Awake", mrt::kMethodAttrPrivate)};
constexpr char kWordMeshRenderer[] = "MeshRenderer";

// ---- the factory

template<const mrt::ClassDef* Klass>
mrt::Object* AddConcrete(mrt::Object*, OrvexEngine::GameObject* gameObject)
{
    // The class is a template argument, so each instantiation is a separate plain function that
    // fits a factory slot with no extra data. For example, the AddWordBehaviour slot holds the
    // instantiation for kWordBehaviourClass. The unnamed first parameter is the factory object,
    // which is not needed because the factory has no state to consult.
    return OrvexEngine::GameObject::AddComponentOfClass(gameObject, Klass);
}
// Designated initialisers must follow the declaration order of Slots, and a slot left out would be
// null. Only the addresses of the class definitions are taken, so it does not matter that some of
// them are defined further down.
const IBehaviourComponentFactory::Slots kFactorySlots = {
    .AddMaskOutBehaviour = &AddConcrete<&kMaskOutBehaviourClass>,
    .AddVirtualButtonBehaviour = &AddConcrete<&kVirtualButtonBehaviourClass>,
    .AddTurnOffBehaviour = &AddConcrete<&kTurnOffBehaviourClass>,
    .AddImageTargetBehaviour = &AddConcrete<&kImageTargetBehaviourClass>,
    .AddMarkerBehaviour = &AddConcrete<&kMarkerBehaviourClass>,
    .AddMultiTargetBehaviour = &AddConcrete<&kMultiTargetBehaviourClass>,
    .AddCylinderTargetBehaviour = &AddConcrete<&kCylinderTargetBehaviourClass>,
    .AddWordBehaviour = &AddConcrete<&kWordBehaviourClass>,
    .AddTextRecoBehaviour = &AddConcrete<&kTextRecoBehaviourClass>,
    .AddObjectTargetBehaviour = &AddConcrete<&kObjectTargetBehaviourClass>,
};
// Closed by a null pair, as the interface list below is closed by a null pointer. Both go to
// AppClass without a count, so these end markers must stay last.
const mrt::DispatchTable kFactoryTables[] = {{&IBehaviourComponentFactory::kClassDef, &kFactorySlots}, {nullptr, nullptr}};
const mrt::ClassDef* const kFactoryInterfaces[] = {&IBehaviourComponentFactory::kClassDef, nullptr};

// ---- the starter

const mrt::ClassDef* const kFactorySetterAttribute[] = {&FactorySetter::kClassDef, nullptr};
// SetBehaviourComponentFactory carries the attribute that the starter's Awake searches for. Awake
// itself has none, so when the scan reaches Awake it finds no setters and does not call itself
// again.
const mrt::MethodDef kStarterMethods[] = {
    mrt::InstanceMethod<&ComponentFactoryStarterBehaviour::Awake>("Awake", mrt::kMethodAttrPrivate),
    mrt::InstanceMethod<&ComponentFactoryStarterBehaviour::SetBehaviourComponentFactory>(
        "SetBehaviourComponentFactory", mrt::kMethodAttrPublic, kFactorySetterAttribute),
};

// ---- the error windows

using ErrorHandler = DefaultInitializationErrorHandler;
const mrt::FieldDef kErrorHandlerFields[] = {
    VRIX_TYPED_FIELD(ErrorHandler, mErrorText, &mrt::kStringClass, kPrivate),
    VRIX_TYPED_FIELD(ErrorHandler, mErrorOccurred, &mrt::kBooleanClass, kPrivate),
    VRIX_TYPED_FIELD(ErrorHandler, mOnInitError, &InitErrorAction::kClassDef, kPrivate)};
// The strings are lookup keys. Awake finds OnVRIXInitializationError and ShowErrorWindow finds
// DrawWindowContent through this table, so a renamed entry still compiles but the lookup no longer
// matches.
const mrt::MethodDef kErrorHandlerMethods[] = {
    mrt::InstanceMethod<&ErrorHandler::Ctor>(".ctor"),
    mrt::InstanceMethod<&ErrorHandler::Awake>("Awake", mrt::kMethodAttrPrivate),
    mrt::InstanceMethod<&ErrorHandler::OnGUI>("OnGUI", mrt::kMethodAttrPrivate),
    mrt::InstanceMethod<&ErrorHandler::OnDestroy>("OnDestroy", mrt::kMethodAttrPrivate),
    mrt::InstanceMethod<&ErrorHandler::DrawWindowContent>("DrawWindowContent", mrt::kMethodAttrPrivate),
    mrt::InstanceMethod<&ErrorHandler::SetErrorCode>("SetErrorCode", mrt::kMethodAttrPrivate),
    mrt::InstanceMethod<&ErrorHandler::SetErrorOccurred>("SetErrorOccurred", mrt::kMethodAttrPrivate),
    mrt::InstanceMethod<&ErrorHandler::OnVRIXInitializationError>("OnVRIXInitializationError"),
};
// These describe members of Statics, not of a component. The class definition passes
// sizeof(Statics) as well, so the storage grows with the struct, but a new member needs its own
// entry here.
const mrt::FieldDef kGLErrorStatics[] = {MRT_STATIC_FIELD(GLErrorHandler::Statics, mErrorText),
                                         MRT_STATIC_FIELD(GLErrorHandler::Statics, mErrorOccurred)};
void GLErrorHandlerStaticCtor()
{
    // Gives the text a string object before any SetError call, so it does not start as a null
    // reference.
    GLErrorHandler::GetStatics().mErrorText = mrt::StringNew("");
}
const mrt::MethodDef kGLErrorMethods[] = {
    mrt::StaticMethod<&GLErrorHandler::SetError>("SetError"),
    mrt::InstanceMethod<&GLErrorHandler::OnGUI>("OnGUI", mrt::kMethodAttrPrivate),
    mrt::InstanceMethod<&GLErrorHandler::DrawWindowContent>("DrawWindowContent", mrt::kMethodAttrPrivate),
};

// The error texts by initialisation code.
const char* ErrorTextFor(int32_t code)
{
    // Null means there is no specific text for the code, and SetErrorCode then keeps the text it
    // already has. Code -2 gives the unsupported-device message, while -5 falls to the default and
    // gives null.
    switch (code)
    {
    case -10:
        return "Failed to initialize Vesprin because this device is not docked with required external hardware.";
    case -3:
        return "Camera Access was denied to this App. \n"
               "When running on iOS8 devices, \n"
               "users must explicitly allow the App to access the camera.\n"
               "To restore camera access on your device, go to: \n"
               "Settings > Privacy > Camera > [This App Name] and switch it ON.";
    case -2:
        return "Failed to initialize VRIX because this device is not supported.";
    case -1:
        return "Failed to initialize VRIX.";
    default:
        return nullptr;
    }
}

VRIXAbstractBehaviour* FindARCameraForErrors()
{
    // Searches the scene again on every call and caches nothing, so callers see the present state.
    // The result may be absent, and both callers test it with op_Implicit before using it. The
    // cast is unchecked and relies on the search being limited to this type.
    return static_cast<VRIXAbstractBehaviour*>(
        OrvexEngine::Object::FindObjectOfType(mrt::TypeObjectOf(&VRIXAbstractBehaviour::kClassDef)));
}

// The whole screen, titled, drawn by the class's DrawWindowContent.
void ShowErrorWindow(mrt::Object* self, const mrt::ClassDef* klass, const char* title)
{
    // Binds the class's DrawWindowContent to self, so the window callback reaches the component
    // that asked for the window. klass must be the class of self, since the method is looked up
    // there and then run on that object. A new delegate is made on each call, that is, on each
    // OnGUI pass while an error is shown.
    auto* draw = static_cast<OrvexEngine::GUI::WindowFunction*>(mrt::DelegateNew(
        &OrvexEngine::GUI::WindowFunction::kClassDef, mrt::ClassFindMethod(klass, "DrawWindowContent", 1, 1), self));
    // The screen size is read on each pass, so the window follows a rotation or a resize.
    OrvexEngine::GUI::Window(0,
                             OrvexEngine::Rect{0, 0, float(OrvexEngine::Screen::get_width()),
                                               float(OrvexEngine::Screen::get_height())},
                             draw, mrt::StringNew(title));
}

// The text over the window and a "Close" button that quits.
void DrawErrorContent(mrt::String* text)
{
    // On an 800 by 600 screen the label starts at (10, 25) and is 780 by 505, so it ends at y 530.
    // The button takes x 325 to 475 and y 540 to 590, which leaves 10 units above and below it.
    // Halving the width is integer division, so a width of 801 gives the same x.
    const int32_t width = OrvexEngine::Screen::get_width(), height = OrvexEngine::Screen::get_height();
    OrvexEngine::GUI::Label(OrvexEngine::Rect{10, 25, float(width - 20), float(height - 95)}, text);
    // Immediate-mode GUI: the same call draws the button and reports the press, so it has to run
    // on every pass for the press to be noticed.
    if (OrvexEngine::GUI::Button(OrvexEngine::Rect{float(width / 2 - 75), float(height - 60), 150, 50},
                                 mrt::StringNew("Close")))
        OrvexEngine::Application::Quit();
}
}

// These definitions sit outside the unnamed namespace because other files refer to them. A const
// object at namespace scope is local to its file unless an earlier declaration makes it extern.
const mrt::ClassDef kMaskOutBehaviourClass =
    AppClass("MaskOutBehaviour", &MaskOutAbstractBehaviour::kClassDef, sizeof(MaskOutBehaviour), kMaskOutMethods,
             MRT_COUNT(kMaskOutMethods));
const mrt::ClassDef kTurnOffBehaviourClass =
    AppClass("TurnOffBehaviour", &TurnOffAbstractBehaviour::kClassDef, sizeof(TurnOffBehaviour), kTurnOffMethods,
             MRT_COUNT(kTurnOffMethods));
const mrt::ClassDef kTurnOffWordBehaviourClass =
    AppClass("TurnOffWordBehaviour", OrvexEngine::EngineClassShell<kAppBehaviourBase>(), sizeof(TurnOffWordBehaviour),
             kTurnOffWordMethods, MRT_COUNT(kTurnOffWordMethods));

void TurnOffWordBehaviour::Awake(TurnOffWordBehaviour* self)
{
    // With VRIX off, the placeholder keeps its mesh and text.
    if (!VRIXRuntimeUtilities::IsVRIXEnabled())
        return;
    // Removes just the renderer component; the game object and this script stay. The op_Implicit
    // test covers an object that has no MeshRenderer.
    if (OrvexEngine::Component* renderer =
            OrvexEngine::Component::GetComponentOfClass(self, OrvexEngine::EngineClassShell<kWordMeshRenderer>());
        OrvexEngine::Object::op_Implicit(renderer))
        OrvexEngine::Object::Destroy(renderer);
    // The child is found by its name, so renaming "Text" in the scene leaves it in place without
    // any error.
    OrvexEngine::Transform* text =
        OrvexEngine::Transform::FindChild(OrvexEngine::Component::get_transform(self), mrt::StringNew("Text"));
    // Destroys the child's whole game object, not the Transform that the search returned, so its
    // other components go with it.
    if (OrvexEngine::Object::op_Implicit(text))
        OrvexEngine::Object::Destroy(OrvexEngine::Component::get_gameObject(text));
}

// Lists no methods or fields of its own; what the factory does is reached through the interface
// and dispatch tables given here.
const mrt::ClassDef kVesprinBehaviourComponentFactoryClass =
    AppClass("VesprinBehaviourComponentFactory", &mrt::kObjectClass, sizeof(VesprinBehaviourComponentFactory),
             nullptr, 0, nullptr, 0, kFactoryInterfaces, kFactoryTables);
const mrt::ClassDef kComponentFactoryStarterBehaviourClass =
    AppClass("ComponentFactoryStarterBehaviour", OrvexEngine::EngineClassShell<kAppBehaviourBase>(),
             sizeof(ComponentFactoryStarterBehaviour), kStarterMethods, MRT_COUNT(kStarterMethods));
const mrt::ClassDef kDefaultInitializationErrorHandlerClass =
    AppClass("DefaultInitializationErrorHandler", OrvexEngine::EngineClassShell<kAppBehaviourBase>(),
             sizeof(ErrorHandler), kErrorHandlerMethods, MRT_COUNT(kErrorHandlerMethods), kErrorHandlerFields,
             MRT_COUNT(kErrorHandlerFields));
// Passes the size of Statics and the static constructor together, so the runtime can provide the
// shared block and fill in its first text.
const mrt::ClassDef kGLErrorHandlerClass =
    AppClass("GLErrorHandler", OrvexEngine::EngineClassShell<kAppBehaviourBase>(), sizeof(GLErrorHandler),
             kGLErrorMethods, MRT_COUNT(kGLErrorMethods), kGLErrorStatics, MRT_COUNT(kGLErrorStatics), nullptr, nullptr,
             sizeof(GLErrorHandler::Statics), &GLErrorHandlerStaticCtor);

// The behaviour's own methods (not inherited), non-public first, each
// marked FactorySetter called as an Action bound to it.
void ComponentFactoryStarterBehaviour::Awake(ComponentFactoryStarterBehaviour* self)
{
    // Takes the object's actual class. Together with the declared-only flag below, this means a
    // derived starter would have only its own methods scanned, not the setter declared here.
    const mrt::ClassDef* own = self->klass;
    // Two passes fix the order: non-public setters run before public ones.
    // SetBehaviourComponentFactory is public, so it is called in the second pass.
    for (uint32_t access : {uint32_t(mrt::kBindingNonPublic), uint32_t(mrt::kBindingPublic)})
    {
        for (const mrt::MethodDef* method :
             mrt::ClassGetMethods(own, mrt::kBindingDeclaredOnly | mrt::kBindingInstance | access))
        {
            // The loop runs once per attribute found, not once per method: an unmarked method is
            // skipped because the array length is 0, and one marked twice would be called twice.
            mrt::Array* setters = mrt::MethodGetCustomAttributes(method, &FactorySetter::kClassDef, true);
            for (uint32_t i = 0; i < mrt::ArrayLength(setters); ++i)
            {
                // Only a method an Action can stand for: no parameters, no result.
                if (method->parameterCount != 0 || method->returnType.klass != &mrt::kVoidClass)
                    continue;
                if (auto* call = static_cast<VRIXAction*>(mrt::DelegateNew(&VRIXAction::kClassDef, method, self)))
                    VRIXAction::Invoke(call);
            }
        }
    }
}

// Called by no name in this file; Awake reaches it through its attribute. Removing the attribute,
// adding a parameter or returning a value would make the scan pass over it silently, and the
// factory would not be installed.
void ComponentFactoryStarterBehaviour::SetBehaviourComponentFactory(ComponentFactoryStarterBehaviour*)
{
    OrvexEngine::Debug::Log(mrt::StringNew("Setting BehaviourComponentFactory"));
    BehaviourComponentFactory::set_Instance(mrt::ObjectNew(&kVesprinBehaviourComponentFactoryClass));
}

void DefaultInitializationErrorHandler::Ctor(ErrorHandler* self)
{
    // SetErrorCode reads this text even for a code without a message of its own, so it needs a
    // string from the start.
    self->mErrorText = mrt::StringNew("");
}

void DefaultInitializationErrorHandler::Awake(ErrorHandler* self)
{
    // Without a camera behaviour nothing is registered and mOnInitError stays unset, which
    // OnDestroy checks for.
    VRIXAbstractBehaviour* behaviour = FindARCameraForErrors();
    if (!OrvexEngine::Object::op_Implicit(behaviour))
        return;
    // Kept in a field because OnDestroy must hand the same delegate back to unregister it.
    self->mOnInitError = static_cast<InitErrorAction*>(mrt::DelegateNew(
        &InitErrorAction::kClassDef,
        mrt::ClassFindMethod(&kDefaultInitializationErrorHandlerClass, "OnVRIXInitializationError", 1, 1), self));
    VRIXAbstractBehaviour::RegisterVRIXInitErrorCallback(behaviour, self->mOnInitError);
}

void DefaultInitializationErrorHandler::OnDestroy(ErrorHandler* self)
{
    // Looks the behaviour up afresh, since it may already be gone when the scene is torn down. The
    // null test covers the case where Awake found no camera and made no delegate.
    VRIXAbstractBehaviour* behaviour = FindARCameraForErrors();
    if (OrvexEngine::Object::op_Implicit(behaviour) && self->mOnInitError != nullptr)
        VRIXAbstractBehaviour::UnregisterVRIXInitErrorCallback(behaviour, self->mOnInitError);
}

void DefaultInitializationErrorHandler::OnGUI(ErrorHandler* self)
{
    if (self->mErrorOccurred)
        ShowErrorWindow(self, &kDefaultInitializationErrorHandlerClass, WINDOW_TITLE);
}

void DefaultInitializationErrorHandler::DrawWindowContent(ErrorHandler* self, int32_t)
{
    DrawErrorContent(self->mErrorText);
}

void DefaultInitializationErrorHandler::SetErrorCode(ErrorHandler* self, int32_t errorCode)
{
    // Code -1 replaces the text, while an unlisted code such as -7 leaves the previous one. The
    // log entry below is written in both cases and comes after this step so that it shows the text
    // the window will use.
    if (const char* text = ErrorTextFor(errorCode))
        self->mErrorText = mrt::StringNew(text);
    OrvexEngine::Debug::LogError(
        mrt::StringNew(("VRIX initialization failed: " + mrt::StringToUtf8(self->mErrorText)).c_str()));
}

void DefaultInitializationErrorHandler::OnVRIXInitializationError(ErrorHandler* self, int32_t initError)
{
    // Zero means initialisation succeeded. It returns without clearing the flag, so a success
    // report does not take down an error that is already showing.
    if (initError == 0)
        return;
    // The text is set before the flag, so the window condition becomes true only when its message
    // is ready.
    SetErrorCode(self, initError);
    self->mErrorOccurred = true;
}

GLErrorHandler::Statics& GLErrorHandler::GetStatics()
{
    // The cast relies on the class definition having been given sizeof(Statics). A reference is
    // returned, so writes through it reach the one shared block.
    return *static_cast<Statics*>(mrt::ClassGetStatics(&kGLErrorHandlerClass));
}

void GLErrorHandler::SetError(mrt::String* errorText)
{
    // Static, so an error can be reported without a component at hand, though drawing it takes a
    // GLErrorHandler that receives OnGUI. A later error replaces the text of an earlier one.
    GetStatics().mErrorText = errorText;
    GetStatics().mErrorOccurred = true;
}

void GLErrorHandler::OnGUI(GLErrorHandler* self)
{
    // The flag is shared, while self serves only as the object the drawing delegate is bound to.
    if (GetStatics().mErrorOccurred)
        ShowErrorWindow(self, &kGLErrorHandlerClass, WINDOW_TITLE);
}

void GLErrorHandler::DrawWindowContent(GLErrorHandler*, int32_t)
{
    // Reads the shared text at drawing time, so an open window shows the latest error. The
    // instance and the integer are there only to match the window callback's signature.
    DrawErrorContent(GetStatics().mErrorText);
}
}
