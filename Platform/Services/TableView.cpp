/*
 * Turns the data source's sections and rows into one flat list of stacked rows, and gives cells
 * only to those that cross the visible bounds. ReloadData rebuilds the list and lays it out; after
 * that each change of offset comes back through LayoutSubviews. Cells move between the rows and
 * the reuse queue, and a row's null cell pointer is what marks it as not shown.
 */
#include "Platform/Services/TableView.h"

#include <algorithm>
#include <cmath>

namespace orvex::ui
{
TableViewCell::TableViewCell(const Rect& frame, const std::string& reuseIdentifier)
    : View(frame), m_ReuseIdentifier(reuseIdentifier), m_ContentView(std::make_shared<View>(Rect{0, 0, frame.width, frame.height}))
{
}

void TableView::SetTableDelegate(TableViewDelegate* delegate)
{
    m_TableDelegate = delegate;
    SetDelegate(delegate);
}

void TableView::ReloadData()
{
    // The shown cells are queued before the rows are dropped, so the layout at the end can dequeue
    // them again.
    for (Row& row : m_Rows)
        if (row.cell != nullptr)
        {
            row.cell->RemoveFromSuperview();
            m_ReuseQueue.push_back(std::move(row.cell));
        }
    m_Rows.clear();
    double top = 0;
    if (m_DataSource != nullptr)
    {
        const int64_t sections = std::max<int64_t>(0, m_DataSource->NumberOfSectionsInTableView(*this));
        for (int64_t section = 0; section < sections; ++section)
        {
            const int64_t rows = std::max<int64_t>(0, m_DataSource->NumberOfRowsInSection(*this, section));
            for (int64_t r = 0; r < rows; ++r)
            {
                const IndexPath path{section, r};
                double height = m_TableDelegate != nullptr ? m_TableDelegate->HeightForRowAtIndexPath(*this, path)
                                                           : TableViewDelegate::kDefaultRowHeight;
                // A height that is not finite or is negative becomes 0, which keeps the tops in
                // ascending order and the content size finite. Such a row keeps its index but
                // never gets a cell.
                if (!std::isfinite(height) || height < 0)
                    height = 0;
                // Each top is the sum of the heights before it: heights 44, 60 and 44 give tops 0,
                // 44 and 104, and a content height of 148.
                m_Rows.push_back(Row{path, top, height, nullptr});
                top += height;
            }
        }
    }
    SetContentSize(Size{GetBounds().width, top});
    LayoutSubviews();
}

void TableView::LayoutSubviews()
{
    ScrollView::LayoutSubviews();
    // A data source that scrolls the table while making a cell does not
    // lay it out again from inside.
    if (m_Laying || m_DataSource == nullptr)
        return;
    m_Laying = true;
    const double first = GetContentOffset().y;
    const double last = first + GetBounds().height;
    // Rows are visited from the top, so when the table scrolls down, cells leaving above are
    // queued before the rows entering below ask for one.
    for (Row& row : m_Rows)
    {
        // Touching an edge does not count. With rows of 44 in bounds 100 high, offset 0 shows the
        // tops 0, 44 and 88; at offset 44 the first row ends exactly at the edge and is hidden.
        const bool visible = row.height > 0 && row.top < last && row.top + row.height > first;
        if (!visible && row.cell != nullptr)
        {
            row.cell->RemoveFromSuperview();
            row.cell->SetSelected(false, false);
            m_ReuseQueue.push_back(std::move(row.cell));
        }
        else if (visible && row.cell == nullptr)
        {
            row.cell = m_DataSource->CellForRowAtIndexPath(*this, row.path);
            // The row stays without a cell, and the next layout asks for it again.
            if (row.cell == nullptr)
                continue;
            row.cell->SetFrame(Rect{0, row.top, GetBounds().width, row.height});
            // A cell cannot take its content view while it is being made.
            if (row.cell->GetContentView()->GetSuperview().get() != row.cell.get())
                row.cell->AddSubview(row.cell->GetContentView());
            AddSubview(row.cell);
        }
    }
    m_Laying = false;
}

std::shared_ptr<TableViewCell> TableView::DequeueReusableCellWithIdentifier(const std::string& identifier)
{
    for (auto it = m_ReuseQueue.begin(); it != m_ReuseQueue.end(); ++it)
        if ((*it)->GetReuseIdentifier() == identifier)
        {
            // Moved out before the erase, which destroys the queue's entry. The earliest queued
            // match is taken.
            std::shared_ptr<TableViewCell> cell = std::move(*it);
            m_ReuseQueue.erase(it);
            return cell;
        }
    return nullptr;
}

std::shared_ptr<TableViewCell> TableView::CellForRowAtIndexPath(const IndexPath& path) const
{
    for (const Row& row : m_Rows)
        if (row.path == path)
            return row.cell;
    return nullptr;
}

Rect TableView::RectForRowAtIndexPath(const IndexPath& path) const
{
    for (const Row& row : m_Rows)
        if (row.path == path)
            return Rect{0, row.top, GetBounds().width, row.height};
    return Rect{};
}

void TableView::SelectRowAtIndexPath(const IndexPath& path)
{
    auto it = std::find_if(m_Rows.begin(), m_Rows.end(), [&](const Row& row) { return row.path == path; });
    if (it == m_Rows.end())
        return;
    // A row out of view has no cell to mark, but the delegate is still told. An unknown path has
    // already returned.
    if (it->cell != nullptr)
        it->cell->SetSelected(true, false);
    if (m_TableDelegate != nullptr)
        m_TableDelegate->DidSelectRowAtIndexPath(*this, path);
}

void TableView::DeselectRowAtIndexPath(const IndexPath& path, bool animated)
{
    // Recorded even when the row is not shown or does not exist.
    m_Deselections.push_back(Deselection{path, animated});
    if (std::shared_ptr<TableViewCell> cell = CellForRowAtIndexPath(path))
        cell->SetSelected(false, animated);
}
}
