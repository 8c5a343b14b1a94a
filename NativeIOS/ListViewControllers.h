#pragma once
#include <memory>

#include "NativeIOS/Video.h"
#include "Platform/Services/Image.h"
#include "Platform/Services/Label.h"
#include "Platform/Services/TableView.h"
#include "Platform/Services/UIKit.h"

// The catalogue's two list screens: the recommendation list ("玩具推荐"),
// one large card per item, and the ranking list ("排行榜"), one compact row
// per item. Both are plain one-section tables built in code whose cells lay
// themselves out from the frame they are made with, and both push the
// selected item's details page after deselecting its row.
extern const char* const kListCellIdentifier;

// What both lists share: the table, the items, the selection.
class CatalogueListViewController : public orvex::ui::ViewController,
                                    protected orvex::ui::TableViewDataSource,
                                    protected orvex::ui::TableViewDelegate
{
public:
    const std::shared_ptr<orvex::ui::TableView>& tableView() const { return m_TableView; }
    void setTableView(std::shared_ptr<orvex::ui::TableView> table) { m_TableView = std::move(table); }
    const VideoList& videos() const { return m_Videos; }
    void setVideos(VideoList videos) { m_Videos = std::move(videos); }

    int64_t NumberOfRowsInSection(orvex::ui::TableView& table, int64_t section) override;
    void DidSelectRowAtIndexPath(orvex::ui::TableView& table, const orvex::ui::IndexPath& path) override;

protected:
    // The screen's grey page, title, blank back button and a table of frame
    // without separators, the controller its roles.
    void SetUpPage(const char* title, const orvex::ui::Rect& tableFrame);
    // The row's item, null past the end.
    VideoRef VideoAt(const orvex::ui::IndexPath& path) const;
    // A cell of the identifier from the table's queue, else one made with
    // the view's frame (the cells lay themselves out from its width).
    template <class Cell>
    std::shared_ptr<Cell> ReusedCell(orvex::ui::TableView& table)
    {
        auto cell = std::dynamic_pointer_cast<Cell>(table.DequeueReusableCellWithIdentifier(kListCellIdentifier));
        return cell != nullptr ? cell : std::make_shared<Cell>(GetView()->GetFrame(), kListCellIdentifier);
    }

    std::shared_ptr<orvex::ui::TableView> m_TableView;
    VideoList m_Videos;
};

class RecommendTableViewCell : public orvex::ui::TableViewCell
{
public:
    RecommendTableViewCell(const orvex::ui::Rect& frame, const std::string& reuseIdentifier);
    std::shared_ptr<orvex::ui::ImageView> imgBV;
    std::shared_ptr<orvex::ui::Label> nameLabel, contentLabel, groupLabel, categoryLabel;
};

class RecommendViewController : public CatalogueListViewController
{
public:
    void ViewDidLoad() override;
    double HeightForRowAtIndexPath(orvex::ui::TableView& table, const orvex::ui::IndexPath& path) override;
    std::shared_ptr<orvex::ui::TableViewCell> CellForRowAtIndexPath(orvex::ui::TableView& table,
                                                                    const orvex::ui::IndexPath& path) override;
};

class RankTableViewCell : public orvex::ui::TableViewCell
{
public:
    RankTableViewCell(const orvex::ui::Rect& frame, const std::string& reuseIdentifier);
    std::shared_ptr<orvex::ui::ImageView> headImageView, separator;
    std::shared_ptr<orvex::ui::Label> nameLabel, mTextLabel, appendLabel, numberLabel, pcLabel;
};

class RankViewController : public CatalogueListViewController
{
public:
    static constexpr double kRowHeight = 104;

    void LoadView() override;
    void ViewDidLoad() override;
    // A hook the screen keeps for later work; it does nothing.
    void updateSomeThing() {}
    double HeightForRowAtIndexPath(orvex::ui::TableView&, const orvex::ui::IndexPath&) override { return kRowHeight; }
    std::shared_ptr<orvex::ui::TableViewCell> CellForRowAtIndexPath(orvex::ui::TableView& table,
                                                                    const orvex::ui::IndexPath& path) override;
};
