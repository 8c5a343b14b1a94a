#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "Platform/Services/TextInput.h"

// What the engine passes when it opens the keyboard. Null texts count as empty.
struct KeyboardParams
{
    const char* textUtf8;
    const char* placeholderUtf8;
    int64_t keyboardKind;        // a system keyboard type
    int64_t autocorrectionMode;  // a system autocorrection type
    int64_t appearanceMode;      // a system keyboard appearance
    bool isMultiline;
    bool isSecure;
};

// The native object behind a script's TouchScreenKeyboard: the parameters it
// asked the keyboard for, owned copies. It touches nothing of the shell, so
// its release may come from the managed runtime's finaliser thread.
class KeyboardOnScreen
{
public:
    explicit KeyboardOnScreen(const KeyboardParams& params);
    KeyboardOnScreen(const KeyboardOnScreen&) = delete;
    KeyboardOnScreen& operator=(const KeyboardOnScreen&) = delete;

    const KeyboardParams& GetParams() const { return m_Params; }

private:
    std::string m_Text;
    std::string m_Placeholder;
    // Its texts point into the two strings above.
    KeyboardParams m_Params;
};

// The shell's one on-screen keyboard: a one-line text field in a toolbar above
// the system keyboard, or a multi-line text view, with Done and Cancel. It
// follows the system keyboard's notifications to place its editor and to
// record the area the keyboard covers; the engine polls active, done,
// canceled, the text and the area. Main thread only.
class KeyboardDelegate : public orvex::ui::TextFieldDelegate
{
public:
    // Made once at launch; a second call reports the failure and keeps the first.
    static void Initialize();
    // The instance, made first when there is none.
    static KeyboardDelegate* Instance();
    // Null until made.
    static KeyboardDelegate* ExistingInstance();
    // Takes the editor down and destroys the instance, as the application
    // terminates; the next Initialize or Instance makes a fresh one.
    static void Release();
    // Around an interface rotation: an active keyboard is hidden and shown again.
    static void StartReorientation();
    static void FinishReorientation();

    KeyboardDelegate();
    ~KeyboardDelegate() override;
    KeyboardDelegate(const KeyboardDelegate&) = delete;
    KeyboardDelegate& operator=(const KeyboardDelegate&) = delete;

    void SetKeyboardParams(const KeyboardParams& params);
    void Show();
    void Hide();
    void ShowUI();
    void HideUI();
    void SystemHideKeyboard();
    void UpdateInputHidden();
    void PositionInput(const orvex::ui::Rect& keyboard, float x, float y);
    orvex::ui::Rect QueryArea() const;
    std::string GetText() const;
    void SetText(const std::string& text);
    void SetTextWorkaround(orvex::ui::TextInputView& editor, const std::string& text);
    void ShouldHideInput(bool hide);

    bool Active() const { return _active; }
    bool Done() const { return _done; }
    bool Canceled() const { return _canceled; }

    bool TextFieldShouldReturn(orvex::ui::TextField& field) override;
    void TextInputDone();
    void TextInputCancel();

    void KeyboardDidShow(const orvex::foundation::Notification& notification);
    void KeyboardWillHide(const orvex::foundation::Notification& notification);
    void KeyboardDidChangeFrame(const orvex::foundation::Notification& notification);

    const std::shared_ptr<orvex::ui::TextView>& GetTextView() const { return textView; }
    const std::shared_ptr<orvex::ui::TextField>& GetTextField() const { return textField; }
    const std::shared_ptr<orvex::ui::Toolbar>& GetToolbar() const { return toolbar; }
    orvex::ui::View* GetEditView() const { return editView; }
    orvex::ui::TextInputView* GetInputView() const { return inputView; }

private:
    // The end frame of the notification in the engine view's points; false
    // without one.
    bool EndFrameInEngineView(const orvex::foundation::Notification& notification, orvex::ui::Rect& frame) const;

    std::shared_ptr<orvex::ui::TextView> textView;
    std::shared_ptr<orvex::ui::TextField> textField;
    std::shared_ptr<orvex::ui::Toolbar> toolbar;
    std::vector<std::shared_ptr<orvex::ui::BarButtonItem>> viewToolbarItems;
    std::vector<std::shared_ptr<orvex::ui::BarButtonItem>> fieldToolbarItems;
    orvex::ui::TextInputView* inputView = nullptr;
    orvex::ui::View* editView = nullptr;
    orvex::ui::Rect _area;
    std::string initialText;
    int64_t keyboardType = 0;
    bool _multiline = false;
    bool _inputHidden = false;
    bool _active = false;
    bool _done = false;
    bool _canceled = false;
    bool _rotating = false;
};

// The engine's flat entries; both do nothing before the instance exists.
void KeyboardShow();
void KeyboardHide();
// The engine's request to show the keyboard, which the frame driver's repaint
// takes (and so clears) before the next frame.
void RequestKeyboardShow();
bool TakeKeyboardShowRequest();
// Hides the editor above the keyboard (for the keyboard types that allow it)
// from its next placement on.
void SetKeyboardInputHidden(bool hidden);
