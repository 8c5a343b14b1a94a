#pragma once
#include "Platform/Services/UIKit.h"

namespace orvex::ui
{
// The page indicator stand-in: a number of pages and the current one (kept
// within them).
class PageControl : public View
{
public:
    using View::View;
    int GetNumberOfPages() const { return m_NumberOfPages; }
    void SetNumberOfPages(int pages);
    int GetCurrentPage() const { return m_CurrentPage; }
    void SetCurrentPage(int page);

private:
    int m_NumberOfPages = 0;
    int m_CurrentPage = 0;
};
}
