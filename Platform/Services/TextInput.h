#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Services/FoundationValue.h"
#include "Platform/Services/UIKit.h"

// The text-entry stand-in: one-line text fields, multi-line text views, the
// toolbar with its bar button items, the first responder, the system
// keyboard's notifications with their end frame, and the status bar's
// height. Tests type into the editors, tap the items and post the keyboard
// notifications with frames. Main thread only.
namespace orvex::ui
{
class Image;

// The system keyboard's notifications and the user-info key of its end frame
// (window coordinates).
extern const char* const kKeyboardDidShowNotification;
extern const char* const kKeyboardWillHideNotification;
extern const char* const kKeyboardDidChangeFrameNotification;
extern const char* const kKeyboardFrameEndUserInfoKey;
// A user info holding the end frame, and the frame read back (false when the
// info has none).
foundation::ValuePtr KeyboardUserInfo(const Rect& endFrame);
bool KeyboardEndFrame(const foundation::ValuePtr& userInfo, Rect& endFrame);

// What both editors share: text, keyboard traits, focus.
class TextInputView : public View
{
public:
    explicit TextInputView(const Rect& frame) : View(frame) {}
    ~TextInputView() override;

    const std::string& GetText() const { return m_Text; }
    void SetText(const std::string& text) { m_Text = text; }
    // The selection as a range of the text; setting the text leaves it at its end.
    void SelectAll();
    // The selected range replaced by text (an empty selection at the end inserts).
    void ReplaceSelection(const std::string& text);

    int64_t GetKeyboardType() const { return m_KeyboardType; }
    void SetKeyboardType(int64_t type) { m_KeyboardType = type; }
    void SetAutocorrectionType(int64_t type) { m_AutocorrectionType = type; }
    void SetKeyboardAppearance(int64_t appearance) { m_KeyboardAppearance = appearance; }
    void SetSecureTextEntry(bool secure) { m_Secure = secure; }
    void SetFontSize(double size) { m_FontSize = size; }
    int GetReturnKeyType() const { return m_ReturnKeyType; }
    void SetReturnKeyType(int type) { m_ReturnKeyType = type; }

    bool BecomeFirstResponder();
    bool ResignFirstResponder();
    bool IsFirstResponder() const;

    // Typing at the end of the text (tests).
    void Type(const std::string& text) { m_Text += text; }

protected:
    // Editing began (focus taken) or ended (focus given up).
    virtual void DidBeginEditing() {}
    virtual void DidEndEditing() {}

private:
    std::string m_Text;
    size_t m_SelectionStart = 0;
    size_t m_SelectionLength = 0;
    int64_t m_KeyboardType = 0;
    int64_t m_AutocorrectionType = 0;
    int64_t m_KeyboardAppearance = 0;
    bool m_Secure = false;
    double m_FontSize = 17;
    int m_ReturnKeyType = 0;
};

// The view with keyboard focus, null when none.
View* FirstResponder();

class TextField;
class TextFieldDelegate
{
public:
    virtual ~TextFieldDelegate() = default;
    virtual bool TextFieldShouldReturn(TextField& field) { return true; }
    virtual void TextFieldDidBeginEditing(TextField& field) {}
    virtual void TextFieldDidEndEditing(TextField& field) {}
};

class TextField : public TextInputView
{
public:
    enum BorderStyle
    {
        kBorderStyleNone = 0,
        kBorderStyleRoundedRect = 3,
    };
    explicit TextField(const Rect& frame) : TextInputView(frame) {}

    void SetDelegate(TextFieldDelegate* delegate) { m_Delegate = delegate; }
    const std::string& GetPlaceholder() const { return m_Placeholder; }
    void SetPlaceholder(const std::string& placeholder) { m_Placeholder = placeholder; }
    void SetBorderStyle(int style) { m_BorderStyle = style; }
    // When the clear button and the left view show: 0 never, 1 while
    // editing, 2 unless editing, 3 always.
    void SetClearButtonMode(int mode) { m_ClearButtonMode = mode; }
    int GetClearButtonMode() const { return m_ClearButtonMode; }
    const std::shared_ptr<View>& GetLeftView() const { return m_LeftView; }
    void SetLeftView(const std::shared_ptr<View>& view) { m_LeftView = view; }
    int GetLeftViewMode() const { return m_LeftViewMode; }
    void SetLeftViewMode(int mode) { m_LeftViewMode = mode; }
    // The picture drawn behind the field.
    const std::shared_ptr<Image>& GetBackgroundPicture() const { return m_Background; }
    void SetBackgroundPicture(const std::shared_ptr<Image>& picture) { m_Background = picture; }

    // The return key (tests): asks the delegate.
    bool PressReturn();

private:
    void DidBeginEditing() override;
    void DidEndEditing() override;

    std::shared_ptr<View> m_LeftView;
    int m_LeftViewMode = 0;
    std::shared_ptr<Image> m_Background;
    TextFieldDelegate* m_Delegate = nullptr;
    std::string m_Placeholder;
    int m_BorderStyle = kBorderStyleNone;
    int m_ClearButtonMode = 0;
};

class TextView : public TextInputView
{
public:
    explicit TextView(const Rect& frame) : TextInputView(frame) {}
    // Shown above the keyboard while this view has focus.
    const std::shared_ptr<View>& GetInputAccessoryView() const { return m_InputAccessoryView; }
    void SetInputAccessoryView(const std::shared_ptr<View>& view) { m_InputAccessoryView = view; }

private:
    std::shared_ptr<View> m_InputAccessoryView;
};

// A toolbar item: a system item (Done 0, Cancel 1) with an action, or a
// view of its own.
class BarButtonItem
{
public:
    enum SystemItem
    {
        kSystemItemDone = 0,
        kSystemItemCancel = 1,
        kCustomView = -1,
    };
    BarButtonItem(int systemItem, std::function<void()> action)
        : m_SystemItem(systemItem), m_Action(std::move(action))
    {
    }
    explicit BarButtonItem(const std::shared_ptr<View>& customView) : m_SystemItem(kCustomView), m_CustomView(customView) {}
    // A titled item in a style (0 plain), without target or action.
    enum Style
    {
        kStylePlain = 0,
    };
    static constexpr int kTitled = -2;
    BarButtonItem(const std::string& title, int style) : m_SystemItem(kTitled), m_Title(title), m_Style(style) {}

    int GetSystemItem() const { return m_SystemItem; }
    const std::string& GetTitle() const { return m_Title; }
    int GetStyle() const { return m_Style; }
    // The item holds its view (a toolbar keeps its text field alive).
    const std::shared_ptr<View>& GetCustomView() const { return m_CustomView; }

    // A tap (tests).
    void Tap()
    {
        if (m_Action)
            m_Action();
    }

private:
    int m_SystemItem;
    std::string m_Title;
    int m_Style = kStylePlain;
    std::shared_ptr<View> m_CustomView;
    std::function<void()> m_Action;
};

class Toolbar : public View
{
public:
    explicit Toolbar(const Rect& frame) : View(frame) {}
    const std::vector<std::shared_ptr<BarButtonItem>>& GetItems() const { return m_Items; }
    void SetItems(const std::vector<std::shared_ptr<BarButtonItem>>& items) { m_Items = items; }

private:
    std::vector<std::shared_ptr<BarButtonItem>> m_Items;
};

// The status bar's height in points: 20 unless set, 0 while it is hidden.
double StatusBarHeight();
void SetStatusBarHeight(double height);
}
