#pragma once
#include <memory>
#include <string>
#include <vector>

// The alert stand-in: a title, a message and buttons (the cancel button
// first, then the others), shown above everything until a button is tapped,
// which dismisses it and tells its delegate (not retained) the button's
// index. The application keeps the alerts on show, oldest first, and every
// alert ever shown (tests read both). Main thread only.
namespace orvex::ui
{
class AlertView;
class AlertViewDelegate
{
public:
    virtual ~AlertViewDelegate() = default;
    virtual void AlertViewClickedButtonAtIndex(AlertView& alert, int index) {}
};

class AlertView : public std::enable_shared_from_this<AlertView>
{
public:
    // An empty cancel title makes no cancel button.
    AlertView(const std::string& title, const std::string& message, AlertViewDelegate* delegate,
              const std::string& cancelButtonTitle, const std::vector<std::string>& otherButtonTitles = {});

    const std::string& GetTitle() const { return m_Title; }
    const std::string& GetMessage() const { return m_Message; }
    int GetNumberOfButtons() const { return int(m_Buttons.size()); }
    // The title of a button, empty past the end.
    std::string GetButtonTitleAtIndex(int index) const;
    int GetCancelButtonIndex() const { return m_CancelIndex; }
    bool IsVisible() const { return m_Visible; }

    void Show();
    // The tap on a button (an index past the buttons does nothing).
    void DismissWithClickedButtonIndex(int index, bool animated);

    static std::vector<std::shared_ptr<AlertView>> Visible();
    static const std::vector<std::shared_ptr<AlertView>>& EverShown();
    static void ResetForTests();

private:
    std::string m_Title;
    std::string m_Message;
    AlertViewDelegate* m_Delegate;
    std::vector<std::string> m_Buttons;
    int m_CancelIndex = -1;
    bool m_Visible = false;
};
}
