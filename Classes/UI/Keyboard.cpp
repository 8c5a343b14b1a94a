/*
 * Runs the on-screen keyboard with its text editor, through one delegate that is created on demand
 * and lives until Release. SetKeyboardParams picks and fills the editor, a text view for multiline
 * input or a text field inside a toolbar, and must come before Show. Show only attaches the
 * editor, hidden, and asks for focus; the keyboard notifications then position and reveal it.
 * Hide, reached from the buttons, the return key or the hide handler, marks the input done, and
 * GetText gives the result. The free functions at the end act on an existing delegate or record
 * requests that are picked up later.
 */
#include "Classes/UI/Keyboard.h"

#include <algorithm>

#include "Classes/Orvex/TouchInput.h"
#include "Classes/ShellEnvironment.h"
#include "Platform/Services/FoundationValue.h"
#include "Platform/Services/Touch.h"
#include "Runtime/Player/PlayerLevelState.h"
#include "Runtime/Player/PlayerServiceHooks.h"

using orvex::ui::Rect;
using orvex::ui::TextInputView;

namespace
{
// Lives until the application terminates.
KeyboardDelegate* g_KeyboardInstance = nullptr;
// The setting outlives any one keyboard; the changed flag makes UpdateInputHidden apply it to an
// editor that is already set up.
bool g_HideInputSetting = false;
bool g_HideInputSettingChanged = false;
bool g_KeyboardShowRequested = false;

const int kReturnKeyDefault = 0;
const int kReturnKeyDone = 9;
// Keyboard types whose editor may be hidden: default, ASCII capable, numbers
// and punctuation, URL, e-mail address.
bool AllowsHiddenInput(int64_t type)
{
    return type == 0 || type == 1 || type == 2 || type == 3 || type == 7;
}

orvex::ui::View* EngineView()
{
    return GetTouchEngineView().get();
}

// True on 7.x only. Both flags are false until InitShellEnvironment has run, so an earlier call
// answers false.
bool IsSystemBefore8From7()
{
    return _ios70orNewer && !_ios80orNewer;
}

// Smallest rectangle around both: a keyboard at y 300, height 216, and an editor at y 232, height
// 48, both 320 wide, give y 232, height 284.
Rect Union(const Rect& a, const Rect& b)
{
    const double left = std::min(a.x, b.x);
    const double top = std::min(a.y, b.y);
    const double right = std::max(a.x + a.width, b.x + b.width);
    const double bottom = std::max(a.y + a.height, b.y + b.height);
    return Rect{left, top, right - left, bottom - top};
}

void MakeInstance()
{
    // The constructor asserts that the pointer is still null, so it is assigned only once the
    // object is finished.
    g_KeyboardInstance = new KeyboardDelegate();
    SetOnScreenKeyboardHideHandler(&KeyboardHide);
}
}

void KeyboardDelegate::Initialize()
{
    if (g_KeyboardInstance != nullptr)
    {
        orvex::ui::ReportAssertion("+[KeyboardDelegate Initialize]", "[KeyboardDelegate Initialize] called after creating keyboard");
        return;
    }
    MakeInstance();
}

KeyboardDelegate* KeyboardDelegate::Instance()
{
    if (g_KeyboardInstance == nullptr)
        MakeInstance();
    return g_KeyboardInstance;
}

KeyboardDelegate* KeyboardDelegate::ExistingInstance()
{
    return g_KeyboardInstance;
}

void KeyboardDelegate::Release()
{
    KeyboardDelegate* keyboard = g_KeyboardInstance;
    if (keyboard == nullptr)
        return;
    // Takes the editor out of the engine view while the delegate and its observers still exist.
    keyboard->HideUI();
    // Cleared first: the flat entries see no instance while it goes.
    g_KeyboardInstance = nullptr;
    delete keyboard;
}

void KeyboardDelegate::StartReorientation()
{
    if (g_KeyboardInstance == nullptr || !g_KeyboardInstance->Active())
        return;
    // Uses HideUI and not Hide: the input is only interrupted by the rotation, so _done must not
    // be set.
    orvex::ui::BeginAnimationTransaction();
    g_KeyboardInstance->HideUI();
    orvex::ui::CommitAnimationTransaction();
    g_KeyboardInstance->_rotating = true;
}

void KeyboardDelegate::FinishReorientation()
{
    // Tests _rotating and not Active, because a will-hide notification during the rotation can
    // clear _active.
    if (g_KeyboardInstance == nullptr || !g_KeyboardInstance->_rotating)
        return;
    orvex::ui::BeginAnimationTransaction();
    g_KeyboardInstance->ShowUI();
    orvex::ui::CommitAnimationTransaction();
    g_KeyboardInstance->_rotating = false;
}

KeyboardDelegate::KeyboardDelegate()
{
    if (g_KeyboardInstance != nullptr)
        orvex::ui::ReportAssertion("-[KeyboardDelegate init]", "You can have only one instance of KeyboardDelegate");

    textView = std::make_shared<orvex::ui::TextView>(Rect{0, 480, 480, 30});
    textView->SetFontSize(18);
    textView->SetHidden(true);

    textField = std::make_shared<orvex::ui::TextField>(Rect{0, 0, 120, 30});
    textField->SetDelegate(this);
    textField->SetBorderStyle(orvex::ui::TextField::kBorderStyleRoundedRect);
    textField->SetFontSize(20);
    textField->SetClearButtonMode(1);

    toolbar = std::make_shared<orvex::ui::Toolbar>(Rect{0, 160, 320, 64});
    toolbar->SetHidden(true);
    // Touches on the toolbar never reach the engine.
    SetTouchViewMode(toolbar.get(), 0);

    auto fieldItem = std::make_shared<orvex::ui::BarButtonItem>(textField);
    auto done = std::make_shared<orvex::ui::BarButtonItem>(orvex::ui::BarButtonItem::kSystemItemDone,
                                                           [this] { TextInputDone(); });
    auto cancel = std::make_shared<orvex::ui::BarButtonItem>(orvex::ui::BarButtonItem::kSystemItemCancel,
                                                             [this] { TextInputCancel(); });
    viewToolbarItems = {done, cancel};
    fieldToolbarItems = {fieldItem, done, cancel};

    orvex::foundation::NotificationCenter& center = orvex::foundation::NotificationCenter::Default();
    center.AddObserver(this, orvex::ui::kKeyboardDidShowNotification,
                       [this](const orvex::foundation::Notification& n) { KeyboardDidShow(n); });
    center.AddObserver(this, orvex::ui::kKeyboardWillHideNotification,
                       [this](const orvex::foundation::Notification& n) { KeyboardWillHide(n); });
    center.AddObserver(this, orvex::ui::kKeyboardDidChangeFrameNotification,
                       [this](const orvex::foundation::Notification& n) { KeyboardDidChangeFrame(n); });
}

KeyboardDelegate::~KeyboardDelegate()
{
    // The observers capture this, and the touch mode was registered under the toolbar's raw
    // pointer, so both registrations must end before the members are destroyed.
    orvex::foundation::NotificationCenter::Default().RemoveObserver(this);
    ForgetTouchView(toolbar.get());
    textField->SetDelegate(nullptr);
}

void KeyboardDelegate::SetKeyboardParams(const KeyboardParams& params)
{
    // Hide works on the current editView and inputView, so it must run before they are replaced;
    // the _done it sets is cleared again below.
    if (_active)
        Hide();
    initialText = params.textUtf8 != nullptr ? params.textUtf8 : "";
    _multiline = params.isMultiline;
    TextInputView& editor = _multiline ? static_cast<TextInputView&>(*textView) : *textField;
    if (!_multiline)
    {
        textField->SetPlaceholder(params.placeholderUtf8 != nullptr ? params.placeholderUtf8 : "");
        textView->SetInputAccessoryView(toolbar);
    }
    editor.SetText(initialText);
    editor.SetKeyboardType(params.keyboardKind);
    editor.SetAutocorrectionType(params.autocorrectionMode);
    editor.SetSecureTextEntry(params.isSecure);
    editor.SetKeyboardAppearance(params.appearanceMode);

    toolbar->SetItems(_multiline ? viewToolbarItems : fieldToolbarItems);
    // inputView is the control that takes the text and focus, editView the one placed in the
    // engine view. They are the same text view for multiline input; otherwise editView is the
    // toolbar that carries the field.
    inputView = &editor;
    editView = _multiline ? static_cast<orvex::ui::View*>(textView.get()) : toolbar.get();
    keyboardType = params.keyboardKind;
    // Reads keyboardType, so the new type has to be stored first.
    ShouldHideInput(g_HideInputSetting);
    _done = false;
    _canceled = false;
    _active = true;
}

void KeyboardDelegate::ShouldHideInput(bool hide)
{
    // A request to hide is ignored for other keyboard types: with type 4 the editor stays visible
    // even when hide is true.
    _inputHidden = hide && AllowsHiddenInput(keyboardType);
}

void KeyboardDelegate::Show()
{
    ShowUI();
}

void KeyboardDelegate::ShowUI()
{
    if (editView == nullptr)
        return;
    // The keyboard's frame is not known yet; the editor stays hidden until PositionInput has
    // placed it and UpdateInputHidden decides whether to reveal it.
    editView->SetHidden(true);
    if (orvex::ui::View* engineView = EngineView())
        engineView->AddSubview(editView->shared_from_this());
    inputView->BecomeFirstResponder();
}

void KeyboardDelegate::Hide()
{
    HideUI();
    // Tells a finished input from a temporary HideUI, which leaves _done as it was.
    _done = true;
}

void KeyboardDelegate::HideUI()
{
    if (editView == nullptr)
        return;
    inputView->ResignFirstResponder();
    editView->RemoveFromSuperview();
    editView->SetHidden(true);
}

bool KeyboardDelegate::EndFrameInEngineView(const orvex::foundation::Notification& notification, Rect& frame) const
{
    // The editor is laid out in the engine view's coordinates, so the keyboard's end frame is
    // converted to them. On false the caller's frame is left untouched.
    Rect endFrame;
    if (!orvex::ui::KeyboardEndFrame(notification.userInfo, endFrame))
        return false;
    frame = orvex::ui::ConvertRect(endFrame, nullptr, EngineView());
    return true;
}

void KeyboardDelegate::KeyboardDidShow(const orvex::foundation::Notification& notification)
{
    Rect frame;
    if (notification.userInfo == nullptr || inputView == nullptr || !EndFrameInEngineView(notification, frame))
        return;
    PositionInput(frame, static_cast<float>(frame.x), static_cast<float>(frame.y));
    _active = true;
}

void KeyboardDelegate::KeyboardDidChangeFrame(const orvex::foundation::Notification& notification)
{
    _active = true;
    Rect frame;
    if (!EndFrameInEngineView(notification, frame))
        return;
    const orvex::ui::View* engineView = EngineView();
    const double bottom = engineView != nullptr ? engineView->GetBounds().height : 0;
    // A keyboard whose top is at or below the view's bottom edge is off screen: in a view 568
    // high, y 568 hides the editor and y 352 positions it. Without an engine view the bottom is 0,
    // so a y of 0 or more counts as hidden.
    if (frame.y >= bottom)
        SystemHideKeyboard();
    else
        PositionInput(frame, static_cast<float>(frame.x), static_cast<float>(frame.y));
}

void KeyboardDelegate::KeyboardWillHide(const orvex::foundation::Notification&)
{
    SystemHideKeyboard();
}

void KeyboardDelegate::SystemHideKeyboard()
{
    _active = editView != nullptr && orvex::ui::FirstResponder() == editView;
    if (editView != nullptr)
        editView->SetHidden(true);
    // With editView hidden above, QueryArea now returns just this reset rectangle.
    _area = Rect();
}

void KeyboardDelegate::PositionInput(const Rect& keyboard, float x, float y)
{
    if (editView == nullptr)
        return;
    if (_multiline)
    {
        const float dpi = GetDeviceDPI();
        editView->SetFrame(Rect{0, y - 48.0, keyboard.width, dpi > 300 ? 75.0 : 100.0});
    }
    else
    {
        // The bar ends one status bar height above the keyboard: with the keyboard at y 300 and a
        // status bar of 20 it starts at 232 and ends at 280. The field leaves 154 of the width to
        // the rest of the toolbar, so 320 gives 166.
        const unsigned statusBar = static_cast<unsigned>(orvex::ui::StatusBarHeight());
        editView->SetFrame(Rect{0, y - 48.0 - statusBar, keyboard.width, 48});
        Rect field = inputView->GetFrame();
        field.width = keyboard.width - 154.0;
        inputView->SetFrame(field);
    }
    _area = Rect{x, y, keyboard.width, keyboard.height};
    UpdateInputHidden();
}

void KeyboardDelegate::UpdateInputHidden()
{
    // Picks up a setting changed since the last layout, once, before _inputHidden is used below.
    if (g_HideInputSettingChanged)
    {
        ShouldHideInput(g_HideInputSetting);
        g_HideInputSettingChanged = false;
    }
    textField->SetReturnKeyType(_inputHidden ? kReturnKeyDone : kReturnKeyDefault);
    if (editView != nullptr)
        editView->SetHidden(_inputHidden);
    if (inputView != nullptr)
        inputView->SetHidden(_inputHidden);
}

Rect KeyboardDelegate::QueryArea() const
{
    // A hidden editor covers nothing, so only the keyboard's own area counts.
    if (editView == nullptr || editView->IsHidden())
        return _area;
    return Union(_area, editView->GetFrame());
}

std::string KeyboardDelegate::GetText() const
{
    // Cancelling does not restore the editor's contents; the text given to SetKeyboardParams is
    // returned in their place.
    if (_canceled)
        return initialText;
    return _multiline ? textView->GetText() : textField->GetText();
}

void KeyboardDelegate::SetText(const std::string& text)
{
    TextInputView& editor = _multiline ? static_cast<TextInputView&>(*textView) : *textField;
    // On 7.x the whole text is first replaced through the selection; the plain SetText still
    // follows on every version.
    if (IsSystemBefore8From7())
        SetTextWorkaround(editor, text);
    editor.SetText(text);
}

void KeyboardDelegate::SetTextWorkaround(TextInputView& editor, const std::string& text)
{
    editor.SelectAll();
    editor.ReplaceSelection(text);
}

bool KeyboardDelegate::TextFieldShouldReturn(orvex::ui::TextField&)
{
    // The return key ends the input exactly as the Done button does.
    Hide();
    return true;
}

void KeyboardDelegate::TextInputDone()
{
    Hide();
}

void KeyboardDelegate::TextInputCancel()
{
    // Set before Hide, so that once _done is true GetText already answers with the initial text.
    _canceled = true;
    Hide();
}

KeyboardOnScreen::KeyboardOnScreen(const KeyboardParams& params)
    : m_Text(params.textUtf8 != nullptr ? params.textUtf8 : ""),
      m_Placeholder(params.placeholderUtf8 != nullptr ? params.placeholderUtf8 : ""),
      m_Params(params)
{
    // The copied parameters still point at the caller's strings; they are redirected to the
    // members so they stay valid after the caller's buffers go. Null texts have become empty
    // strings.
    m_Params.textUtf8 = m_Text.c_str();
    m_Params.placeholderUtf8 = m_Placeholder.c_str();
}

void KeyboardShow()
{
    // Checked first because Instance would create a delegate, and one without parameters has no
    // editor to show.
    if (g_KeyboardInstance != nullptr)
        KeyboardDelegate::Instance()->Show();
}

void KeyboardHide()
{
    if (g_KeyboardInstance != nullptr)
        g_KeyboardInstance->Hide();
}

void RequestKeyboardShow()
{
    g_KeyboardShowRequested = true;
}

bool TakeKeyboardShowRequest()
{
    // Reading clears the request, so several requests made before one take result in a single
    // show.
    const bool requested = g_KeyboardShowRequested;
    g_KeyboardShowRequested = false;
    return requested;
}

void SetKeyboardInputHidden(bool hidden)
{
    // Only recorded here: it takes effect at the next SetKeyboardParams or when the editor is next
    // positioned, not at once on a visible editor.
    g_HideInputSetting = hidden;
    g_HideInputSettingChanged = true;
}
