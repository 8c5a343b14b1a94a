/*
 * Keeps the current page between 0 and the last page, clamping again when the count changes.
 */
#include "Platform/Services/PageControl.h"

#include <algorithm>

namespace orvex::ui
{
void PageControl::SetNumberOfPages(int pages)
{
    m_NumberOfPages = std::max(0, pages);
    SetCurrentPage(m_CurrentPage);
}

void PageControl::SetCurrentPage(int page)
{
    m_CurrentPage = std::clamp(page, 0, std::max(0, m_NumberOfPages - 1));
}
}
