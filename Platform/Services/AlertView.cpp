/*
 * Keeps alerts in two process-wide lists of shared pointers: those on show, and a record of every
 * showing since the last reset. Show adds to both; a tap takes the alert off the first list and
 * then calls the delegate. Both steps use shared_from_this, so an alert must already be owned by a
 * shared_ptr.
 */
#include "Platform/Services/AlertView.h"

#include <algorithm>

namespace orvex::ui
{
namespace
{
struct Alerts
{
    std::vector<std::shared_ptr<AlertView>> visible;
    std::vector<std::shared_ptr<AlertView>> shown;
};
Alerts& State()
{
    static Alerts alerts;
    return alerts;
}
}

AlertView::AlertView(const std::string& title, const std::string& message, AlertViewDelegate* delegate,
                     const std::string& cancelButtonTitle, const std::vector<std::string>& otherButtonTitles)
    : m_Title(title), m_Message(message), m_Delegate(delegate)
{
    if (!cancelButtonTitle.empty())
    {
        // Taking index 0 moves the other buttons up by one; without a cancel button they start at
        // 0 and this index stays -1.
        m_CancelIndex = 0;
        m_Buttons.push_back(cancelButtonTitle);
    }
    m_Buttons.insert(m_Buttons.end(), otherButtonTitles.begin(), otherButtonTitles.end());
}

std::string AlertView::GetButtonTitleAtIndex(int index) const
{
    return index >= 0 && index < int(m_Buttons.size()) ? m_Buttons[size_t(index)] : std::string();
}

void AlertView::Show()
{
    if (m_Visible)
        return;
    m_Visible = true;
    State().visible.push_back(shared_from_this());
    State().shown.push_back(shared_from_this());
}

void AlertView::DismissWithClickedButtonIndex(int index, bool)
{
    if (!m_Visible || index < 0 || index >= int(m_Buttons.size()))
        return;
    // Cleared before the delegate runs, so a second dismissal from inside the callback returns
    // early.
    m_Visible = false;
    // Held until the delegate has heard: the list may hold the last reference.
    std::shared_ptr<AlertView> self = shared_from_this();
    std::vector<std::shared_ptr<AlertView>>& visible = State().visible;
    visible.erase(std::remove(visible.begin(), visible.end(), self), visible.end());
    if (m_Delegate != nullptr)
        m_Delegate->AlertViewClickedButtonAtIndex(*this, index);
}

std::vector<std::shared_ptr<AlertView>> AlertView::Visible()
{
    return State().visible;
}

const std::vector<std::shared_ptr<AlertView>>& AlertView::EverShown()
{
    return State().shown;
}

void AlertView::ResetForTests()
{
    State() = Alerts();
}
}
