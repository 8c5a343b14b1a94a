// The font and text-generator natives through the managed TextGenerator, as
// a user-interface script lays out text: the static test font and DejaVu
// Sans as a dynamic font, the generator's read-outs before and after a
// layout, best fit, overflow, placement, the lists and disposal.
#include <memory>
#include <set>
#include <string>

#include "Platform/ManagedRuntime/Mrt.h"
#include "Runtime/Meshes/MeshRegistration.h"
#include "Runtime/TextRendering/Font.h"
#include "Runtime/TextRendering/TextRenderingModule.h"
#include "Runtime/Textures/Texture2D.h"
#include "Scripting/OrvexEngine/TextGeneration.h"
#include "tests/Runtime/TextRendering/TextTestScope.h"
#include "tests/artifacts/generated/common/runtime/BindingsFixture.h"
#include "tests/support/FontFixtures.h"

namespace text_generator_binding_tests
{
namespace oe = OrvexEngine;
using binding_tests::Raised;
using orvex::test::FontHolder;

// In place of the placeholders, before the engine registers its classes.
const bool g_TextClassesRegistered = (RegisterTextureClasses(), RegisterMeshClasses(), RegisterTextRenderingClasses(), true);

// Runs the text natives inside a text scope on top of the common bindings set-up. A test makes a
// font, takes Settings for its wrapper, changes the fields it is about, calls Populate and then
// reads the generator. Results stay in the generator until the next layout, so the order of
// Populate and read-outs matters.
class TextGeneratorBindingsTest : public binding_tests::BindingsTest
{
protected:
    void SetUp() override
    {
        BindingsTest::SetUp();
        // The scope is made after the base set-up and dropped before the base tear-down, so it
        // lives wholly inside the environment of the base fixture.
        scope = std::make_unique<orvex::test::TextTestScope>();
    }
    void TearDown() override
    {
        scope.reset();
        BindingsTest::TearDown();
    }
    // The wrapper and oe::Font are two views of one managed object, so the cast changes the type
    // and makes no new object.
    oe::Font* Managed(FontHolder& holder) { return reinterpret_cast<oe::Font*>(WrapperOf(holder.font)); }
    // Left-aligned, no overflow, no best fit, in a box of w x h.
    static oe::TextGenerationSettings Settings(oe::Font* font, float w, float h)
    {
        // The empty braces matter: fields not set below start from their defaults. That leaves
        // fontSize at 0, which asks for the font's own size, and best fit off.
        oe::TextGenerationSettings s{};
        s.font = font;
        s.color = oe::Color{1.0f, 1.0f, 1.0f, 1.0f};
        s.scaleFactor = 1.0f;
        s.lineSpacing = 1.0f;
        s.generationExtents = {w, h};
        // With y up, a pivot of (0, 1) is the top left corner of the box, so positions run right
        // and down from there.
        s.pivot = {0.0f, 1.0f};
        s.textAnchor = oe::TextAnchor::UpperLeft;
        return s;
    }
    static bool Populate(oe::TextGenerator* generator, const char* text, const oe::TextGenerationSettings& s)
    {
        // Each call makes a new managed string. The result is false when no layout could be made,
        // as without a font.
        return oe::TextGenerator::PopulateAlways(generator, mrt::StringNew(text), s);
    }
    // Nothing checks that Element is the array's real element type, and the returned pointer has
    // no length. Callers have to name the matching type and check the count before they index.
    template<class Element>
    static const Element* Elements(mrt::Array* array)
    {
        return reinterpret_cast<const Element*>(mrt::ArrayData(array));
    }

    std::unique_ptr<orvex::test::TextTestScope> scope;
};

TEST_F(TextGeneratorBindingsTest, DynamicIsTheFontsConvertCaseMinusTwo)
{
    // The two fonts differ in kind, so a getter that gave one fixed answer would fail one of the
    // checks.
    FontHolder dynamicFont, staticFont;
    orvex::test::MakeDynamicFont(dynamicFont, orvex::test::kDejaVuSansPath, 16);
    orvex::test::MakeStaticFont(staticFont);
    EXPECT_TRUE(oe::Font::get_dynamic(Managed(dynamicFont)));
    EXPECT_FALSE(oe::Font::get_dynamic(Managed(staticFont)));
    // The message here is the bare null reference text, while a disposed generator's has "GetRef"
    // after it.
    EXPECT_EQ(binding_tests::kNullReference, Raised([] { oe::Font::get_dynamic(nullptr); }));
}

// Nothing before the first layout or after one without a font; a layout of
// "AB" in the static font (size 16, line spacing 20) centred in 100 x 50:
// the extents, the placement by anchor and pivot (y up) and the records.
TEST_F(TextGeneratorBindingsTest, ReadOutsFollowTheLastLayout)
{
    FontHolder holder;
    orvex::test::MakeStaticFont(holder);
    oe::TextGenerator* generator = oe::TextGenerator::New();
    // A generator that has laid out nothing still answers its read-outs, with zeros and empty
    // arrays, and raises nothing.
    EXPECT_EQ(0, oe::TextGenerator::get_vertexCount(generator));
    EXPECT_EQ(0, oe::TextGenerator::get_characterCount(generator));
    EXPECT_EQ(0, oe::TextGenerator::get_lineCount(generator));
    EXPECT_EQ(0u, mrt::ArrayLength(oe::TextGenerator::GetVerticesArray(generator)));
    EXPECT_EQ(0u, mrt::ArrayLength(oe::TextGenerator::GetCharactersArray(generator)));
    EXPECT_EQ(0u, mrt::ArrayLength(oe::TextGenerator::GetLinesArray(generator)));
    EXPECT_EQ(0.0f, oe::TextGenerator::get_rectExtents(generator).m_Width);

    oe::TextGenerationSettings s = Settings(Managed(holder), 100, 50);
    // Centring both anchor and pivot puts the origin in the middle of the box: x runs from about
    // -50 to 50 and y from about -25 to 25.
    s.textAnchor = oe::TextAnchor::MiddleCenter;
    s.pivot = {0.5f, 0.5f};
    ASSERT_TRUE(Populate(generator, "AB", s));
    const oe::Rect extents = oe::TextGenerator::get_rectExtents(generator);
    // The extents are the box plus 0.0001 on each side length. Half of that, 0.00005, turns up
    // again in the cursor positions below.
    EXPECT_FLOAT_EQ(100.0001f, extents.m_Width);
    EXPECT_FLOAT_EQ(50.0001f, extents.m_Height);
    // Two characters give 2 * 4 + 4 = 12 vertices, while the character count below stays 2 and
    // does not include the closing four.
    EXPECT_EQ(12, oe::TextGenerator::get_vertexCount(generator)) << "four per character and four at the end";
    ASSERT_EQ(2, oe::TextGenerator::get_characterCount(generator));
    ASSERT_EQ(1, oe::TextGenerator::get_lineCount(generator));
    EXPECT_EQ(0, oe::TextGenerator::get_fontSizeUsedForBestFit(generator)) << "the size asked: the font's own (0)";
    const oe::UILineInfo line = Elements<oe::UILineInfo>(oe::TextGenerator::GetLinesArray(generator))[0];
    EXPECT_EQ(0, line.startCharIdx);
    EXPECT_EQ(20, line.height);
    // dy = round(slack / 2) - h / 2 = 15 - 25.00005: the first line's top at
    // y = 10 (y up); the column centred, dx = 50 - 50.00005.
    const oe::UICharInfo* characters = Elements<oe::UICharInfo>(oe::TextGenerator::GetCharactersArray(generator));
    // The slack is 50 - 20 = 30, so half of it is 15, and 15 - 25.00005 = -10.00005. Turning y
    // upwards flips the sign to 10.00005.
    EXPECT_NEAR(10.00005f, characters[0].cursorPos.y, 1e-4f);
    EXPECT_NEAR(characters[0].cursorPos.y, characters[1].cursorPos.y, 1e-6f);
    EXPECT_FLOAT_EQ(10.0f, characters[0].charWidth) << "the static font's 'A'";
    EXPECT_NEAR(characters[0].cursorPos.x + 10.0f, characters[1].cursorPos.x, 1e-4f)
        << "the cursor before the kerning of its step";
    EXPECT_NEAR(-10.0f, characters[0].cursorPos.x, 1.0f) << "a line 20 wide, centred on x = 0";
    const oe::UIVertex* vertices = Elements<oe::UIVertex>(oe::TextGenerator::GetVerticesArray(generator));
    EXPECT_EQ(-1.0f, vertices[0].normal.z) << "the default vertex's channels stay";

    // Without a font: false, and the counts read 0 again.
    s.font = nullptr;
    // The generator is the one that just held 12 vertices, so these zeros show that a failed
    // layout also drops the earlier results.
    EXPECT_FALSE(Populate(generator, "AB", s));
    EXPECT_EQ(0, oe::TextGenerator::get_vertexCount(generator));
    EXPECT_EQ(0, oe::TextGenerator::get_characterCount(generator));
    EXPECT_EQ(0u, mrt::ArrayLength(oe::TextGenerator::GetCharactersArray(generator)));
}

// Best fit over DejaVu Sans: the sizes the search lays out (the font keeps
// a character set for each), the size used, a search where nothing fits,
// best fit off with a scale; the overflow modes.
TEST_F(TextGeneratorBindingsTest, BestFitSearchesTheSizesAndOverflowLiftsTheLimits)
{
    // One search: the settings that go in, the size the generator must report, and the exact set
    // of sizes that must have been laid out in the font.
    struct Case
    {
        const char* name;
        float w, h;
        int fontSize, minSize, maxSize;
        float scale;
        bool bestFit;
        int used;
        std::set<int> laidOut;
    };
    // The expected sizes follow a halving search that starts at the asked size and rounds its
    // midpoint up. If 30 fits, the range 30 to 40 gives 35, 38, 39, 40. If it does not, the range
    // 10 to 29 gives 20, then 10 to 19 gives 15, 10 to 14 gives 12 and 10 to 11 gives 11. When
    // nothing fits, the size reported is the asked 30, not the last one tried. Without best fit
    // the size is 17 * 2 = 34 and the limits play no part.
    const Case cases[] = {
        {"fits at every size", 1000, 1000, 30, 10, 40, 1.0f, true, 40, {30, 35, 38, 39, 40}},
        {"fits at none", 1000, 5, 30, 10, 40, 1.0f, true, 30, {30, 20, 15, 12, 11}},
        {"no best fit, scaled", 1000, 1000, 17, 10, 40, 2.0f, false, 34, {34}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Every case needs a new font, because the font keeps the characters of each size it was
        // asked for. A shared one would carry sizes over and break the count at the end of the
        // loop.
        FontHolder holder;
        orvex::test::MakeDynamicFont(holder, orvex::test::kDejaVuSansPath, 16);
        oe::TextGenerator* generator = oe::TextGenerator::New();
        oe::TextGenerationSettings s = Settings(Managed(holder), c.w, c.h);
        s.fontSize = c.fontSize;
        s.resizeTextForBestFit = c.bestFit;
        s.resizeTextMinSize = c.minSize;
        s.resizeTextMaxSize = c.maxSize;
        s.scaleFactor = c.scale;
        Populate(generator, "Hi", s);
        EXPECT_EQ(c.used, oe::TextGenerator::get_fontSizeUsedForBestFit(generator));
        // Several characters of the same size collapse into one entry here, so the set holds sizes
        // and not glyphs.
        std::set<int> sizes;
        for (const auto& info : holder->GetSortedCharacters())
            sizes.insert(info.size);
        for (int size : c.laidOut)
            EXPECT_TRUE(sizes.count(size)) << "laid out at " << size;
        // Every expected size has been found above, so equal counts mean equal sets: an extra step
        // of the search fails here.
        EXPECT_EQ(c.laidOut.size(), sizes.size());
    }

    FontHolder holder;
    orvex::test::MakeDynamicFont(holder, orvex::test::kDejaVuSansPath, 16);
    oe::TextGenerator* generator = oe::TextGenerator::New();
    const char* text = "wrapping words in a narrow box";
    // The box is too narrow for the text and too low for its wrapped lines, so each overflow mode
    // has a visible effect. The same settings object is changed step by step, and earlier changes
    // stay on.
    oe::TextGenerationSettings s = Settings(Managed(holder), 60, 20);
    s.verticalOverflow = oe::VerticalWrapMode::Overflow;
    Populate(generator, text, s);
    // The box is only 20 high, so more than two lines shows that the lines below its edge were
    // kept.
    EXPECT_GT(oe::TextGenerator::get_lineCount(generator), 2);
    EXPECT_FLOAT_EQ(20.0001f, oe::TextGenerator::get_rectExtents(generator).m_Height) << "the box without bounds";
    // This switches the extents from the box to the text. The same wrapped text that reported
    // 20.0001 must now report more than 40.
    s.updateBounds = true;
    Populate(generator, text, s);
    EXPECT_GT(oe::TextGenerator::get_rectExtents(generator).m_Height, 40.0f) << "every line, no height limit";
    // Vertical overflow and updateBounds are still set. With no wrapping the text becomes a single
    // line, and the measured width goes past the 60 of the box.
    s.horizontalOverflow = oe::HorizontalWrapMode::Overflow;
    Populate(generator, text, s);
    EXPECT_EQ(1, oe::TextGenerator::get_lineCount(generator));
    EXPECT_GT(oe::TextGenerator::get_rectExtents(generator).m_Width, 60.0f) << "one line, as wide as the text";
}

// The list rule and its refusals; the generator's own lists through the
// managed properties; dispose clears m_Ptr (a second one does nothing).
TEST_F(TextGeneratorBindingsTest, ListsFillByTheRuleAndDisposeLeavesNoRecord)
{
    FontHolder holder;
    orvex::test::MakeStaticFont(holder);
    oe::TextGenerator* generator = oe::TextGenerator::New();
    const std::string noList = "System.ArgumentException: The results list cannot be null";
    EXPECT_EQ(noList, Raised([&] { oe::TextGenerator::GetVertices(generator, nullptr); }));
    // Three characters give three character records and 3 * 4 + 4 = 16 vertices, the counts used
    // below.
    ASSERT_TRUE(Populate(generator, "ABC", Settings(Managed(holder), 200, 50)));

    // The list has room for 10 and needs 3, so its array must stay the same object and only the
    // size changes.
    mrt::ListObject* roomy = oe::NewList(&oe::UICharInfo::kClassDef, 10);
    mrt::Array* before = roomy->_items;
    // Managed enumerators notice a changed list by its version, so a fill has to raise it. It goes
    // up once per fill, not once per element.
    const int32_t version = roomy->_version;
    oe::TextGenerator::GetCharacters(generator, roomy);
    EXPECT_EQ(before, roomy->_items) << "long enough: kept";
    EXPECT_EQ(3, roomy->_size);
    EXPECT_EQ(version + 1, roomy->_version);
    // Room for 1 is too little for 16 vertices, so _items is replaced. It has to be read after the
    // call, since a pointer taken before would show the old array.
    mrt::ListObject* tight = oe::NewList(&oe::UIVertex::kClassDef, 1);
    oe::TextGenerator::GetVertices(generator, tight);
    EXPECT_EQ(16u, mrt::ArrayLength(tight->_items)) << "a new array of exactly the count";
    EXPECT_EQ(16, tight->_size);
    const oe::UIVertex* fromList = Elements<oe::UIVertex>(tight->_items);
    const oe::UIVertex* fromArray = Elements<oe::UIVertex>(oe::TextGenerator::GetVerticesArray(generator));
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(fromArray[i].position.x, fromList[i].position.x) << i;
    EXPECT_EQ(1, oe::TextGenerator::get_lines(generator)->_size);

    // The first disposal goes through the managed method by name, the second straight to the
    // native function, which then meets a null m_Ptr.
    ScriptingInvocation dispose(reinterpret_cast<ScriptingObjectPtr>(generator), "Dispose");
    dispose.Invoke();
    EXPECT_EQ(nullptr, generator->m_Ptr);
    oe::TextGenerator::Dispose_cpp(generator);
    EXPECT_EQ(std::string(binding_tests::kNullReference) + "GetRef",
              Raised([&] { oe::TextGenerator::get_vertexCount(generator); }));
    // Both the list and the generator are unusable here, so the message shows which is checked
    // first. With a real list, the next call gets as far as the generator and raises its error
    // instead.
    EXPECT_EQ(noList, Raised([&] { oe::TextGenerator::GetLines(generator, nullptr); })) << "the list first";
    EXPECT_EQ(std::string(binding_tests::kNullReference) + "GetRef",
              Raised([&] { oe::TextGenerator::GetLines(generator, tight); }));
}
}
