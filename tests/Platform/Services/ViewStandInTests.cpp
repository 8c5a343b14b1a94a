// The view stand-in's kinds the screens lean on: pictures by bundle name in
// PNG or JPEG (a damaged one refused by name), the table's placing and reuse of cells, views by tag, the
// navigation stack's pop and the layers' 3D transforms.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "Platform/RegularFiles.h"
#include "Platform/Services/AlertView.h"
#include "Platform/Services/Image.h"
#include "Platform/Services/ScrollView.h"
#include "Platform/Services/TableView.h"
#include "Platform/Services/Touch.h"
#include "Platform/Services/UiDriver.h"
#include "Platform/Services/UIKit.h"
#include "tests/support/AppBundleFixture.h"

namespace
{
using namespace orvex::ui;

TEST(ViewStandIn, PicturesAreFoundByNameInPngOrJpeg)
{
    orvex::test::AppBundleFixture bundle;
    bundle.AddPicture("flat.png", 3, 2, 10, 20, 30);
    bundle.AddPicture("photo.jpg", 16, 8, 200, 100, 50);
    ASSERT_TRUE(WriteFileAtomically(bundle.Folder() + "/broken.jpg", std::vector<uint8_t>{0xFF, 0xD8, 0xFF, 0}));
    const struct
    {
        const char* name;
        int width;  // 0: no picture
        const char* kept;
    } names[] = {
        {"flat.png", 3, "flat"}, {"flat", 3, "flat"},   {"photo.jpg", 16, "photo"}, {"photo", 16, "photo"},
        {"missing", 0, ""},      {"broken.jpg", 0, ""}, {"../flat.png", 0, ""},     {"", 0, ""},
    };
    for (const auto& row : names)
    {
        SCOPED_TRACE(row.name);
        std::shared_ptr<Image> picture = Image::Named(row.name);
        ASSERT_EQ(picture != nullptr, row.width != 0);
        if (picture == nullptr)
            continue;
        EXPECT_EQ(picture->GetWidth(), row.width);
        EXPECT_EQ(picture->GetName(), row.kept);
        EXPECT_EQ(picture->GetPixels().size(), size_t(picture->GetWidth()) * picture->GetHeight() * 4);
    }
    // The damaged picture is refused by name, on the guarded road; a name
    // not there (nor the PNG "photo" lacks before its JPEG) is no refusal.
    std::vector<std::string> refused;
    for (const std::string& refusal : orvex::platform::RefusedFiles())
        if (refusal.rfind(bundle.Folder() + "/", 0) == 0)
            refused.push_back(refusal.substr(bundle.Folder().size() + 1));
    EXPECT_EQ(refused, std::vector<std::string>{"broken.jpg: it does not decode as a PNG or JPEG picture"});
    const std::shared_ptr<Image> flat = Image::Named("flat"), photo = Image::Named("photo");
    const std::vector<uint8_t>& png = flat->GetPixels();
    EXPECT_EQ((std::vector<uint8_t>(png.begin(), png.begin() + 4)), (std::vector<uint8_t>{10, 20, 30, 255}));
    const std::vector<uint8_t>& jpeg = photo->GetPixels();
    EXPECT_NEAR(jpeg[0], 200, 3);
    EXPECT_NEAR(jpeg[1], 100, 3);
    EXPECT_NEAR(jpeg[2], 50, 3);
    EXPECT_EQ(jpeg[3], 255);
}

// Twenty rows of 50 points in a table 120 high: the rows that show have
// cells, the ones scrolled away go back to the queue and serve the next;
// rows of no or a broken height take no place and get no cell.
TEST(ViewStandIn, TheTablePlacesCellsForTheRowsThatShowAndReusesTheOthers)
{
    struct Rows : TableViewDataSource, TableViewDelegate
    {
        int made = 0;
        std::vector<int64_t> asked;
        int64_t NumberOfRowsInSection(TableView&, int64_t) override { return 20; }
        std::shared_ptr<TableViewCell> CellForRowAtIndexPath(TableView& table, const IndexPath& path) override
        {
            asked.push_back(path.row);
            std::shared_ptr<TableViewCell> cell = table.DequeueReusableCellWithIdentifier("row");
            if (cell == nullptr)
            {
                ++made;
                cell = std::make_shared<TableViewCell>(Rect{0, 0, 200, 50}, "row");
            }
            return cell;
        }
        double HeightForRowAtIndexPath(TableView&, const IndexPath& path) override
        {
            return path.row == 3 ? 0 : path.row == 4 ? NAN : 50;
        }
    } rows;
    auto table = std::make_shared<TableView>(Rect{0, 0, 200, 120});
    table->SetDataSource(&rows);
    table->SetTableDelegate(&rows);
    table->ReloadData();
    EXPECT_EQ(table->GetContentSize().height, 18 * 50);
    EXPECT_EQ(rows.asked, (std::vector<int64_t>{0, 1, 2}));
    EXPECT_EQ(table->CellForRowAtIndexPath(IndexPath{0, 2})->GetFrame().y, 100);
    EXPECT_EQ(table->CellForRowAtIndexPath(IndexPath{0, 2})->GetContentView()->GetSuperview(),
              table->CellForRowAtIndexPath(IndexPath{0, 2}));

    rows.asked.clear();
    table->SetContentOffset(Point{0, 400});
    EXPECT_EQ(rows.asked, (std::vector<int64_t>{10, 11, 12})) << "rows 3 and 4 take no place";
    EXPECT_EQ(rows.made, 3) << "the rows scrolled away gave their cells";
    EXPECT_EQ(table->CellForRowAtIndexPath(IndexPath{0, 0}), nullptr);
    EXPECT_EQ(table->RectForRowAtIndexPath(IndexPath{0, 10}).y, 400);
    EXPECT_EQ(table->RectForRowAtIndexPath(IndexPath{0, 4}).height, 0);
    EXPECT_EQ(table->RectForRowAtIndexPath(IndexPath{0, 99}).height, 0);
    EXPECT_EQ(table->GetSubviews().size(), 3u);

    table->SelectRowAtIndexPath(IndexPath{0, 10});
    EXPECT_TRUE(table->CellForRowAtIndexPath(IndexPath{0, 10})->IsSelected());
    table->DeselectRowAtIndexPath(IndexPath{0, 10}, true);
    EXPECT_FALSE(table->CellForRowAtIndexPath(IndexPath{0, 10})->IsSelected());
    table->SelectRowAtIndexPath(IndexPath{0, 99});
    ASSERT_EQ(table->GetDeselections().size(), 1u);
}

TEST(ViewStandIn, TagsThePopAndLayerTransforms)
{
    auto root = std::make_shared<View>();
    auto a = std::make_shared<View>();
    auto b = std::make_shared<View>();
    auto c = std::make_shared<View>();
    a->SetTag(7);
    b->SetTag(2);
    c->SetTag(2);
    a->AddSubview(b);
    root->AddSubview(a);
    root->AddSubview(c);
    EXPECT_EQ(root->ViewWithTag(2), b) << "depth first, in subview order";
    EXPECT_EQ(root->ViewWithTag(7), a);
    EXPECT_EQ(root->ViewWithTag(0), root);
    EXPECT_EQ(root->ViewWithTag(5), nullptr);

    auto first = std::make_shared<ViewController>();
    auto navigation = std::make_shared<NavigationController>(first);
    EXPECT_EQ(navigation->PopViewController(true), nullptr) << "the root stays";
    auto second = std::make_shared<ViewController>();
    navigation->PushViewController(second, true);
    EXPECT_EQ(first->GetNavigationController(), navigation);
    EXPECT_EQ(second->GetNavigationController(), navigation);
    EXPECT_EQ(navigation->PopViewController(true), second);
    EXPECT_EQ(second->GetNavigationController(), nullptr);
    EXPECT_EQ(second->GetView()->GetSuperview(), nullptr);
    EXPECT_EQ(navigation->GetTopViewController(), first);

    // A quarter turn about y takes x to -z (row vectors); then a move.
    const Transform3D t = Transform3D::Identity().Rotated(M_PI / 2, 0, 1, 0).Translated(0, 0, 10);
    const double x[4] = {1, 0, 0, 1};
    double out[4] = {0, 0, 0, 0};
    for (int j = 0; j < 4; ++j)
        for (int k = 0; k < 4; ++k)
            out[j] += x[k] * t.m[k][j];
    EXPECT_NEAR(out[0], 10, 1e-12);
    EXPECT_NEAR(out[2], -1, 1e-12);
    // The platform's named colours; a name it lacks is black.
    EXPECT_EQ(Color::Named("clear").alpha, 0);
    EXPECT_EQ(Color::Named("orange").green, 0.5);
    EXPECT_EQ(Color::Named("white").blue, 1);
    EXPECT_EQ(Color::Named("mauve").red + Color::Named("mauve").alpha, 1);
    const Transform3D none = Transform3D::Rotation(1, 0, 0, 0);
    EXPECT_EQ(none.m[0][0], 1);
    EXPECT_EQ(none.m[3][3], 1);
}

// The finger over a small tree: a tap reaches the top view under it (a
// recogniser, else the nearest button, down then up, else the touch
// handlers up the chain), through a scroll view's offset, never a hidden view or a subview
// outside its superview; a touch-down reaches a button's touch-down action;
// alerts are tapped by button title and tell their delegate.
TEST(ViewStandIn, TheFingerTapsWhatIsOnTopAndAnswersAlerts)
{
    struct Heard : View
    {
        using View::View;
        int ended = 0;
        void TouchesEnded(const TouchSet&, const TouchEvent&) override { ++ended; }
    };
    auto root = std::make_shared<View>(Rect{0, 0, 100, 100});
    auto scroll = std::make_shared<ScrollView>(Rect{0, 0, 100, 50});
    auto inside = std::make_shared<Heard>(Rect{100, 0, 50, 50});
    scroll->AddSubview(inside);
    scroll->SetContentOffset(Point{100, 0});
    root->AddSubview(scroll);
    auto button = std::make_shared<Button>(Button::kButtonTypeCustom);
    button->SetFrame(Rect{0, 60, 40, 40});
    int ups = 0, downs = 0;
    button->SetTouchUpInsideAction([&] { ++ups; });
    button->SetTouchDownAction([&] { ++downs; });
    auto label = std::make_shared<View>(Rect{5, 5, 10, 10});  // inside the button: the button takes the tap
    button->AddSubview(label);
    root->AddSubview(button);
    auto cover = std::make_shared<View>(Rect{0, 60, 40, 40});
    cover->SetHidden(true);
    root->AddSubview(cover);
    auto small = std::make_shared<View>(Rect{60, 60, 10, 10});
    auto past = std::make_shared<Heard>(Rect{20, 20, 10, 10});  // drawn outside its superview
    small->AddSubview(past);
    root->AddSubview(small);

    UiDriver finger(root);
    EXPECT_TRUE(finger.Tap(Point{10, 10}));
    EXPECT_EQ(inside->ended, 1) << "through the scroll view's offset";
    EXPECT_TRUE(finger.Tap(Point{10, 70}));
    EXPECT_EQ(ups, 1);
    EXPECT_EQ(downs, 1) << "a tap comes down on the button first";
    EXPECT_TRUE(finger.TouchDown(Point{30, 90}));
    EXPECT_EQ(ups, 1);
    EXPECT_EQ(downs, 2);
    EXPECT_EQ(finger.HitTest(Point{85, 85}), root) << "no subview past its superview's bounds";
    EXPECT_EQ(past->ended, 0);
    EXPECT_FALSE(finger.Tap(Point{150, 10}));

    struct Answers : AlertViewDelegate
    {
        std::vector<int> clicked;
        void AlertViewClickedButtonAtIndex(AlertView&, int index) override { clicked.push_back(index); }
    } answers;
    AlertView::ResetForTests();
    auto alert = std::make_shared<AlertView>("提示", "保存成功", &answers, "OK", std::vector<std::string>{"分享"});
    alert->Show();
    EXPECT_EQ(alert->GetNumberOfButtons(), 2);
    EXPECT_EQ(AlertView::Visible().size(), 1u);
    EXPECT_FALSE(finger.TapAlertButton("取消"));
    EXPECT_TRUE(finger.TapAlertButton("分享"));
    EXPECT_EQ(answers.clicked, (std::vector<int>{1}));
    EXPECT_TRUE(AlertView::Visible().empty());
    EXPECT_EQ(AlertView::EverShown().size(), 1u);
    EXPECT_FALSE(finger.TapAlertButton("OK")) << "dismissed";
    AlertView::ResetForTests();
}
}
