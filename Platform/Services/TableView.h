#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Services/ScrollView.h"

// The table stand-in: a plain table of one or more sections whose rows a
// data source gives and a delegate sizes and hears selected. The table
// places a cell for every row inside its bounds at the content offset (rows
// are stacked from the top, each at its delegate's height); a cell that
// leaves the visible rows goes to the reuse queue of its identifier, from
// which the data source dequeues. Selecting a row (the finger's tap) selects
// its cell, then tells the delegate; deselections are recorded in order.
// Neither role is retained. Main thread only.
namespace orvex::ui
{
struct IndexPath
{
    int64_t section = 0;
    int64_t row = 0;
    bool operator==(const IndexPath& other) const { return section == other.section && row == other.row; }
};

class TableView;

class TableViewCell : public View
{
public:
    // The cell's frame and its reuse identifier; the content view starts
    // with the cell's bounds.
    TableViewCell(const Rect& frame, const std::string& reuseIdentifier);

    const std::string& GetReuseIdentifier() const { return m_ReuseIdentifier; }
    const std::shared_ptr<View>& GetContentView() const { return m_ContentView; }
    bool IsSelected() const { return m_Selected; }
    void SetSelected(bool selected, bool animated) { m_Selected = selected; }

private:
    std::string m_ReuseIdentifier;
    std::shared_ptr<View> m_ContentView;
    bool m_Selected = false;
};

class TableViewDataSource
{
public:
    virtual ~TableViewDataSource() = default;
    virtual int64_t NumberOfSectionsInTableView(TableView&) { return 1; }
    virtual int64_t NumberOfRowsInSection(TableView& table, int64_t section) = 0;
    virtual std::shared_ptr<TableViewCell> CellForRowAtIndexPath(TableView& table, const IndexPath& path) = 0;
};

class TableViewDelegate : public ScrollViewDelegate
{
public:
    static constexpr double kDefaultRowHeight = 44;
    virtual double HeightForRowAtIndexPath(TableView&, const IndexPath&) { return kDefaultRowHeight; }
    virtual void DidSelectRowAtIndexPath(TableView&, const IndexPath&) {}
};

class TableView : public ScrollView
{
public:
    enum SeparatorStyle
    {
        kSeparatorStyleNone = 0,
        kSeparatorStyleSingleLine = 1,
    };
    struct Deselection
    {
        IndexPath path;
        bool animated;
    };

    explicit TableView(const Rect& frame) : ScrollView(frame) {}

    TableViewDataSource* GetDataSource() const { return m_DataSource; }
    void SetDataSource(TableViewDataSource* source) { m_DataSource = source; }
    // Also the scroll view's delegate.
    TableViewDelegate* GetTableDelegate() const { return m_TableDelegate; }
    void SetTableDelegate(TableViewDelegate* delegate);
    int GetSeparatorStyle() const { return m_SeparatorStyle; }
    void SetSeparatorStyle(int style) { m_SeparatorStyle = style; }

    // Asks the roles again: every shown cell goes to its queue, the rows are
    // measured, the content size set (the table's width, the rows' heights)
    // and the visible rows laid out.
    void ReloadData();
    // Places the cells of the rows inside the bounds at the offset.
    void LayoutSubviews() override;
    // A queued cell of the identifier (taken off the queue), null when none.
    std::shared_ptr<TableViewCell> DequeueReusableCellWithIdentifier(const std::string& identifier);
    // The shown cell of a row, null when the row is not shown.
    std::shared_ptr<TableViewCell> CellForRowAtIndexPath(const IndexPath& path) const;
    // The row's frame in the table's content, (0, 0, 0, 0) for no such row.
    Rect RectForRowAtIndexPath(const IndexPath& path) const;
    int64_t NumberOfRows() const { return int64_t(m_Rows.size()); }

    // The finger's tap on a row: its cell selected, then the delegate told.
    void SelectRowAtIndexPath(const IndexPath& path);
    void DeselectRowAtIndexPath(const IndexPath& path, bool animated);
    const std::vector<Deselection>& GetDeselections() const { return m_Deselections; }

private:
    void ContentOffsetChanged() override { LayoutSubviews(); }

    struct Row
    {
        IndexPath path;
        double top;
        double height;
        std::shared_ptr<TableViewCell> cell;
    };

    TableViewDataSource* m_DataSource = nullptr;
    TableViewDelegate* m_TableDelegate = nullptr;
    int m_SeparatorStyle = kSeparatorStyleSingleLine;
    std::vector<Row> m_Rows;
    std::vector<std::shared_ptr<TableViewCell>> m_ReuseQueue;
    std::vector<Deselection> m_Deselections;
    bool m_Laying = false;
};
}
