/*
 * Fills the rows of two table screens from a list of items and opens the details of the item whose
 * row is tapped. SetUpPage makes the table and gives it the controller as data source and
 * delegate; from then on the table asks the controller for the row count, the row heights and the
 * cells. A cell comes from ReusedCell and gets its texts and picture from the item VideoAt finds.
 * m_Videos answers all of these questions, and setVideos reloads nothing itself, so the list
 * belongs in place before the screen loads and calls ReloadData.
 */
#include "NativeIOS/ListViewControllers.h"

#include <cstdio>

#include "NativeIOS/DetailsViewController.h"
#include "NativeIOS/ScreenLooks.h"
#include "Platform/Services/TextInput.h"

using namespace orvex::ui;
using screen_looks::Grey;

const char* const kListCellIdentifier = "SimpleIdentify";

namespace
{
// The card is the width plus 130 high, so 15 points of grey stay below it: at width 320 the row is
// 465 and the card 450.
constexpr double kRecommendCardMargin = 145;  // the row's height beyond the width

std::shared_ptr<Label> MakeLabel(const Rect& frame, const char* font, double size, const Color& color,
                                 int alignment = Label::kTextAlignmentLeft)
{
    auto label = std::make_shared<Label>(frame);
    label->SetFont(font, size);
    label->SetTextColor(color);
    label->SetTextAlignment(alignment);
    return label;
}

// A null string reads as empty, so a reused cell does not keep the text of its former row. The
// result refers to the item's own string or to the static one, so it is good only while that
// string lives.
const std::string& Text(const Video::String& value)
{
    static const std::string none;
    return value ? *value : none;
}

// Null when the item names no picture; the cells pass that on too, so the image is set anew for
// each item shown.
std::shared_ptr<Image> Picture(const Video::String& name)
{
    return name ? Image::Named(*name) : nullptr;
}
}

// ---- both lists

int64_t CatalogueListViewController::NumberOfRowsInSection(TableView&, int64_t)
{
    // A list that was never set counts as an empty one.
    return m_Videos != nullptr ? int64_t(m_Videos->size()) : 0;
}

VideoRef CatalogueListViewController::VideoAt(const IndexPath& path) const
{
    // The sign is tested before the cast to size_t, which would turn a negative row into a huge
    // index. The section is ignored, as the tables have just one.
    if (m_Videos == nullptr || path.row < 0 || path.row >= int64_t(m_Videos->size()))
        return nullptr;
    return (*m_Videos)[size_t(path.row)];
}

void CatalogueListViewController::DidSelectRowAtIndexPath(TableView& table, const IndexPath& path)
{
    // Deselected first, so the row is no longer highlighted when the user comes back from the
    // details.
    table.DeselectRowAtIndexPath(path, true);
    auto details = std::make_shared<DetailsViewController>();
    details->setVideo(VideoAt(path));
    if (std::shared_ptr<NavigationController> navigation = GetNavigationController())
        navigation->PushViewController(details, true);
}

// Needs the view to exist already. The table is only stored in m_TableView, not added to the view,
// so each screen can still adjust it and must add it itself.
void CatalogueListViewController::SetUpPage(const char* title, const Rect& tableFrame)
{
    const std::shared_ptr<View> view = GetView();
    view->SetBackgroundColor(Grey(240));
    SetTitle(title);
    // A navigation bar takes the back button's title from the page below, so the blank title shows
    // on the pages pushed over this one.
    GetNavigationItem().backBarButtonItem = std::make_shared<BarButtonItem>("", BarButtonItem::kStylePlain);
    m_TableView = std::make_shared<TableView>(tableFrame);
    m_TableView->SetDataSource(this);
    m_TableView->SetTableDelegate(this);
    m_TableView->SetSeparatorStyle(TableView::kSeparatorStyleNone);
}

// ---- the recommendation list

RecommendTableViewCell::RecommendTableViewCell(const Rect& frame, const std::string& reuseIdentifier)
    : TableViewCell(frame, reuseIdentifier)
{
    const double Wc = frame.width;
    GetContentView()->SetFrame(Rect{0, 0, Wc, Wc + kRecommendCardMargin});
    auto card = std::make_shared<View>(Rect{10, 0, Wc - 20, Wc + 130});
    screen_looks::MakeCard(*card);

    categoryLabel = MakeLabel(Rect{10, 5, Wc - 10, 30}, kBoldSystemFontName, 16, Color::FromBytes(235, 99, 33));
    imgBV = std::make_shared<ImageView>(Rect{0, 35, Wc - 20, Wc - 20});
    nameLabel = MakeLabel(Rect{10, Wc + 25, Wc - 40, 20}, "Arial-BoldItalicMT", 17, Color{0, 0, 0, 1});
    // Right-aligned on the name's line: name and brand share it.
    groupLabel = MakeLabel(Rect{10, Wc + 25, Wc - 40, 20}, "Arial-italicMT", 15, Grey(80), Label::kTextAlignmentRight);
    contentLabel = MakeLabel(Rect{10, Wc + 50, Wc - 40, 65}, kSystemFontName, 16, Grey(40));
    // Zero lifts the limit on the number of lines; the label's height of 65 is then what bounds
    // the text.
    contentLabel->SetNumberOfLines(0);
    contentLabel->SetLineBreakMode(Label::kLineBreakByCharWrapping);
    for (const std::shared_ptr<View>& part :
         std::initializer_list<std::shared_ptr<View>>{categoryLabel, imgBV, nameLabel, groupLabel, contentLabel})
        card->AddSubview(part);
    GetContentView()->AddSubview(card);
    GetContentView()->SetBackgroundColor(Grey(240));
}

void RecommendViewController::ViewDidLoad()
{
    CatalogueListViewController::ViewDidLoad();
    const Rect bounds = GetView()->GetBounds();
    SetUpPage("玩具推荐", Rect{0, 10, bounds.width, bounds.height - 10});
    // The table follows later size changes of the view, and the row height is worked out from the
    // view's current width.
    m_TableView->SetAutoresizingMask(kAutoresizingFlexibleWidth | kAutoresizingFlexibleHeight);
    m_TableView->SetBackgroundColor(Grey(240));
    GetView()->AddSubview(m_TableView);
    m_TableView->ReloadData();
}

// Must stay equal to the content view height set in the cell's constructor, or the cards would
// overlap or drift apart.
double RecommendViewController::HeightForRowAtIndexPath(TableView&, const IndexPath&)
{
    return GetView()->GetBounds().width + kRecommendCardMargin;
}

std::shared_ptr<TableViewCell> RecommendViewController::CellForRowAtIndexPath(TableView& table, const IndexPath& path)
{
    std::shared_ptr<RecommendTableViewCell> cell = ReusedCell<RecommendTableViewCell>(table);
    const VideoRef video = VideoAt(path);
    // The table still gets a cell, not null, when the row has no item.
    if (video == nullptr)
        return cell;
    cell->categoryLabel->SetText(Text(video->category()));
    cell->imgBV->SetImage(Picture(video->BImgPath()));
    cell->nameLabel->SetText(Text(video->title()));
    cell->contentLabel->SetText(Text(video->content()));
    cell->groupLabel->SetText(Text(video->group()));
    return cell;
}

// ---- the ranking list

RankTableViewCell::RankTableViewCell(const Rect& frame, const std::string& reuseIdentifier)
    : TableViewCell(frame, reuseIdentifier)
{
    const double Wc = frame.width;
    GetContentView()->SetFrame(Rect{0, 0, Wc, RankViewController::kRowHeight});
    headImageView = std::make_shared<ImageView>(Rect{10, 12, 60, 80});
    headImageView->GetLayer().cornerRadius = 2;
    // Without the clipping the picture would be drawn over the rounded corners.
    headImageView->GetLayer().masksToBounds = true;
    nameLabel = MakeLabel(Rect{80, 20, Wc - 80, 16}, kSystemFontName, 16, Color{0, 0, 0, 1});
    numberLabel = MakeLabel(Rect{Wc - 80, 18, 60, 14}, kItalicSystemFontName, 15, Color::FromBytes(235, 99, 33),
                            Label::kTextAlignmentRight);
    mTextLabel = MakeLabel(Rect{80, 46, Wc - 100, 13}, kSystemFontName, 13, Grey(60));
    appendLabel = MakeLabel(Rect{80, 68, 200, 12}, kSystemFontName, 12, Grey(120));
    pcLabel = MakeLabel(Rect{Wc - 120, 70, 100, 10}, kSystemFontName, 10, Grey(80), Label::kTextAlignmentRight);
    // The row's bottom rule, as the table draws none.
    separator = std::make_shared<ImageView>(Rect{10, 103.5, Wc - 20, 0.5});
    separator->SetBackgroundColor(Grey(210));
    for (const std::shared_ptr<View>& part : std::initializer_list<std::shared_ptr<View>>{
             headImageView, nameLabel, numberLabel, mTextLabel, appendLabel, pcLabel, separator})
        GetContentView()->AddSubview(part);
}

void RankViewController::LoadView()
{
    // The base class goes first, as SetUpPage and the frame below need the view.
    ViewController::LoadView();
    SetUpPage("排行榜", GetView()->GetBounds());
    GetView()->AddSubview(m_TableView);
}

void RankViewController::ViewDidLoad()
{
    CatalogueListViewController::ViewDidLoad();
    // Runs before the reload, so whatever the hook changes in the list would show at once.
    updateSomeThing();
    m_TableView->ReloadData();
}

std::shared_ptr<TableViewCell> RankViewController::CellForRowAtIndexPath(TableView& table, const IndexPath& path)
{
    std::shared_ptr<RankTableViewCell> cell = ReusedCell<RankTableViewCell>(table);
    const VideoRef video = VideoAt(path);
    if (video == nullptr)
        return cell;
    cell->headImageView->SetImage(Picture(video->imgPath()));
    cell->nameLabel->SetText(Text(video->title()));
    cell->mTextLabel->SetText(Text(video->text()));
    cell->appendLabel->SetText(Text(video->group()));
    // Large enough for any int: "Top", at most 11 characters and the terminator take 15 bytes.
    // Rank 3 gives "Top3".
    char number[32];
    std::snprintf(number, sizeof number, "Top%d", video->rank());
    cell->numberLabel->SetText(number);
    char counts[64];
    std::snprintf(counts, sizeof counts, " %d    赞 %d", video->commentCount(), video->praiseCount());
    // With 12 comments and 5 praises the label reads "评论 12    赞 5".
    cell->pcLabel->SetText(std::string("评论") + counts);
    return cell;
}
