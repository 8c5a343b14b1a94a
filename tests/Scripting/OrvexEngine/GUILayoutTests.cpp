// The automatic layout's two passes per axis over small trees: sizes from
// styles and options, margins between neighbours, rounding, stretch
// shares, scrolling content, the screen limit and the tree text.
#include "tests/Scripting/OrvexEngine/GUIFixture.h"

namespace gui_tests
{
namespace
{
using Entry = oe::GUILayoutEntry;
using Group = oe::GUILayoutGroup;

// Minimum and maximum are equal on both axes, but the width can still grow: an entry made without
// a style prints as "W: 1-2+" in the tree text below. A test that needs an exact width hands out
// no surplus or sets stretchWidth itself.
Entry* Fixed(float width, float height = 10, oe::GUIStyle* style = nullptr)
{
    return Entry::New(width, width, height, height, style);
}
Group* Row()
{
    Group* group = Group::New();
    // A new group stacks its children vertically, so a row has to clear the flag before any pass
    // runs.
    group->isVertical = false;
    return group;
}
mrt::ArrayOf<oe::GUILayoutOption*>* Options(std::initializer_list<oe::GUILayoutOption*> options)
{
    auto* array = static_cast<mrt::ArrayOf<oe::GUILayoutOption*>*>(
        mrt::ArrayNew(&oe::GUILayoutOption::kClassDef, int64_t(options.size())));
    int i = 0;
    // The elements are stored straight into the array's data; the array was allocated at the
    // list's size, so the index stays within it.
    for (oe::GUILayoutOption* option : options)
        reinterpret_cast<oe::GUILayoutOption**>(mrt::ArrayData(array))[i++] = option;
    return array;
}
// The value travels as a boxed Single, the box that the size options unbox; any other box makes
// ApplyOptions raise.
oe::GUILayoutOption* Option(oe::GUILayoutOption::Type type, float value)
{
    return oe::GUILayoutOption::New(type, mrt::Box(&mrt::kSingleClass, &value));
}
// Runs the four passes in the order they depend on. Each Calc pass gathers limits from the
// children up, and each Set pass hands the given space back down. Widths come first because the
// height pass can depend on them, as when a scroll group's horizontal bar adds to its height.
void LayOut(Group* group, float width, float height)
{
    Entry::CalcWidth(group);
    Entry::SetHorizontal(group, 0, width);
    Entry::CalcHeight(group);
    Entry::SetVertical(group, 0, height);
}
}

TEST_F(GUITest, GroupSizesFollowPaddingFixedSizesAndOptions)
{
    // An empty group takes its padding; its vertical pass only places it.
    Group* empty = Group::New();
    // Left 3 and right 4 make the width 7; top 5 and bottom 6 make the height 11.
    Entry::set_style(empty, Style({}, ::RectOffset{3, 4, 5, 6}));
    Entry::CalcWidth(empty);
    Entry::CalcHeight(empty);
    EXPECT_EQ(7, empty->minWidth);
    EXPECT_EQ(7, empty->maxWidth);
    EXPECT_EQ(11, empty->minHeight);
    EXPECT_EQ(11, empty->maxHeight);
    // The given height of 9 is taken as it is, although the minimum is 11. SetHorizontal was never
    // run, so x and width stay 0.
    Entry::SetVertical(empty, 2, 9);
    EXPECT_EQ((oe::Rect{0, 2, 0, 9}), empty->rect);

    // A fixed width wins over the children.
    Group* fixed = Group::New();
    Entry::set_style(fixed, Style({}, {}, 120));
    Group::Add(fixed, Fixed(300));
    Entry::CalcWidth(fixed);
    EXPECT_EQ(120, fixed->minWidth);
    EXPECT_EQ(120, fixed->maxWidth);
    EXPECT_EQ(0, fixed->stretchWidth);

    // A width option marks the height as the user's.
    Group* sized = Group::New();
    Entry::ApplyOptions(sized, Options({oe::GUILayout::Width(200)}));
    EXPECT_EQ(200, sized->minWidth);
    EXPECT_EQ(200, sized->maxWidth);
    EXPECT_EQ(0, sized->stretchWidth);
    EXPECT_TRUE(sized->userSpecifiedHeight);
    EXPECT_FALSE(sized->userSpecifiedWidth);

    // The option applied last wins and drags the other limit with it. Minimum 80 and then maximum
    // 50 leaves both at 50; maximum 50 and then minimum 80 leaves both at 80.
    const struct
    {
        oe::GUILayoutOption::Type first, second;
        float expected;
    } orders[] = {{oe::GUILayoutOption::minWidth, oe::GUILayoutOption::maxWidth, 50},
                  {oe::GUILayoutOption::maxWidth, oe::GUILayoutOption::minWidth, 80}};
    for (const auto& order : orders)
    {
        Entry* entry = Entry::New(0, 0, 0, 0, nullptr);
        const float firstValue = order.first == oe::GUILayoutOption::minWidth ? 80.0f : 50.0f;
        // The two values add up to 130, so the second option gets whichever of 80 and 50 the first
        // did not.
        Entry::ApplyOptions(entry, Options({Option(order.first, firstValue), Option(order.second, 130 - firstValue)}));
        EXPECT_EQ(order.expected, entry->minWidth);
        EXPECT_EQ(order.expected, entry->maxWidth);
    }

    // A value of the wrong box fails as a cast, after the options before it.
    Entry* entry = Entry::New(0, 0, 0, 0, nullptr);
    // An Int32 box is not converted, even though 5 is exact as a float.
    int32_t integer = 5;
    EXPECT_EQ("System.InvalidCastException: Specified cast is not valid.",
              Raised([&] {
                  Entry::ApplyOptions(entry, Options({oe::GUILayout::Height(30),
                                                      oe::GUILayoutOption::New(oe::GUILayoutOption::fixedWidth,
                                                                               mrt::Box(&mrt::kInt32Class, &integer))}));
              }));
    EXPECT_EQ(30, entry->maxHeight);
}

TEST_F(GUITest, RowsPlaceChildrenAtWholeNumbersWithTheLargerMarginBetween)
{
    // Right margin 4 then left margin 6: a gap of 6; the first left margin
    // (3) is passed up to the style-less row, not added.
    Group* row = Row();
    Entry* a = Fixed(20, 10, Style(::RectOffset{3, 4, 0, 0}));
    Entry* b = Fixed(30, 10, Style(::RectOffset{6, 0, 0, 0}));
    Group::Add(row, a);
    Group::Add(row, b);
    // The row gets exactly its own minimum, 20 + 6 + 30 = 56, so no surplus can stretch a child
    // and hide the gap.
    LayOut(row, 56, 10);
    EXPECT_EQ(56, row->minWidth);
    EXPECT_EQ(0, a->rect.x());
    EXPECT_EQ(26, b->rect.x());
    EXPECT_EQ(3, oe::RectOffset::get_left(row->m_Margin));

    // Sizes and positions round half away from zero; the running position
    // does not.
    Group* halves = Row();
    Entry* widths[] = {Fixed(0.5f), Fixed(2.5f), Fixed(1)};
    for (Entry* e : widths)
        Group::Add(halves, e);
    // The widths add up to the 4 given, so only rounding changes them.
    LayOut(halves, 4, 10);
    // The running positions are 0, 0.5 and 3, which round to 0, 1 and 3, and the widths 0.5 and
    // 2.5 become 1 and 3. The second child therefore spans 1 to 4 and overlaps the third.
    const oe::Rect expected[] = {{0, 0, 1, 10}, {1, 0, 3, 10}, {3, 0, 1, 10}};
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(expected[i], widths[i]->rect) << i;
}

TEST_F(GUITest, SurplusWidthGoesToStretchingChildrenByWeight)
{
    // The children need 20 of the 100, leaving 80. Weights 1 and 3 split that into 20 and 60,
    // giving 30 and 70; with both weights 0 it stays unused.
    const struct
    {
        int32_t weightA, weightB;
        float widthA, widthB;
    } cases[] = {{0, 0, 10, 10}, {1, 3, 30, 70}};
    for (const auto& c : cases)
    {
        Group* row = Row();
        Entry* a = Fixed(10);
        Entry* b = Fixed(10);
        // Overwrites the weight the entry was created with, so the zero case really has nothing
        // that stretches.
        a->stretchWidth = c.weightA;
        b->stretchWidth = c.weightB;
        Group::Add(row, a);
        Group::Add(row, b);
        Entry::CalcWidth(row);
        Entry::SetHorizontal(row, 0, 100);
        EXPECT_EQ(c.widthA, a->rect.width());
        EXPECT_EQ(c.widthB, b->rect.width());
    }
}

TEST_F(GUITest, ScrollGroupKeepsItsContentWideAndAsksForABar)
{
    oe::GUIScrollGroup* scroll = oe::GUIScrollGroup::New();
    scroll->horizontalScrollbar = Style();
    // Only the bar's thickness matters here: the height of the horizontal one and the width of the
    // vertical one.
    Native(scroll->horizontalScrollbar).m_FixedHeight = 15;
    scroll->verticalScrollbar = Style();
    Native(scroll->verticalScrollbar).m_FixedWidth = 15;
    Entry* content = Fixed(500, 40);
    Group::Add(scroll, content);
    Entry::CalcWidth(scroll);
    EXPECT_LE(scroll->minWidth, 32);
    // The content's true minimum is kept apart from the small one reported to the parent, so the
    // horizontal pass can tell when the content does not fit.
    EXPECT_EQ(500, scroll->calcMinWidth);
    // 300 is less than 500: the group itself takes 300, while its content is laid out at the full
    // 500 behind a bar.
    Entry::SetHorizontal(scroll, 0, 300);
    EXPECT_TRUE(scroll->needsHorizontalScrollbar);
    EXPECT_EQ(500, scroll->clientWidth);
    EXPECT_EQ(300, scroll->rect.width());
    EXPECT_EQ(500, content->rect.width());
    Entry::CalcHeight(scroll);
    EXPECT_LE(scroll->minHeight, 32) << "the content's 40 and the bar's 15 scroll";
    // The same on the other axis: 30 is less than the content's 40, so the client height stays 40.
    Entry::SetVertical(scroll, 0, 30);
    EXPECT_EQ(40, scroll->clientHeight);
    EXPECT_EQ(30, scroll->rect.height());
}

TEST_F(GUITest, LayoutKeepsTheTopLevelGroupOnScreenAndPrintsTheTree)
{
    Scripted().eventType = int32_t(oe::EventType::Layout);
    // Begin selects the tree for this ID as the current one, so topLevel may be read only after
    // it.
    oe::GUILayoutUtility::Begin(7);
    Group* top = oe::GUILayoutUtility::GetStatics().current->topLevel;
    Group* column = Group::New();
    // Larger than the scripted 640 by 480 screen on both axes, so both limits take effect.
    Group::Add(column, Fixed(5000, 3000));
    Group::Add(top, column);
    oe::GUILayoutUtility::Layout();
    EXPECT_EQ(640, top->rect.width());
    EXPECT_EQ(480, top->rect.height());

    // Another event finds the same tree by the owner's ID.
    Scripted().eventType = int32_t(oe::EventType::Repaint);
    oe::GUILayoutUtility::Begin(7);
    EXPECT_EQ(top, oe::GUILayoutUtility::GetStatics().current->topLevel);

    Group* printed = Group::New();
    // Four different numbers show which limit lands where in the text. No pass is run, so the
    // rectangles and the group's own limits print as zeros.
    Group::Add(printed, Entry::New(1, 2, 3, 4, nullptr));
    const std::string text = Text(Entry::ToString(printed));
    // Type and style name (none has an empty one); "+" for a stretching axis.
    const std::string entry = "OrvexEngine.GUILayoutEntry- (x:0-0, y:0-0)   -   W: 1-2+, H: 3-4";
    EXPECT_EQ("OrvexEngine.GUILayoutGroup- (x:0-0, y:0-0)   -   W: 0-0+, H: 0-0 Margins: 100 {\n    " + entry +
                  "\n}",
              text);
    // The indent is shared static state, raised while children print; left above zero, it would
    // shift every later tree text.
    EXPECT_EQ(0, Entry::GetStatics().indent);
}
}
