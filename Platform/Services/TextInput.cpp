/*
 * Tracks which view has keyboard focus through a single file-level pointer that does not own it,
 * and edits the text of whichever view holds the selection. Focus passes by the old holder
 * resigning before the new one is recorded, so the end of one edit is reported before the
 * beginning of the next. The keyboard's end frame travels in a user-info dictionary as an array of
 * four numbers in the order x, y, width, height.
 */
#include "Platform/Services/TextInput.h"

#include <cstdlib>

namespace orvex::ui
{
const char* const kKeyboardDidShowNotification = "UIKeyboardDidShowNotification";
const char* const kKeyboardWillHideNotification = "UIKeyboardWillHideNotification";
const char* const kKeyboardDidChangeFrameNotification = "UIKeyboardDidChangeFrameNotification";
const char* const kKeyboardFrameEndUserInfoKey = "UIKeyboardFrameEndUserInfoKey";

namespace
{
View* g_FirstResponder = nullptr;
double g_StatusBarHeight = 20;
}

foundation::ValuePtr KeyboardUserInfo(const Rect& endFrame)
{
    using foundation::Value;
    return Value::Dictionary({{kKeyboardFrameEndUserInfoKey,
                               Value::Array({Value::Double(endFrame.x), Value::Double(endFrame.y),
                                             Value::Double(endFrame.width), Value::Double(endFrame.height)})}});
}

bool KeyboardEndFrame(const foundation::ValuePtr& userInfo, Rect& endFrame)
{
    const foundation::ValuePtr frame = userInfo != nullptr ? userInfo->Find(kKeyboardFrameEndUserInfoKey) : nullptr;
    if (frame == nullptr || frame->GetKind() != foundation::Value::kArray || frame->ArrayValue().size() != 4)
        return false;
    // The parts are gathered here first so that a failure leaves the caller's endFrame untouched.
    // Each is parsed from its printed form, and text that is not a number reads as 0.
    double parts[4];
    for (int i = 0; i < 4; ++i)
    {
        const foundation::ValuePtr& part = frame->ArrayValue()[i];
        if (part == nullptr)
            return false;
        parts[i] = std::strtod(part->Description().c_str(), nullptr);
    }
    endFrame = Rect{parts[0], parts[1], parts[2], parts[3]};
    return true;
}

TextInputView::~TextInputView()
{
    // Clears the pointer so it cannot outlive the view; DidEndEditing is not called on this path.
    if (g_FirstResponder == this)
        g_FirstResponder = nullptr;
}

void TextInputView::SelectAll()
{
    m_SelectionStart = 0;
    m_SelectionLength = m_Text.size();
}

void TextInputView::ReplaceSelection(const std::string& text)
{
    // The text may have become shorter since the selection was made, and replace throws for a
    // start past the end. A length that runs over is cut by replace itself. With "hello" all
    // selected, replacing by "hi" leaves the start at 2 and nothing selected.
    if (m_SelectionStart > m_Text.size())
        m_SelectionStart = m_Text.size();
    m_Text.replace(m_SelectionStart, m_SelectionLength, text);
    m_SelectionStart += text.size();
    m_SelectionLength = 0;
}

bool TextInputView::BecomeFirstResponder()
{
    if (g_FirstResponder == this)
        return true;
    if (auto* other = dynamic_cast<TextInputView*>(g_FirstResponder))
        other->ResignFirstResponder();
    g_FirstResponder = this;
    DidBeginEditing();
    return true;
}

bool TextInputView::ResignFirstResponder()
{
    if (g_FirstResponder != this)
        return true;
    // Cleared before the hook, so a delegate that asks FirstResponder while editing ends gets
    // null.
    g_FirstResponder = nullptr;
    DidEndEditing();
    return true;
}

bool TextInputView::IsFirstResponder() const
{
    return g_FirstResponder == this;
}

void TextField::DidBeginEditing()
{
    if (m_Delegate != nullptr)
        m_Delegate->TextFieldDidBeginEditing(*this);
}

void TextField::DidEndEditing()
{
    if (m_Delegate != nullptr)
        m_Delegate->TextFieldDidEndEditing(*this);
}

View* FirstResponder()
{
    return g_FirstResponder;
}

bool TextField::PressReturn()
{
    // Without a delegate the answer is true.
    return m_Delegate == nullptr || m_Delegate->TextFieldShouldReturn(*this);
}

double StatusBarHeight()
{
    // Hiding the bar does not alter the stored height, which applies again once it is shown.
    return application::IsStatusBarHidden() ? 0 : g_StatusBarHeight;
}

void SetStatusBarHeight(double height)
{
    g_StatusBarHeight = height;
}
}
