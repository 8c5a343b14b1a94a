// The help screen on a 375 x 667 view: the guide's six pages (the two ways
// with their buttons first, then the five pictures), the indicator that
// truncates the guide's offset, and the buttons opening their addresses
// while the screen stays on the navigation stack.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "NativeIOS/HelpViewController.h"
#include "Platform/Services/Label.h"

namespace
{
using namespace orvex::ui;

TEST(HelpViewController, TheGuideHasSixPagesAndItsButtonsOpenTheirAddresses)
{
    application::ResetForTests();
    auto help = std::make_shared<HelpViewController>();
    auto navigation = std::make_shared<NavigationController>(std::make_shared<ViewController>());
    navigation->PushViewController(help, true);
    // The view as the platform loads it: the screen's size, then ViewDidLoad.
    help->SetView(std::make_shared<View>(Rect{0, 0, 375, 667}));
    help->ViewDidLoad();
    EXPECT_EQ(help->GetTitle(), "操作指南");

    const std::shared_ptr<ScrollView>& guide = help->guide();
    ASSERT_NE(guide, nullptr);
    EXPECT_EQ(guide->GetFrame().height, 607);
    EXPECT_EQ(guide->GetContentSize().width, 375 * 6);
    EXPECT_TRUE(guide->IsPagingEnabled());
    EXPECT_FALSE(guide->DelaysContentTouches());
    const std::vector<std::shared_ptr<View>>& pages = guide->GetSubviews();
    ASSERT_EQ(pages.size(), 6u);
    // The first page: no picture; two texts, each with its button under it.
    EXPECT_EQ(dynamic_cast<ImageView*>(pages[0].get()), nullptr);
    EXPECT_EQ(pages[0]->GetFrame().y, 40);
    EXPECT_EQ(pages[0]->GetFrame().height, 567);
    const std::vector<std::shared_ptr<View>>& ways = pages[0]->GetSubviews();
    ASSERT_EQ(ways.size(), 4u);
    auto* first = dynamic_cast<Label*>(ways[0].get());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->GetText().rfind("1、识别玩具", 0), 0u);
    EXPECT_EQ(first->GetFontName(), "Arial-BoldMT");
    EXPECT_EQ(first->GetNumberOfLines(), 0);
    auto* buy = dynamic_cast<Button*>(ways[1].get());
    auto* download = dynamic_cast<Button*>(ways[3].get());
    ASSERT_NE(buy, nullptr);
    ASSERT_NE(download, nullptr);
    EXPECT_EQ(buy->GetTitle(), "去购买玩具");
    EXPECT_EQ(download->GetTitle(), "下载识别图");
    EXPECT_EQ(download->GetFrame().y, 270);
    EXPECT_EQ(buy->GetFrame().width, 295);
    EXPECT_EQ(buy->GetLayer().cornerRadius, 2);
    EXPECT_TRUE(buy->GetLayer().masksToBounds);
    EXPECT_EQ(buy->GetTitleColor(Button::kControlStateHighlighted).blue, 1);
    ASSERT_NE(buy->GetBackgroundPicture(Button::kControlStateNormal), nullptr);
    EXPECT_EQ(buy->GetBackgroundPicture(Button::kControlStateNormal)->GetPixels()[1], 214);
    EXPECT_EQ(buy->GetBackgroundPicture(Button::kControlStateHighlighted)->GetPixels()[0], 162);
    // Pages 1 to 5: the pictures, fitted; only the last takes touches.
    for (size_t k = 1; k < 6; ++k)
    {
        SCOPED_TRACE(k);
        ASSERT_NE(dynamic_cast<ImageView*>(pages[k].get()), nullptr);
        EXPECT_EQ(pages[k]->GetFrame().x, 375.0 * double(k) + 10);
        EXPECT_EQ(pages[k]->GetContentMode(), 1);
        EXPECT_EQ(pages[k]->IsUserInteractionEnabled(), k == 5);
    }
    EXPECT_EQ(help->pageControl()->GetNumberOfPages(), 6);
    EXPECT_EQ(help->pageControl()->GetFrame().y, 627);

    const struct
    {
        double offset;
        int page;
    } scrolled[] = {{187.5, 0}, {400, 1}, {375 * 5, 5}, {-200, 0}};
    for (const auto& row : scrolled)
    {
        guide->SetContentOffset(Point{row.offset, 0});
        EXPECT_EQ(help->pageControl()->GetCurrentPage(), row.page) << row.offset;
    }

    buy->SendTouchUpInside();
    download->SendTouchUpInside();
    EXPECT_EQ(application::OpenedURLs(),
              (std::vector<std::string>{HelpViewController::ToyStoreAddress(), HelpViewController::ImageTargetsAddress()}));
    EXPECT_EQ(HelpViewController::ImageTargetsAddress().find("/ar/Glimmo/Glimmo.html"),
              HelpViewController::ImageTargetsAddress().size() - 22);
    EXPECT_EQ(navigation->GetTopViewController(), help) << "the screen stays";
    application::ResetForTests();
}
}
