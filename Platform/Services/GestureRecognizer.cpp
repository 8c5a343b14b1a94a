/*
 * Attaches tap recognisers to views and delivers their taps. The view's list owns the recogniser,
 * while the recogniser holds its view only weakly, so the link between them makes no ownership
 * cycle.
 */
#include "Platform/Services/GestureRecognizer.h"

namespace orvex::ui
{
bool TapGestureRecognizer::Tap()
{
    std::shared_ptr<View> view = m_View.lock();
    if (view == nullptr || view->IsHidden() || !view->IsUserInteractionEnabled() || !m_Action)
        return false;
    m_Action(*this);
    return true;
}

void View::AddGestureRecognizer(const std::shared_ptr<TapGestureRecognizer>& recognizer)
{
    if (recognizer == nullptr)
        return;
    // Attached to one view at a time, as the platform's are.
    if (std::shared_ptr<View> previous = recognizer->m_View.lock(); previous != nullptr && previous.get() != this)
    {
        auto& list = previous->m_Recognizers;
        for (auto it = list.begin(); it != list.end(); ++it)
            if (*it == recognizer)
            {
                list.erase(it);
                break;
            }
    }
    // This is empty unless a shared pointer owns the view; the recogniser then has no view and Tap
    // returns false.
    recognizer->m_View = weak_from_this();
    for (const auto& attached : m_Recognizers)
        if (attached == recognizer)
            return;
    m_Recognizers.push_back(recognizer);
}
}
