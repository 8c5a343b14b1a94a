// The home-screen tile: dimmed while touched, the touch's begin kept from
// its superview and its end or cancellation passed on; its taps still work.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "NativeIOS/MUIView.h"
#include "Platform/Services/GestureRecognizer.h"
#include "Platform/Services/Touch.h"

namespace
{
using namespace orvex::ui;

// Keeps the phases that reach the superview in the order they came, so one comparison with a list
// shows both what was passed on and what was held back.
struct Parent : View
{
    using View::View;
    std::vector<std::string> heard;
    void TouchesBegan(const TouchSet&, const TouchEvent&) override { heard.push_back("began"); }
    void TouchesEnded(const TouchSet&, const TouchEvent&) override { heard.push_back("ended"); }
    void TouchesCancelled(const TouchSet&, const TouchEvent&) override { heard.push_back("cancelled"); }
};

TEST(MUIView, ATouchDimsTheTileUntilItEndsOrIsCancelled)
{
    auto parent = std::make_shared<Parent>(Rect{0, 0, 100, 100});
    auto tile = std::make_shared<MUIView>(Rect{0, 0, 50, 50});
    parent->AddSubview(tile);
    auto touch = std::make_shared<Touch>(tile, Point{10, 10}, 0);
    const TouchSet touches{touch};
    const TouchEvent event;
    int taps = 0;
    auto tap = std::make_shared<TapGestureRecognizer>([&](TapGestureRecognizer&) { ++taps; });
    tile->AddGestureRecognizer(tap);

    // The phases are called on the tile directly, so the alpha and the forwarding seen here come
    // from its own handlers and not from hit testing.
    tile->TouchesBegan(touches, event);
    EXPECT_DOUBLE_EQ(tile->GetAlpha(), 0.7);
    tile->TouchesEnded(touches, event);
    EXPECT_DOUBLE_EQ(tile->GetAlpha(), 1.0);
    tile->TouchesBegan(touches, event);
    tile->TouchesCancelled(touches, event);
    EXPECT_DOUBLE_EQ(tile->GetAlpha(), 1.0);
    // Two begins, one end and one cancellation were sent. A begin passed on would add an entry, so
    // the exact list of two proves that both stayed with the tile.
    EXPECT_EQ(parent->heard, (std::vector<std::string>{"ended", "cancelled"})) << "the begins are kept";
    EXPECT_TRUE(tap->Tap());
    EXPECT_EQ(taps, 1);
    // A plain view passes every phase on.
    auto plain = std::make_shared<View>(Rect{0, 0, 10, 10});
    parent->AddSubview(plain);
    plain->TouchesBegan(touches, event);
    // The list held no "began" until now, so finding it last can only come from the plain view.
    EXPECT_EQ(parent->heard.back(), "began");
}
}
