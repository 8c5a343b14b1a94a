// A style's look: the state it draws in, chosen by which states have a
// background, and where image and text go inside the content rectangle.
#include <gtest/gtest.h>

#include <vector>

#include "Runtime/IMGUI/GUIStyle.h"
#include "Runtime/Textures/Texture2D.h"

namespace
{
const bool g_Registered = (RegisterTextureClasses(), true);

class GUIStyleLook : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(g_Registered);
        background = static_cast<Texture2D*>(Object::Produce(Texture2D::kClassID, 0, kMemBaseObject, kCreateDefault));
        ASSERT_NE(nullptr, background);
    }
    void TearDown() override { DestroySingleObject(background); }
    // A style with a background in exactly the states of the mask.
    GUIStyle WithBackgrounds(uint32_t mask) const
    {
        GUIStyle style;
        for (int state = 0; state < GUIStyle::kStateCount; ++state)
            if ((mask & (1u << state)) != 0)
                style.m_States[state].m_Background = PPtr<Texture>(background);
        return style;
    }
    Texture2D* background = nullptr;
};

constexpr uint32_t Bit(int state)
{
    return 1u << state;
}

TEST_F(GUIStyleLook, TheStateFallsBackByBackground)
{
    struct Case
    {
        uint32_t backgrounds;
        bool hover, active, on, keyboard, enabled;
        int chosen;
    };
    const uint32_t kNormal = Bit(GUIStyle::kNormal), kHover = Bit(GUIStyle::kHover);
    const Case cases[] = {
        {kNormal, true, false, false, false, true, GUIStyle::kNormal},
        {kNormal | kHover, true, false, false, false, true, GUIStyle::kHover},
        {kNormal | kHover | Bit(GUIStyle::kActive), true, true, false, false, true, GUIStyle::kActive},
        {kNormal | kHover | Bit(GUIStyle::kActive), false, true, false, false, true, GUIStyle::kNormal},
        {kNormal | kHover, false, false, false, true, true, GUIStyle::kHover},
        {kNormal | kHover | Bit(GUIStyle::kFocused), true, false, false, true, true, GUIStyle::kFocused},
        {kNormal | kHover | Bit(GUIStyle::kActive), true, true, false, false, false, GUIStyle::kNormal},
        {kNormal | Bit(GUIStyle::kOnNormal) | Bit(GUIStyle::kOnHover), true, false, true, false, true,
         GUIStyle::kOnHover},
        {kNormal | Bit(GUIStyle::kOnNormal) | Bit(GUIStyle::kOnHover), true, false, true, false, false,
         GUIStyle::kOnNormal},
        {kNormal | kHover, true, false, true, false, true, GUIStyle::kNormal},
        {0, true, true, true, true, true, GUIStyle::kNormal},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.chosen, WithBackgrounds(c.backgrounds).ChooseState(c.hover, c.active, c.on, c.keyboard, c.enabled))
            << "backgrounds " << c.backgrounds << " hover " << c.hover << " active " << c.active << " on " << c.on
            << " keyboard " << c.keyboard << " enabled " << c.enabled;
}

TEST(GUIStyleLayout, ImageAndTextInTheContentRectangle)
{
    struct Case
    {
        int imagePosition;
        int alignment;
        Vector2f offset;
        Vector2f image, text;
        Rectf expectedImage, expectedText;
    };
    const Rectf content(10, 20, 100, 40);
    const Case cases[] = {
        // Image left: a one-pixel gap, both centred on the content height
        // without rounding.
        {0, 0, {0, 0}, {16, 16}, {30, 11}, Rectf(10, 20, 16, 16), Rectf(27, 22.5f, 30, 11)},
        // Middle left and lower right, text only: the bottom on the edge.
        {3, 3, {0, 0}, {16, 16}, {30, 10}, Rectf(0, 0, 0, 0), Rectf(10, 35, 30, 10)},
        {3, 8, {0, 0}, {0, 0}, {30, 10}, Rectf(0, 0, 0, 0), Rectf(80, 50, 30, 10)},
        // The content offset moves both; a negative alignment anchors at
        // the upper left.
        {3, -1, {2, 3}, {0, 0}, {30, 10}, Rectf(0, 0, 0, 0), Rectf(12, 23, 30, 10)},
        // Image only, too large: scaled by the tighter side, centred.
        {2, 0, {0, 0}, {200, 100}, {30, 10}, Rectf(10, 20, 80, 40), Rectf(0, 0, 0, 0)},
        // Image above, centred over the text.
        {1, 0, {0, 0}, {10, 10}, {30, 10}, Rectf(20, 20, 10, 10), Rectf(10, 30, 30, 10)},
        // Not a position: nothing.
        {7, 0, {0, 0}, {10, 10}, {30, 10}, Rectf(0, 0, 0, 0), Rectf(0, 0, 0, 0)},
    };
    for (const Case& c : cases)
    {
        GUIStyle style;
        style.m_ImagePosition = c.imagePosition;
        style.m_Alignment = c.alignment;
        style.m_ContentOffset = c.offset;
        const GUIStyle::ContentLayout layout = style.LayoutContent(content, c.image, c.text);
        EXPECT_TRUE(layout.image == c.expectedImage)
            << "position " << c.imagePosition << " alignment " << c.alignment << ": image " << layout.image.x << ", "
            << layout.image.y << ", " << layout.image.width << ", " << layout.image.height;
        EXPECT_TRUE(layout.text == c.expectedText)
            << "position " << c.imagePosition << " alignment " << c.alignment << ": text " << layout.text.x << ", "
            << layout.text.y << ", " << layout.text.width << ", " << layout.text.height;
    }
}
}
