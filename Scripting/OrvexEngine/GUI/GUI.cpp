/*
 * Runs the managed side of immediate-mode GUI passes and forwards the drawing to native calls. A
 * pass starts with GUIUtility::BeginGUI, which records the skin mode and instance, resets the skin
 * and opens layout; the controls then draw with the skin held in GUI's statics, and EndGUI or
 * EndGUIFromException closes the pass. Windows come back through CallWindowDelegate, which swaps
 * in the window's skin and id list around the user's callback. Skin access needs a positive GUI
 * depth, so it has to happen inside a pass. The closing tables describe these classes to the
 * managed runtime.
 */
#include "Scripting/OrvexEngine/GUI/GUI.h"

#include <cstring>

#include "Platform/ManagedRuntime/Mrt.h"
#include "Platform/ManagedRuntime/MrtDateTime.h"
#include "Platform/ManagedRuntime/MrtStringBuilder.h"
#include "Scripting/OrvexEngine/ClassDefs.h"
#include "Scripting/OrvexEngine/GUI/Event.h"
#include "Scripting/OrvexEngine/GUI/GUIContent.h"
#include "Scripting/OrvexEngine/GUI/GUILayout.h"
#include "Scripting/OrvexEngine/GUI/GUISkin.h"
#include "Scripting/OrvexEngine/GUI/GUIStyle.h"
#include "Scripting/OrvexEngine/InternalCall.h"
#include "Scripting/OrvexEngine/Object.h"
#include "Scripting/OrvexEngine/OrvexEngineImage.h"
#include "Scripting/OrvexEngine/SmallTypes.h"

namespace OrvexEngine
{
namespace
{
// Needs a current event, normally the master event set by Event::Internal_MakeMasterEventCurrent.
// The type is read from the native record at each call, so the answer can change during a pass.
bool IsLayout()
{
    return Event::get_type(NotNull(Event::get_current())) == EventType::Layout;
}

// Hashes the text as a managed string, so the result is the runtime's own string hash and depends
// on the exact spelling and case.
int32_t HashOf(const char* text)
{
    return mrt::StringGetHashCode(mrt::StringNew(text));
}
}

// ---- GUI

GUI::Statics& GUI::GetStatics()
{
    return *static_cast<Statics*>(mrt::ClassGetStatics(&kClassDef));
}

// Raises ArgumentException outside a pass. Label and Button read s_Skin directly instead and so
// make no depth check of their own.
GUISkin* GUI::get_skin()
{
    GUIUtility::CheckOnGUI();
    return GetStatics().s_Skin;
}

void GUI::set_skin(GUISkin* value)
{
    GUIUtility::CheckOnGUI();
    // A value that tests false, null included, selects the default skin for the current mode.
    // BeginGUI relies on this by passing null.
    if (!Object::op_Implicit(value))
        value = GUIUtility::GetDefaultSkin();
    // The managed slot is written before the skin is made current, so code reached from
    // MakeCurrent already sees the new skin.
    GetStatics().s_Skin = value;
    GUISkin::MakeCurrent(NotNull(value));
}

void GUI::set_changed(bool value)
{
    CallInternal<"OrvexEngine.GUI::set_changed(System.Boolean)">(ManagedBool(value));
}

// The plain-text form wraps the text in a GUIContent and takes the label style from the current
// skin, then joins the styled overload.
void GUI::Label(Rect position, mrt::String* text)
{
    Label(position, GUIContent::Temp(text), GUISkin::get_label(NotNull(GetStatics().s_Skin)));
}

void GUI::Label(Rect position, GUIContent* content, GUIStyle* style)
{
    // Only the style's native pointer goes further down, which is why the style must not be null
    // here.
    DoLabel(position, content, NotNull(style)->m_Ptr);
}

void GUI::DoLabel(Rect position, GUIContent* content, void* style)
{
    // The native signature takes the rectangle by reference, so it gets the address of a local
    // copy. DoButton and DoWindow do the same.
    Rect local = position;
    CallInternal<"OrvexEngine.GUI::INTERNAL_CALL_DoLabel(OrvexEngine.Rect&,OrvexEngine.GUIContent,System.IntPtr)">(
        &local, content, style);
}

// The skin and its button style are both checked for null before the native pointer is read from
// the style.
bool GUI::Button(Rect position, mrt::String* text)
{
    return DoButton(position, GUIContent::Temp(text),
                    NotNull(GUISkin::get_button(NotNull(GetStatics().s_Skin)))->m_Ptr);
}

// The native result arrives as a 32-bit integer and any nonzero value counts as true.
bool GUI::DoButton(Rect position, GUIContent* content, void* style)
{
    Rect local = position;
    return CallInternal<"OrvexEngine.GUI::INTERNAL_CALL_DoButton(OrvexEngine.Rect&,OrvexEngine.GUIContent,System.IntPtr)",
                        int32_t>(&local, content, style) != 0;
}

Rect GUI::Window(int32_t id, Rect clientRect, WindowFunction* func, mrt::String* text)
{
    GUIContent* title = GUIContent::Temp(text);
    // get_skin checks the GUI depth, so a window requested outside a pass raises here, before
    // anything native is called.
    GUIStyle* style = GUISkin::get_window(NotNull(get_skin()));
    // The skin is handed over along with the style, and the last argument asks for the rectangle
    // to be forced on layout. The returned rectangle is the one the native call gives back.
    return DoWindow(id, clientRect, func, title, style, get_skin(), true);
}

Rect GUI::DoWindow(int32_t id, Rect clientRect, WindowFunction* func, GUIContent* title, GUIStyle* style,
                   GUISkin* skin, bool forceRectOnLayout)
{
    Rect local = clientRect;
    return CallInternal<"OrvexEngine.GUI::INTERNAL_CALL_DoWindow(System.Int32,OrvexEngine.Rect&,OrvexEngine.GUI/"
                        "WindowFunction,OrvexEngine.GUIContent,OrvexEngine.GUIStyle,OrvexEngine.GUISkin,System.Boolean)",
                        Rect>(id, &local, func, title, style, skin, ManagedBool(forceRectOnLayout));
}

// Runs one window's callback. The order matters: the window's id list is selected first, layout is
// opened on it, the callback runs under the window's skin, layout is closed, and the earlier skin
// comes back last.
void GUI::CallWindowDelegate(WindowFunction* func, int32_t id, GUISkin* _skin, int32_t forceRect, float width,
                             float height, GUIStyle* style)
{
    // Windows pass true here, while BeginGUI and EndGUI pass false for the instance's own list.
    // EndGUI selects that list again at the end of the pass.
    GUILayoutUtility::SelectIDList(id, true);
    // Kept because the set_skin call below overwrites the shared slot.
    GUISkin* kept = get_skin();
    if (IsLayout())
    {
        // Stays null when the rectangle is not forced, so BeginWindow then gets no size options.
        mrt::ArrayOf<GUILayoutOption*>* options = nullptr;
        if (forceRect != 0)
        {
            // Exactly two slots, width and then height, both filled before the array is handed on.
            options = static_cast<mrt::ArrayOf<GUILayoutOption*>*>(mrt::ArrayNew(&GUILayoutOption::kClassDef, 2));
            GUILayoutOption** items = reinterpret_cast<GUILayoutOption**>(mrt::ArrayData(options));
            items[0] = GUILayout::Width(width);
            items[1] = GUILayout::Height(height);
        }
        GUILayoutUtility::BeginWindow(id, style, options);
    }
    // A null _skin gives the default skin, through the fallback in set_skin.
    set_skin(_skin);
    WindowFunction::Invoke(NotNull(func), id);
    // Asked again rather than remembered from above, so it sees the event type as the callback
    // left it.
    if (IsLayout())
        GUILayoutUtility::Layout();
    set_skin(kept);
}

void GUI::WindowFunction::Invoke(WindowFunction* self, int32_t id)
{
    // The delegate call takes an array of pointers to the argument values. Pointing at the
    // parameter is enough, since the call finishes before this function returns.
    void* arguments[] = {&id};
    mrt::DelegateInvoke(NotNull(self), arguments);
}

mrt::AsyncResultObject* GUI::WindowFunction::BeginInvoke(WindowFunction* self, int32_t id,
                                                         mrt::DelegateObject* callback, mrt::Object* object)
{
    // Unlike Invoke, this passes managed objects: the id is boxed into an object array, so the
    // argument does not depend on this stack frame once the function has returned.
    mrt::Array* arguments = mrt::ArrayNew(&mrt::kObjectClass, 1);
    reinterpret_cast<mrt::Object**>(mrt::ArrayData(arguments))[0] = mrt::Box(&mrt::kInt32Class, &id);
    return mrt::DelegateBeginInvoke(self, arguments, callback, object);
}

// Takes the result object that BeginInvoke returned for the same delegate.
void GUI::WindowFunction::EndInvoke(WindowFunction* self, mrt::AsyncResultObject* result)
{
    mrt::DelegateEndInvoke(self, result);
}

GUI::ScrollViewState* GUI::ScrollViewState::New()
{
    // Allocation is all that is needed, because the registered constructor has an empty body.
    return static_cast<ScrollViewState*>(mrt::ObjectNew(&kClassDef));
}

// ---- GUIUtility

GUIUtility::Statics& GUIUtility::GetStatics()
{
    return *static_cast<Statics*>(mrt::ClassGetStatics(&kClassDef));
}

// A depth of 1 or more passes; 0 or less raises ArgumentException. Both skin accessors go through
// this check.
void GUIUtility::CheckOnGUI()
{
    if (Internal_GetGUIDepth() <= 0)
        mrt::RaiseByName("System", "ArgumentException", "You can only call GUI functions from inside OnGUI.");
}

GUISkin* GUIUtility::GetDefaultSkin()
{
    // The mode is the one stored by the latest BeginGUI, so the default skin can differ from pass
    // to pass.
    return Internal_GetDefaultSkin(GetStatics().s_SkinMode);
}

// Opens a pass. The native GUI depth must already be positive on entry, since set_skin checks it.
void GUIUtility::BeginGUI(int32_t skinMode, int32_t instanceID, int32_t useGUILayout)
{
    Statics& statics = GetStatics();
    // Must be stored before the skin is reset below: set_skin with null asks GetDefaultSkin, which
    // reads this mode.
    statics.s_SkinMode = skinMode;
    // Remembered so that EndGUI can return to this instance's id list after windows have selected
    // their own.
    statics.s_OriginalID = instanceID;
    GUI::set_skin(nullptr);
    if (useGUILayout != 0)
    {
        // The list is selected before Begin so that layout starts on this instance's entries. With
        // useGUILayout at 0 both steps are left out.
        GUILayoutUtility::SelectIDList(instanceID, false);
        GUILayoutUtility::Begin(instanceID);
    }
    // Clears the changed flag at the start, so changes from an earlier pass do not carry over.
    GUI::set_changed(false);
}

// Closes a pass. Layout is computed only for a Layout event, and layoutType picks how: 1 the
// normal way, 2 the editor window way, and other values leave it out.
void GUIUtility::EndGUI(int32_t layoutType)
{
    try
    {
        if (IsLayout())
        {
            if (layoutType == 1)
                GUILayoutUtility::Layout();
            else if (layoutType == 2)
                GUILayoutUtility::LayoutFromEditorWindow();
        }
        // Done for every event type, unlike the layout step above.
        GUILayoutUtility::SelectIDList(GetStatics().s_OriginalID, false);
        GUIContent::ClearStaticCache();
    }
    catch (...)
    {
        // The native pass is left even when layout or cleanup fails, and the exception then goes
        // on to the caller.
        Internal_ExitGUI();
        throw;
    }
    // Placed outside the try block, so an exception from this call does not lead to a second exit
    // through the handler.
    Internal_ExitGUI();
}

// Decides whether an exception is the deliberate way out of a GUI pass. True means it was and the
// pass has been closed here; false, also given for null, means nothing was closed.
bool GUIUtility::EndGUIFromException(mrt::Object* exception)
{
    if (exception == nullptr)
        return false;
    // The object must be an exception, as the cast is not checked. Only one level of inner
    // exception is looked at, so an exit wrapped twice is not recognised.
    mrt::Object* inner = static_cast<mrt::ExceptionObject*>(exception)->innerException;
    const bool exit = mrt::ClassIsSubclassOf(exception->klass, &kExitGUIExceptionClass) ||
                      (inner != nullptr && mrt::ClassIsSubclassOf(inner->klass, &kExitGUIExceptionClass));
    if (!exit)
        return false;
    // Reached only for an exit exception; for any other the GUI depth is left as it was.
    Internal_ExitGUI();
    return true;
}

void GUIUtility::Internal_ExitGUI()
{
    CallInternal<"OrvexEngine.GUIUtility::Internal_ExitGUI()">();
}

int32_t GUIUtility::Internal_GetGUIDepth()
{
    return CallInternal<"OrvexEngine.GUIUtility::Internal_GetGUIDepth()", int32_t>();
}

GUISkin* GUIUtility::Internal_GetDefaultSkin(int32_t skinMode)
{
    return CallInternal<"OrvexEngine.GUIUtility::Internal_GetDefaultSkin(System.Int32)", GUISkin*>(skinMode);
}

namespace
{
// Sets the starting values of GUI's statics. It runs as the class constructor registered in
// GUI::kClassDef and fetches the block for that class definition directly.
void GUIClassConstructor()
{
    GUI::Statics* statics = static_cast<GUI::Statics*>(mrt::ClassGetStatics(&GUI::kClassDef));
    statics->scrollStepSize = 10.0f;
    statics->scrollControlID = 0;
    // Starts at -1, unlike scrollControlID, which starts at 0.
    statics->hotTextField = -1;
    statics->s_Skin = nullptr;
    statics->s_ToolTipRect = Rect{0, 0, 0, 0};
    // The spellings differ in case ("Toggle" but "repeatButton" and "scrollView") and must stay as
    // they are, because another case would give another hash.
    statics->boxHash = HashOf("Box");
    statics->repeatButtonHash = HashOf("repeatButton");
    statics->toggleHash = HashOf("Toggle");
    statics->buttonGridHash = HashOf("ButtonGrid");
    statics->sliderHash = HashOf("Slider");
    statics->beginGroupHash = HashOf("BeginGroup");
    statics->scrollviewHash = HashOf("scrollView");
    statics->s_ScrollViewStates = GenericStack::New();
    // Starts at the current time, passed on as the raw date data of the DateTime.
    GUI::set_nextScrollStepTime(mrt::DateTime::Now().dateData);
    statics->scrollTroughSide = 0;
}

// Label is overloaded, and an overloaded name cannot be given to StaticMethod as a template
// argument, so each overload gets a wrapper with a name of its own.
void GUI_Label(Rect position, mrt::String* text)
{
    GUI::Label(position, text);
}
void GUI_LabelStyled(Rect position, GUIContent* content, GUIStyle* style)
{
    GUI::Label(position, content, style);
}
void ScrollViewState_ctor(GUI::ScrollViewState*) {}
void WindowFunction_Invoke(GUI::WindowFunction* self, int32_t id)
{
    GUI::WindowFunction::Invoke(self, id);
}

constexpr uint16_t kGUIPrivateStatic = mrt::kFieldAttrPrivate | mrt::kFieldAttrStatic;
// Uses the member's name both as the metadata string and for the offset, so the two cannot drift
// apart when a field is renamed.
#define ORVEX_GUI_STATIC(member, type, flags)                                                                    \
    mrt::FieldDef{#member, mrt::TypeRef{type, 0}, static_cast<int32_t>(offsetof(GUI::Statics, member)), flags, \
                  nullptr}
// The last two entries are written out by hand because their metadata names contain angle brackets
// and so cannot come from a C++ member name.
const mrt::FieldDef kGUIFields[] = {
    ORVEX_GUI_STATIC(scrollStepSize, &mrt::kSingleClass, kGUIPrivateStatic),
    ORVEX_GUI_STATIC(scrollControlID, &mrt::kInt32Class, kGUIPrivateStatic),
    ORVEX_GUI_STATIC(hotTextField, &mrt::kInt32Class, kGUIPrivateStatic),
    ORVEX_GUI_STATIC(s_Skin, &GUISkin::kClassDef, kGUIPrivateStatic),
    ORVEX_GUI_STATIC(s_ToolTipRect, &Rect::kClassDef, kGUIPrivateStatic),
    ORVEX_GUI_STATIC(boxHash, &mrt::kInt32Class, kGUIPrivateStatic),
    ORVEX_GUI_STATIC(repeatButtonHash, &mrt::kInt32Class, kGUIPrivateStatic),
    ORVEX_GUI_STATIC(toggleHash, &mrt::kInt32Class, kGUIPrivateStatic),
    ORVEX_GUI_STATIC(buttonGridHash, &mrt::kInt32Class, kGUIPrivateStatic),
    ORVEX_GUI_STATIC(sliderHash, &mrt::kInt32Class, kGUIPrivateStatic),
    ORVEX_GUI_STATIC(beginGroupHash, &mrt::kInt32Class, kGUIPrivateStatic),
    ORVEX_GUI_STATIC(scrollviewHash, &mrt::kInt32Class, kGUIPrivateStatic),
    ORVEX_GUI_STATIC(s_ScrollViewStates, &GenericStack::kClassDef, kGUIPrivateStatic),
    mrt::FieldDef{"<nextScrollStepTime>k__BackingField", mrt::TypeRef{&mrt::kDateTimeClass, 0},
                  static_cast<int32_t>(offsetof(GUI::Statics, nextScrollStepTime)), kGUIPrivateStatic, nullptr},
    mrt::FieldDef{"<scrollTroughSide>k__BackingField", mrt::TypeRef{&mrt::kInt32Class, 0},
                  static_cast<int32_t>(offsetof(GUI::Statics, scrollTroughSide)), kGUIPrivateStatic, nullptr},
};
#undef ORVEX_GUI_STATIC
// Label appears twice under one name, once for each wrapper, so a lookup needs the parameter types
// to tell the overloads apart.
const mrt::MethodDef kGUIMethods[] = {
    mrt::StaticMethod<&GUI::get_skin>("get_skin"),
    mrt::StaticMethod<&GUI::set_skin>("set_skin"),
    mrt::StaticMethod<&GUI::set_changed>("set_changed"),
    mrt::StaticMethod<&GUI_Label>("Label"),
    mrt::StaticMethod<&GUI_LabelStyled>("Label"),
    mrt::StaticMethod<&GUI::DoLabel>("DoLabel", mrt::kMethodAttrPrivate),
    mrt::StaticMethod<&GUI::Button>("Button"),
    mrt::StaticMethod<&GUI::DoButton>("DoButton", mrt::kMethodAttrPrivate),
    mrt::StaticMethod<&GUI::Window>("Window"),
    mrt::StaticMethod<&GUI::DoWindow>("DoWindow", mrt::kMethodAttrPrivate),
    mrt::StaticMethod<&GUI::CallWindowDelegate>("CallWindowDelegate", mrt::kMethodAttrPrivate),
};

const mrt::FieldDef kScrollViewStateFields[] = {
    MRT_FIELD(GUI::ScrollViewState, position),       MRT_FIELD(GUI::ScrollViewState, visibleRect),
    MRT_FIELD(GUI::ScrollViewState, viewRect),       MRT_FIELD(GUI::ScrollViewState, scrollPosition),
    MRT_FIELD(GUI::ScrollViewState, apply),          MRT_FIELD(GUI::ScrollViewState, hasScrollTo),
};
const mrt::MethodDef kScrollViewStateMethods[] = {mrt::InstanceMethod<&ScrollViewState_ctor>(".ctor")};

// The usual delegate trio, all virtual: Invoke calls at once, while BeginInvoke and EndInvoke form
// a pair around an asynchronous call.
const mrt::MethodDef kWindowFunctionMethods[] = {
    mrt::InstanceMethod<&WindowFunction_Invoke>("Invoke", mrt::kMethodAttrPublic | mrt::kMethodAttrVirtual),
    mrt::InstanceMethod<&GUI::WindowFunction::BeginInvoke>("BeginInvoke",
                                                           mrt::kMethodAttrPublic | mrt::kMethodAttrVirtual),
    mrt::InstanceMethod<&GUI::WindowFunction::EndInvoke>("EndInvoke",
                                                         mrt::kMethodAttrPublic | mrt::kMethodAttrVirtual)};

// These are all static, so their offsets refer to GUIUtility::Statics and not to an instance.
const mrt::FieldDef kGUIUtilityFields[] = {
    MRT_STATIC_FIELD(GUIUtility::Statics, s_SkinMode),
    MRT_STATIC_FIELD(GUIUtility::Statics, s_OriginalID),
    MRT_STATIC_FIELD(GUIUtility::Statics, s_EditorScreenPointOffset),
    MRT_STATIC_FIELD(GUIUtility::Statics, s_HasKeyboardFocus),
};
const mrt::MethodDef kGUIUtilityMethods[] = {
    mrt::StaticMethod<&GUIUtility::CheckOnGUI>("CheckOnGUI", mrt::kMethodAttrPrivate),
    mrt::StaticMethod<&GUIUtility::GetDefaultSkin>("GetDefaultSkin", mrt::kMethodAttrPrivate),
    mrt::StaticMethod<&GUIUtility::BeginGUI>("BeginGUI"),
    mrt::StaticMethod<&GUIUtility::EndGUI>("EndGUI"),
    mrt::StaticMethod<&GUIUtility::EndGUIFromException>("EndGUIFromException"),
    mrt::StaticMethod<&GUIUtility::Internal_ExitGUI>("Internal_ExitGUI", mrt::kMethodAttrPrivate),
    mrt::StaticMethod<&GUIUtility::Internal_GetGUIDepth>("Internal_GetGUIDepth", mrt::kMethodAttrPrivate),
    mrt::StaticMethod<&GUIUtility::Internal_GetDefaultSkin>("Internal_GetDefaultSkin", mrt::kMethodAttrPrivate),
};
}

// An instance is no more than the object header, since all of the class's state is static and
// sized by staticsSize.
const mrt::ClassDef GUI::kClassDef = {.nameSpace = "OrvexEngine",
                                      .name = "GUI",
                                      .parent = &mrt::kObjectClass,
                                      .flags = mrt::kTypeAttrPublic,
                                      .elementType = mrt::kTypeClass,
                                      .instanceSize = sizeof(mrt::Object),
                                      .fields = kGUIFields,
                                      .fieldCount = MRT_COUNT(kGUIFields),
                                      .methods = kGUIMethods,
                                      .methodCount = MRT_COUNT(kGUIMethods),
                                      .staticsSize = sizeof(GUI::Statics),
                                      .classConstructor = &GUIClassConstructor,
                                      .image = &kImage};
// The namespace is empty because the class is nested; nestedIn ties it to GUI.
const mrt::ClassDef GUI::ScrollViewState::kClassDef = {.nameSpace = "",
                                                       .name = "ScrollViewState",
                                                       .parent = &mrt::kObjectClass,
                                                       .flags = mrt::kTypeAttrNestedPublic,
                                                       .elementType = mrt::kTypeClass,
                                                       .instanceSize = sizeof(GUI::ScrollViewState),
                                                       .fields = kScrollViewStateFields,
                                                       .fieldCount = MRT_COUNT(kScrollViewStateFields),
                                                       .methods = kScrollViewStateMethods,
                                                       .methodCount = MRT_COUNT(kScrollViewStateMethods),
                                                       .nestedIn = &GUI::kClassDef,
                                                       .image = &kImage};
// Adds no data of its own, so the size is that of the runtime's delegate object. No field table is
// given, and kTypeAttrScanUndescribedData is set alongside.
const mrt::ClassDef GUI::WindowFunction::kClassDef = {.nameSpace = "",
                                                      .name = "WindowFunction",
                                                      .parent = &mrt::kMulticastDelegateClass,
                                                      .flags = mrt::kTypeAttrNestedPublic | mrt::kTypeAttrSealed |
                                                               mrt::kTypeAttrScanUndescribedData,
                                                      .elementType = mrt::kTypeClass,
                                                      .instanceSize = sizeof(mrt::DelegateObject),
                                                      .methods = kWindowFunctionMethods,
                                                      .methodCount = MRT_COUNT(kWindowFunctionMethods),
                                                      .nestedIn = &GUI::kClassDef,
                                                      .image = &kImage};
// Has no class constructor; BeginGUI gives the skin mode and original id their values at the start
// of each pass.
const mrt::ClassDef GUIUtility::kClassDef = {.nameSpace = "OrvexEngine",
                                             .name = "GUIUtility",
                                             .parent = &mrt::kObjectClass,
                                             .flags = mrt::kTypeAttrPublic,
                                             .elementType = mrt::kTypeClass,
                                             .instanceSize = sizeof(mrt::Object),
                                             .fields = kGUIUtilityFields,
                                             .fieldCount = MRT_COUNT(kGUIUtilityFields),
                                             .methods = kGUIUtilityMethods,
                                             .methodCount = MRT_COUNT(kGUIUtilityMethods),
                                             .staticsSize = sizeof(GUIUtility::Statics),
                                             .image = &kImage};
// Serves as a marker that EndGUIFromException recognises by class. It adds no fields or methods to
// the base exception, and being sealed it has no derived classes to match.
const mrt::ClassDef kExitGUIExceptionClass = {.nameSpace = "OrvexEngine",
                                              .name = "ExitGUIException",
                                              .parent = &mrt::kExceptionClass,
                                              .flags = mrt::kTypeAttrPublic | mrt::kTypeAttrSealed,
                                              .elementType = mrt::kTypeClass,
                                              .instanceSize = sizeof(mrt::ExceptionObject),
                                              .image = &kImage};
}
