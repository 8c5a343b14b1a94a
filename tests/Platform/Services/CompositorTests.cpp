// The compositor on small trees whose pixels are worked out by hand: fills
// at the screen scale, rounded clipping, alpha down the tree, hidden views,
// borders, a scroll view's offset, pictures in their content modes, a
// layer's 3D turn, label text inside its frame, and the tree dump.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Services/Compositor.h"
#include "Platform/Services/Image.h"
#include "Platform/Services/ImageContext.h"
#include "Platform/Services/Label.h"
#include "Platform/Services/ScrollView.h"

namespace
{
using namespace orvex::ui;

struct Pixel
{
    int r, g, b, a;
    bool operator==(const Pixel& o) const { return r == o.r && g == o.g && b == o.b && a == o.a; }
};
void PrintTo(const Pixel& p, std::ostream* os)
{
    *os << "(" << p.r << ", " << p.g << ", " << p.b << ", " << p.a << ")";
}

Pixel At(const Canvas& canvas, int x, int y)
{
    const uint8_t* p = &canvas.rgba[(size_t(y) * size_t(canvas.width) + size_t(x)) * 4];
    return Pixel{p[0], p[1], p[2], p[3]};
}

std::shared_ptr<View> Box(const Rect& frame, const Color& colour)
{
    auto view = std::make_shared<View>(frame);
    view->SetBackgroundColor(colour);
    return view;
}

const Color kRed{1, 0, 0, 1}, kBlue{0, 0, 1, 1};
const Pixel kWhite{255, 255, 255, 255}, kRedPixel{255, 0, 0, 255}, kBluePixel{0, 0, 255, 255};

// Halves of a 2 x 1 picture: red left, blue right.
std::shared_ptr<Image> RedBlue(int width, int height)
{
    auto image = std::make_shared<Image>();
    image->SetSize(width, height);
    uint8_t* p = image->MutablePixels();
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x, p += 4)
        {
            p[0] = x < width / 2 ? 255 : 0;
            p[2] = x < width / 2 ? 0 : 255;
            p[3] = 255;
        }
    return image;
}

TEST(Compositor, FillsClipsAlphaBordersAndOffsetsAtTheScreenScale)
{
    auto root = Box(Rect{0, 0, 40, 30}, Color{1, 1, 1, 1});
    root->AddSubview(Box(Rect{2, 3, 10, 5}, kRed));
    // Rounded and clipping: its child fills it, but not its corners.
    auto rounded = Box(Rect{20, 0, 20, 20}, kBlue);
    rounded->GetLayer().cornerRadius = 8;
    rounded->GetLayer().masksToBounds = true;
    rounded->AddSubview(Box(Rect{-10, -10, 60, 60}, kRed));
    root->AddSubview(rounded);
    auto faint = Box(Rect{0, 20, 10, 10}, Color{0, 0, 0, 1});
    faint->SetAlpha(0.5);
    root->AddSubview(faint);
    auto hidden = Box(Rect{0, 0, 40, 30}, Color{0, 1, 0, 1});
    hidden->SetHidden(true);
    root->AddSubview(hidden);
    auto bordered = Box(Rect{10, 20, 10, 10}, Color{1, 1, 1, 1});
    bordered->GetLayer().borderWidth = 1;
    bordered->GetLayer().borderColor = kBlue;
    root->AddSubview(bordered);
    // A scroll view 10 across at offset 5: its child at 5 shows at its left edge.
    auto scroll = std::make_shared<ScrollView>(Rect{0, 10, 10, 10});
    scroll->SetClipsToBounds(true);
    scroll->AddSubview(Box(Rect{5, 0, 2, 10}, kRed));
    scroll->SetContentOffset(Point{5, 0});
    root->AddSubview(scroll);

    const Canvas canvas = Composite(*root, 2);
    ASSERT_EQ(canvas.width, 80);
    ASSERT_EQ(canvas.height, 60);
    const struct
    {
        int x, y;
        Pixel expected;
    } pixels[] = {
        {4, 6, kRedPixel},    {23, 15, kRedPixel},   {3, 5, kWhite},          // the red box at twice its points
        {60, 20, kRedPixel},  {41, 1, kWhite},        {78, 38, kWhite},       // clipped child, rounded corners
        {5, 50, {128, 128, 128, 255}},                                         // half black over white
        {21, 41, kBluePixel}, {30, 50, kWhite},                                // the border, the inside
        {1, 25, kRedPixel},   {3, 25, kRedPixel},     {5, 25, kWhite},        // scrolled to the left edge
    };
    for (const auto& row : pixels)
        EXPECT_EQ(At(canvas, row.x, row.y), row.expected) << row.x << ", " << row.y;
}

TEST(Compositor, PicturesTakeTheirContentModesAndLayersTurn)
{
    auto root = Box(Rect{0, 0, 40, 20}, Color{1, 1, 1, 1});
    // A 2 x 1 picture in 20 x 20 views: aspect fit leaves bands above and
    // below; aspect fill overflows unless the view clips.
    auto fit = std::make_shared<ImageView>(Rect{0, 0, 20, 20});
    fit->SetImage(RedBlue(2, 1));
    fit->SetContentMode(1);
    auto fill = std::make_shared<ImageView>(Rect{20, 0, 20, 20});
    fill->SetImage(RedBlue(2, 1));
    fill->SetContentMode(2);
    fill->SetClipsToBounds(true);
    root->AddSubview(fit);
    root->AddSubview(fill);
    const Canvas canvas = Composite(*root, 1);
    EXPECT_EQ(At(canvas, 2, 10), kRedPixel);
    EXPECT_EQ(At(canvas, 18, 10), kBluePixel);
    EXPECT_EQ(At(canvas, 10, 2), kWhite) << "the band above the fitted picture";
    EXPECT_EQ(At(canvas, 30, 1).a, 255);
    EXPECT_NE(At(canvas, 30, 1), kWhite) << "the filled picture reaches the top";
    EXPECT_GT(At(canvas, 21, 10).r, 200) << "the filled picture shows its middle half";
    EXPECT_GT(At(canvas, 38, 10).b, 200);

    // Turned 60 degrees about the vertical axis (no perspective), a 20-wide
    // view shows 10 wide about its centre.
    auto turned = Box(Rect{0, 0, 40, 20}, Color{1, 1, 1, 1});
    auto card = Box(Rect{10, 0, 20, 20}, kRed);
    card->GetLayer().transform = Transform3D::Rotation(M_PI / 3, 0, 1, 0);
    turned->AddSubview(card);
    const Canvas projected = Composite(*turned, 1);
    EXPECT_EQ(At(projected, 16, 10), kRedPixel);
    EXPECT_EQ(At(projected, 23, 10), kRedPixel);
    EXPECT_EQ(At(projected, 13, 10), kWhite);
    EXPECT_EQ(At(projected, 26, 10), kWhite);
}

TEST(Compositor, TextDrawsInsideItsLabelAndTheTreeDumps)
{
    auto root = Box(Rect{0, 0, 100, 40}, Color{1, 1, 1, 1});
    auto label = std::make_shared<Label>(Rect{10, 10, 60, 20});
    label->SetText("Top1");
    label->SetFont(kBoldSystemFontName, 16);
    label->SetTextColor(Color{0, 0, 0, 1});
    label->SetTag(5);
    root->AddSubview(label);
    const Canvas canvas = Composite(*root, 2);
    int inside = 0, outside = 0;
    for (int y = 0; y < canvas.height; ++y)
        for (int x = 0; x < canvas.width; ++x)
            if (At(canvas, x, y).r < 128)
                (x >= 20 && x < 140 && y >= 20 && y < 60 ? inside : outside)++;
    EXPECT_GT(inside, 100) << "the glyphs' dark pixels";
    EXPECT_EQ(outside, 0);

    // Right-aligned, the text moves to the frame's right end.
    const auto darkColumns = [](const Canvas& drawn) {
        int first = drawn.width, last = -1;
        for (int y = 0; y < drawn.height; ++y)
            for (int x = 0; x < drawn.width; ++x)
                if (At(drawn, x, y).r < 128)
                {
                    first = std::min(first, x);
                    last = std::max(last, x);
                }
        return std::make_pair(first, last);
    };
    const auto left = darkColumns(canvas);
    label->SetTextAlignment(Label::kTextAlignmentRight);
    const auto right = darkColumns(Composite(*root, 2));
    EXPECT_LT(left.first, 26);
    EXPECT_GT(right.second, 132);
    EXPECT_LT(right.second, 140);
    EXPECT_NEAR(right.first - left.first, right.second - left.second, 2) << "the same run of glyphs, moved";

    auto faint = std::make_shared<View>(Rect{1, 2, 3, 4});
    faint->SetAlpha(0.5);
    label->AddSubview(faint);
    EXPECT_EQ(DumpViewTree(*root), "View (0, 0, 100, 40)\n"
                                   "  Label (10, 10, 60, 20) tag 5 \"Top1\"\n"
                                   "    View (1, 2, 3, 4) alpha 0.5\n");
    EXPECT_TRUE(Composite(*Box(Rect{0, 0, 0, 10}, kRed), 2).rgba.empty()) << "no pixels, no canvas";
}

// Image contexts at a scale take a view's hierarchy scaled into a rectangle;
// crops stay inside the picture; ARGB memory takes a picture at its bottom
// left, premultiplied over what is there.
// A view whose layer shows a picture (the engine view's frame).
class LayerPictureView : public View
{
public:
    using View::View;
    std::shared_ptr<const Image> GetLayerContents() const override { return picture; }
    std::shared_ptr<const Image> picture;
};

// A context drawn from nothing but an opaque layer picture that covers it
// pixel for pixel takes that picture as it is; anything more is drawn.
TEST(Compositor, AnImageContextTakesAWholeOpaqueLayerPictureAsItIs)
{
    auto frame = std::make_shared<Image>();
    frame->SetSize(20, 10);
    for (size_t i = 0; i < frame->GetPixels().size(); i += 4)
        frame->MutablePixels()[i] = 200, frame->MutablePixels()[i + 3] = 255;
    auto view = std::make_shared<LayerPictureView>(Rect{0, 0, 10, 5});
    view->picture = frame;
    ImageContext whole(Size{10, 5}, false, 2);
    ASSERT_TRUE(whole.DrawViewHierarchy(*view, Rect{0, 0, 10, 5}));
    EXPECT_EQ(whole.TakeImage(), frame) << "no copy";

    // With a subview shown, or a picture not opaque, the view is drawn: the same pixels where the picture shows.
    view->AddSubview(Box(Rect{0, 0, 5, 5}, kBlue));
    ImageContext drawn(Size{10, 5}, false, 2);
    ASSERT_TRUE(drawn.DrawViewHierarchy(*view, Rect{0, 0, 10, 5}));
    std::shared_ptr<const Image> picture = drawn.TakeImage();
    ASSERT_NE(picture, frame);
    EXPECT_EQ(picture->GetPixels()[(5 * 20 + 15) * 4], 200);
    EXPECT_EQ(picture->GetPixels()[(5 * 20 + 2) * 4 + 2], kBluePixel.b);
    view->GetSubviews()[0]->SetHidden(true);
    frame->MutablePixels()[3] = 128;
    ImageContext translucent(Size{10, 5}, false, 2);
    ASSERT_TRUE(translucent.DrawViewHierarchy(*view, Rect{0, 0, 10, 5}));
    EXPECT_NE(translucent.TakeImage(), frame);
}

// The opacity test reads a large picture in blocks with a tail after them:
// one translucent pixel anywhere, in any lane of a block or in the tail, gets
// the view drawn.
TEST(Compositor, OneTranslucentPixelAnywhereInALargePictureGetsItDrawn)
{
    constexpr int kWidth = 100, kHeight = 11;  // 4,400 bytes: whole blocks, then a tail
    auto view = std::make_shared<LayerPictureView>(Rect{0, 0, kWidth, kHeight});
    const auto taken = [&](int translucentPixel) {
        auto frame = std::make_shared<Image>();
        frame->SetSize(kWidth, kHeight);
        for (size_t i = 3; i < frame->GetPixels().size(); i += 4)
            frame->MutablePixels()[i] = 255;
        if (translucentPixel >= 0)
            frame->MutablePixels()[size_t(translucentPixel) * 4 + 3] = 254;
        view->picture = frame;
        ImageContext context(Size{kWidth, kHeight}, false, 1);
        return context.DrawViewHierarchy(*view, Rect{0, 0, kWidth, kHeight}) && context.TakeImage() == frame;
    };
    EXPECT_TRUE(taken(-1)) << "opaque everywhere";
    for (int pixel : {0, 5, 9, 13, 255, 256, 700, 1023, 1024, kWidth * kHeight - 1})
        EXPECT_FALSE(taken(pixel)) << "pixel " << pixel;
}

TEST(Compositor, ImageContextsCropsAndArgbMemory)
{
    auto red = Box(Rect{0, 0, 10, 5}, kRed);
    ImageContext context(Size{10, 5}, true, 2);
    ASSERT_TRUE(context.DrawViewHierarchy(*red, Rect{0, 0, 10, 5}));
    ASSERT_TRUE(context.DrawViewHierarchy(*Box(Rect{0, 0, 10, 10}, kBlue), Rect{5, 0, 5, 5}));
    std::shared_ptr<Image> picture = context.GetImage();
    ASSERT_NE(picture, nullptr);
    ASSERT_EQ(picture->GetWidth(), 20);
    ASSERT_EQ(picture->GetHeight(), 10);
    const auto pixel = [](const Image& image, int x, int y) {
        const uint8_t* p = &image.GetPixels()[(size_t(y) * size_t(image.GetWidth()) + size_t(x)) * 4];
        return Pixel{p[0], p[1], p[2], p[3]};
    };
    EXPECT_EQ(pixel(*picture, 2, 5), kRedPixel);
    EXPECT_EQ(pixel(*picture, 15, 5), kBluePixel) << "the second view scaled into the right half";
    EXPECT_FALSE(ImageContext(Size{0, 5}, false, 2).DrawViewHierarchy(*red, Rect{0, 0, 1, 1}));

    std::shared_ptr<Image> corner = CropImage(*picture, Rect{15, 5, 10, 10});
    ASSERT_NE(corner, nullptr);
    EXPECT_EQ(corner->GetWidth(), 5) << "limited to the picture";
    EXPECT_EQ(corner->GetHeight(), 5);
    EXPECT_EQ(pixel(*corner, 0, 0), kBluePixel);
    EXPECT_EQ(CropImage(*picture, Rect{30, 0, 5, 5}), nullptr);

    // 8 x 6 ARGB memory, a 2 x 2 half-transparent red picture at (0, 0):
    // the bottom-left pixels, premultiplied over opaque blue.
    std::vector<uint8_t> argb(8 * 6 * 4);
    for (size_t i = 0; i < argb.size(); i += 4)
    {
        argb[i] = 255;
        argb[i + 3] = 255;
    }
    Image half;
    half.SetSize(2, 2);
    for (size_t i = 0; i < 16; i += 4)
    {
        half.MutablePixels()[i] = 255;
        half.MutablePixels()[i + 3] = 128;
    }
    ASSERT_TRUE(DrawImageIntoARGB(argb.data(), 8, 6, 32, half, Rect{0, 0, 2, 2}));
    const uint8_t* bottomLeft = &argb[(5 * 8 + 1) * 4];
    EXPECT_EQ(bottomLeft[0], 255);
    EXPECT_EQ(bottomLeft[1], 128);
    EXPECT_EQ(bottomLeft[3], 127);
    EXPECT_EQ(argb[(3 * 8 + 0) * 4 + 1], 0) << "above the picture: untouched";
    EXPECT_FALSE(DrawImageIntoARGB(argb.data(), 8, 6, 16, half, Rect{0, 0, 2, 2})) << "rows too short";
}
}
