// Text generation: the generator's result cache and its lists over
// recording natives under their exact signatures, the settings' quantised
// comparison, the validation of non-dynamic fonts, the glyph records and the
// font and canvas callbacks native code raises.
#include <string>
#include <vector>

#include "Platform/ManagedRuntime/Mrt.h"
#include "Platform/ManagedRuntime/MrtFormat.h"
#include "Platform/ManagedRuntime/MrtDefine.h"
#include "Platform/ManagedRuntime/MrtFormat.h"
#include "Runtime/Mono/ScriptingInvocation.h"
#include "Scripting/OrvexEngine/TextGeneration.h"
#include "tests/artifacts/generated/common/runtime/BindingsFixture.h"
#include "tests/support/LogCapture.h"

namespace text_generation_tests
{
namespace oe = OrvexEngine;
using binding_tests::Raised;

// Exercises text generation without a font engine: plain functions stand in for the generator's
// native calls and keep their counts and last arguments in g_Native. The fixture registers them
// and resets that record before a test, which then populates a generator and reads back whether
// the call crossed to native code and with what values. The later tests need no such natives:
// glyph metrics and the default vertex are computed directly, and the font and canvas callbacks
// are invoked by name with listeners that write to g_Heard.
struct Generated
{
    int populates = 0, vertexFetches = 0, disposes = 0, vertexCount = 0;
    std::string lastArguments;
    bool result = true;
};
// Global because the natives are registered as bare function addresses and have no other place to
// keep state.
Generated g_Native;

// The natives here never read through this pointer. It has to be non-null until DisposeNative
// clears it, which the dispose test checks.
void InitNative(oe::TextGenerator* self)
{
    self->m_Ptr = reinterpret_cast<void*>(0x51);
}
void DisposeNative(oe::TextGenerator* self)
{
    ++g_Native.disposes;
    self->m_Ptr = nullptr;
}
// Flattens all arguments into one line, so a test can compare the whole call or search for a part
// of it. Booleans and enums arrive as 32-bit integers and the colour by address. The two overflow
// digits stand vertical first, so "overflow 10" means vertical 1 and horizontal 0.
int32_t PopulateNative(oe::TextGenerator*, mrt::String* str, oe::Font* font, const oe::Color* color, int32_t fontSize,
                       float scaleFactor, float lineSpacing, int32_t fontStyle, int32_t richText, int32_t bestFit,
                       int32_t minSize, int32_t maxSize, int32_t vertical, int32_t horizontal, int32_t updateBounds,
                       int32_t anchor, float extentX, float extentY, float pivotX, float pivotY, int32_t outOfBounds)
{
    ++g_Native.populates;
    g_Native.lastArguments = mrt::StringToUtf8(str) + (font != nullptr ? " font " : " no font ") + color->ToString() +
                             " size " + std::to_string(fontSize) + " scale " + mrt::FloatToText(scaleFactor) +
                             " spacing " + mrt::FloatToText(lineSpacing) + " style " + std::to_string(fontStyle) +
                             " rich " + std::to_string(richText) + " fit " + std::to_string(bestFit) + " " +
                             std::to_string(minSize) + "-" + std::to_string(maxSize) + " overflow " +
                             std::to_string(vertical) + std::to_string(horizontal) + " bounds " +
                             std::to_string(updateBounds) + " anchor " + std::to_string(anchor) + " box " +
                             mrt::FloatToText(extentX) + "x" + mrt::FloatToText(extentY) + " pivot " +
                             mrt::FloatToText(pivotX) + "," + mrt::FloatToText(pivotY) + " out " +
                             std::to_string(outOfBounds);
    // The managed boolean travels as an integer, 1 or 0.
    return g_Native.result ? 1 : 0;
}
int32_t VertexCountNative(oe::TextGenerator*)
{
    return g_Native.vertexCount;
}
// The natives' list filling: a longer array when short, then count and version.
void GetVerticesNative(oe::TextGenerator*, mrt::ListObject* list)
{
    ++g_Native.vertexFetches;
    const int32_t count = g_Native.vertexCount;
    // An array that is long enough is kept, so its length can exceed the count; readers must go by
    // _size.
    if (static_cast<int32_t>(mrt::ArrayLength(list->_items)) < count)
        list->_items = mrt::ArrayNew(&oe::UIVertex::kClassDef, count);
    // Taken after the possible replacement above, otherwise it would point into the old, shorter
    // array.
    auto* vertices = reinterpret_cast<oe::UIVertex*>(mrt::ArrayData(list->_items));
    for (int32_t i = 0; i < count; ++i)
        vertices[i] = oe::UIVertex::simpleVert();
    list->_size = count;
    // Managed lists raise their version on each change, by which a running enumeration notices it.
    ++list->_version;
}
// Says yes for whatever it is given. Whether overrides survive validation therefore depends on the
// font reference being live.
int32_t DynamicNative(oe::Font*)
{
    return 1;
}
// Width and height differ so that the preferred-size checks can tell 120 from 30.
oe::Rect ExtentsNative(oe::TextGenerator*)
{
    return oe::Rect{0, 0, 120, 30};
}

// The signature text selects the managed method and the cast drops the C++ type, so the compiler
// cannot compare the two. A change to a parameter list must be made in both places. Instance
// methods take the generator as their first C++ parameter, which the short signatures leave out.
void RegisterGeneratorNatives()
{
    AddInternalCall("OrvexEngine.TextGenerator::Init()", reinterpret_cast<const void*>(&InitNative));
    AddInternalCall("OrvexEngine.TextGenerator::Dispose_cpp()", reinterpret_cast<const void*>(&DisposeNative));
    AddInternalCall("OrvexEngine.TextGenerator::INTERNAL_CALL_Populate_Internal_cpp(OrvexEngine.TextGenerator,System.String,OrvexEngine.Font,OrvexEngine.Color&,System.Int32,System.Single,System.Single,OrvexEngine.FontStyle,System.Boolean,System.Boolean,System.Int32,System.Int32,System.Int32,System.Int32,System.Boolean,OrvexEngine.TextAnchor,System.Single,System.Single,System.Single,System.Single,System.Boolean)",
                    reinterpret_cast<const void*>(&PopulateNative));
    AddInternalCall("OrvexEngine.TextGenerator::get_vertexCount()", reinterpret_cast<const void*>(&VertexCountNative));
    AddInternalCall("OrvexEngine.TextGenerator::GetVerticesInternal(System.Object)",
                    reinterpret_cast<const void*>(&GetVerticesNative));
    AddInternalCall("OrvexEngine.Font::get_dynamic()", reinterpret_cast<const void*>(&DynamicNative));
    AddInternalCall("OrvexEngine.TextGenerator::get_rectExtents()", reinterpret_cast<const void*>(&ExtentsNative));
}

// The baseline that the tests vary. Value initialisation leaves the rest zero: no font, size 0,
// normal style and no best fit, so validation finds no override to remove.
oe::TextGenerationSettings Settings()
{
    oe::TextGenerationSettings s{};
    s.color = oe::Color{0.5f, 0.25f, 1.0f, 1.0f};
    s.scaleFactor = 1.0f;
    s.lineSpacing = 1.0f;
    s.richText = true;
    s.generationExtents = {200, 50};
    s.pivot = {0.5f, 0.5f};
    return s;
}

class TextGenerationTest : public binding_tests::BindingsTest
{
protected:
    void SetUp() override
    {
        BindingsTest::SetUp();
        RegisterGeneratorNatives();
        // Comes before any generator is made, so counts start at zero in each test.
        g_Native = Generated{};
    }
};

TEST_F(TextGenerationTest, EqualSettingsUnderQuantisationReuseTheLastGeneration)
{
    struct Case
    {
        const char* change;
        void (*apply)(oe::TextGenerationSettings&);
        int populates;  // for the second call
    };
    // Colours are compared as bytes: 0.5 x 255 = 127.5 and 0.501 x 255 = 127.755 both drop to 127,
    // while 0.51 x 255 = 130.05 gives 130 and forces a new generation. A change of
    // generateOutOfBounds alone takes no part in the comparison, so the old result is reused.
    const Case cases[] = {
        {"red 0.501 (still 127)", [](oe::TextGenerationSettings& s) { s.color.r = 0.501f; }, 0},
        {"red 0.51 (130)", [](oe::TextGenerationSettings& s) { s.color.r = 0.51f; }, 1},
        {"alpha 1.2 (clamped to 255)", [](oe::TextGenerationSettings& s) { s.color.a = 1.2f; }, 0},
        {"generateOutOfBounds", [](oe::TextGenerationSettings& s) { s.generateOutOfBounds = true; }, 0},
        {"scale within Approximately", [](oe::TextGenerationSettings& s) { s.scaleFactor = 1.0000001f; }, 0},
        {"scale 1.001", [](oe::TextGenerationSettings& s) { s.scaleFactor = 1.001f; }, 1},
        {"pivot y 0.6", [](oe::TextGenerationSettings& s) { s.pivot.y = 0.6f; }, 1},
        {"font size", [](oe::TextGenerationSettings& s) { s.fontSize = 12; }, 1},
        {"overflow", [](oe::TextGenerationSettings& s) { s.horizontalOverflow = oe::HorizontalWrapMode::Overflow; }, 1},
        {"rich text", [](oe::TextGenerationSettings& s) { s.richText = false; }, 1},
    };
    for (const Case& c : cases)
    {
        orvex::test::LogCapture quiet;  // the size override warns without a dynamic font
        // A new generator per row starts without a remembered generation.
        oe::TextGenerator* generator = oe::TextGenerator::New();
        oe::TextGenerationSettings settings = Settings();
        EXPECT_TRUE(oe::TextGenerator::Populate(generator, mrt::StringNew("abc"), settings));
        c.apply(settings);
        // From here the native would report failure. A second call that still returns true can
        // only have taken the remembered result.
        g_Native.result = false;
        // Drops the count of the first call, leaving that of the second.
        g_Native.populates = 0;
        EXPECT_EQ(c.populates == 0, oe::TextGenerator::Populate(generator, mrt::StringNew("abc"), settings)) << c.change;
        EXPECT_EQ(c.populates, g_Native.populates) << c.change;
        // The next row's first call must succeed again.
        g_Native.result = true;
    }
}

TEST_F(TextGenerationTest, TheCacheFollowsTheStringInvalidateAndAFailedResult)
{
    oe::TextGenerator* generator = oe::TextGenerator::New();
    const oe::TextGenerationSettings settings = Settings();
    g_Native.result = false;
    // The two calls pass separate string objects with equal text, so the match is by content and
    // not by reference.
    EXPECT_FALSE(oe::TextGenerator::Populate(generator, mrt::StringNew("abc"), settings));
    EXPECT_FALSE(oe::TextGenerator::Populate(generator, mrt::StringNew("abc"), settings)) << "a failure is cached too";
    EXPECT_EQ(1, g_Native.populates);
    g_Native.result = true;
    EXPECT_TRUE(oe::TextGenerator::Populate(generator, mrt::StringNew("abd"), settings));
    EXPECT_TRUE(oe::TextGenerator::Populate(generator, nullptr, settings));
    EXPECT_TRUE(oe::TextGenerator::Populate(generator, nullptr, settings)) << "two nulls are equal";
    // One call for "abc", one for "abd" and one for the first null; both repeats were answered
    // from the cache.
    EXPECT_EQ(3, g_Native.populates);
    oe::TextGenerator::Invalidate(generator);
    oe::TextGenerator::Populate(generator, nullptr, settings);
    // After Invalidate even the same text and settings cross again, which makes four.
    EXPECT_EQ(4, g_Native.populates);
    oe::TextGenerator::PopulateAlways(generator, nullptr, settings);
    // PopulateAlways skips the comparison, so an unchanged request makes five.
    EXPECT_EQ(5, g_Native.populates);
    // The line begins with a blank because a null text contributes nothing in front of " no font".
    EXPECT_EQ(" no font RGBA(0.500, 0.250, 1.000, 1.000) size 0 scale 1 spacing 1 style 0 rich 1 fit 0 0-0 overflow 00 "
              "bounds 0 anchor 0 box 200x50 pivot 0.5,0.5 out 0",
              g_Native.lastArguments);

    // The preferred sizes populate with overflow both ways and bounds on.
    EXPECT_EQ(120.0f, oe::TextGenerator::GetPreferredWidth(generator, mrt::StringNew("wide"), settings));
    EXPECT_NE(std::string::npos, g_Native.lastArguments.find("overflow 11 bounds 1"));
    EXPECT_EQ(30.0f, oe::TextGenerator::GetPreferredHeight(generator, mrt::StringNew("tall"), settings));
    // For the height, vertical overflow is set but horizontal stays 0: the text still wraps at the
    // given width, or its height would be that of unwrapped lines.
    EXPECT_NE(std::string::npos, g_Native.lastArguments.find("overflow 10 bounds 1"));
}

TEST_F(TextGenerationTest, NonDynamicFontsLoseTheirOverridesWithWarnings)
{
    orvex::test::LogCapture log;
    oe::TextGenerationSettings settings = Settings();
    settings.fontSize = 12;
    settings.fontStyle = oe::FontStyle::Bold;
    settings.resizeTextForBestFit = true;
    // Settings go in by value and a corrected copy comes back. The font here is null, which counts
    // as not dynamic.
    const oe::TextGenerationSettings validated = oe::TextGenerator::ValidatedSettings(settings);
    EXPECT_EQ(0, validated.fontSize);
    EXPECT_EQ(oe::FontStyle::Normal, validated.fontStyle);
    EXPECT_FALSE(validated.resizeTextForBestFit);
    // Size and style are both overridden and share one warning. The counts are read before the
    // Populate call below, which validates the same settings again.
    EXPECT_EQ(1u, log.CountContaining("Font size and style overrides are only supported for dynamic fonts."));
    EXPECT_EQ(1u, log.CountContaining("BestFit is only suppoerted for dynamic fonts."));

    // The generator keeps what the caller passed, and the native gets the validated values.
    oe::TextGenerator* generator = oe::TextGenerator::New();
    oe::TextGenerator::Populate(generator, mrt::StringNew("x"), settings);
    // Keeping the caller's values matters for the cache: a repeat of the request compares size 12
    // with 12. Against the validated 0 it would never match.
    EXPECT_EQ(12, generator->m_LastSettings.fontSize);
    EXPECT_NE(std::string::npos, g_Native.lastArguments.find("size 0"));
    EXPECT_NE(std::string::npos, g_Native.lastArguments.find("style 0 rich 1 fit 0"));

    // A live dynamic font passes them through; a dead one does not.
    settings.font = reinterpret_cast<oe::Font*>(WrapperOf(orvex::test::MakeGameObject("font")));  // any live object
    EXPECT_EQ(12, oe::TextGenerator::ValidatedSettings(settings).fontSize);
}

TEST_F(TextGenerationTest, ListsAreFetchedOncePerGenerationIntoTheGeneratorsOwnList)
{
    // The argument is a character count that sizes the lists up front.
    oe::TextGenerator* generator = oe::TextGenerator::New(2);
    EXPECT_EQ(12u, mrt::ArrayLength(generator->m_Verts->_items)) << "(2 + 1) x 4 vertices";
    EXPECT_EQ(3u, mrt::ArrayLength(generator->m_Characters->_items));
    EXPECT_EQ(20u, mrt::ArrayLength(generator->m_Lines->_items));
    // More than the 12 prepared, so GetVerticesNative has to replace the array.
    g_Native.vertexCount = 16;
    oe::TextGenerator::Populate(generator, mrt::StringNew("abcd"), Settings());
    mrt::ListObject* first = oe::TextGenerator::get_verts(generator);
    mrt::ListObject* second = oe::TextGenerator::get_verts(generator);
    EXPECT_EQ(first, second);
    // The caller gets the generator's own list and no copy, so a list held from an earlier read
    // changes with the next fetch.
    EXPECT_EQ(generator->m_Verts, first);
    EXPECT_EQ(1, g_Native.vertexFetches) << "read twice, crossed once";
    EXPECT_EQ(16, first->_size);
    EXPECT_EQ(16u, mrt::ArrayLength(first->_items)) << "regrown to the count";
    // The text and settings are the same as before, so Populate would have reused the generation
    // and left the vertices current.
    oe::TextGenerator::PopulateAlways(generator, mrt::StringNew("abcd"), Settings());
    oe::TextGenerator::get_verts(generator);
    EXPECT_EQ(2, g_Native.vertexFetches) << "stale after a new generation";
    // Fetches nothing new. The -1 is the normal that simpleVert gives a vertex, which shows that
    // the native's data arrived in the array.
    EXPECT_EQ(-1.0f, oe::TextGenerator::get_verts(generator)->_items != nullptr
                         ? reinterpret_cast<oe::UIVertex*>(mrt::ArrayData(first->_items))[0].normal.z
                         : 0.0f);
}

TEST_F(TextGenerationTest, VisibleCharactersCountWholeQuadsAfterTheFirst)
{
    oe::TextGenerator* generator = oe::TextGenerator::New();
    EXPECT_EQ(0, oe::TextGenerator::get_characterCountVisible(generator)) << "no text yet";
    struct Case
    {
        const char* text;
        int32_t vertices;
        int32_t visible;
    };
    // The count is (vertices - 4) / 4 in whole numbers, held between 0 and the text length. For
    // "ab" with 11 vertices, 7 / 4 gives 1; for "abc" with 40, 36 / 4 = 9 is cut to 3; with no
    // vertices the result would be negative and becomes 0.
    const Case cases[] = {{"abc", 8, 1}, {"abc", 0, 0}, {"abc", 4, 0}, {"abc", 7, 0}, {"abc", 40, 3},
                          {"", 40, 0},   {"ab", 11, 1}};
    for (const Case& c : cases)
    {
        g_Native.vertexCount = c.vertices;
        // Takes the new text and count in each row, even where "abc" follows "abc".
        oe::TextGenerator::PopulateAlways(generator, mrt::StringNew(c.text), Settings());
        EXPECT_EQ(c.visible, oe::TextGenerator::get_characterCountVisible(generator)) << c.text << " " << c.vertices;
    }
}

TEST_F(TextGenerationTest, DisposeFreesTheNativeStateOnce)
{
    oe::TextGenerator* generator = oe::TextGenerator::New();
    // Dispose is called by name through the scripting layer, the way native code reaches a managed
    // method.
    ScriptingInvocation dispose(reinterpret_cast<ScriptingObjectPtr>(generator), "Dispose");
    dispose.Invoke();
    // Runs the finalizer by hand after Dispose. The count of one below shows that it finds the
    // native state already freed.
    oe::TextGenerator::kClassDef.finalizer(generator);
    EXPECT_EQ(1, g_Native.disposes);
    EXPECT_EQ(nullptr, generator->m_Ptr);
    EXPECT_TRUE(mrt::ClassIsSubclassOf(&oe::TextGenerator::kClassDef, &mrt::kIDisposableClass));
}

TEST_F(TextGenerationTest, GlyphRecordsTradeCornersWhenFlipped)
{
    // The uv rectangle spans x 0.25 to 0.375 and y 0.5 to 0.75, values a float holds exactly, so
    // the raw corners can be compared with ==. The vertex rectangle has a negative height and
    // fractions throughout, to show where values are cut to integers.
    oe::CharacterInfo glyph{65, oe::Rect{0.25f, 0.5f, 0.125f, 0.25f}, oe::Rect{1.7f, -2.5f, 8.9f, -10.2f}, 9.99f, 12,
                            oe::FontStyle::Normal, false, 10};
    // ToString rounds to one decimal: the corner is (0.375, 0.5).
    EXPECT_EQ("(0.4, 0.5)", glyph.uvBottomRight().ToString());
    EXPECT_EQ("(0.3, 0.8)", glyph.uvTopLeft().ToString());
    glyph.flipped = true;
    EXPECT_EQ("(0.3, 0.8)", glyph.uvBottomRight().ToString()) << "(uv.x, uv.y + uv.height)";
    // The printed text is too coarse to prove the corner, hence the checks on the components.
    EXPECT_EQ(0.25f, glyph.uvBottomRight().x);
    EXPECT_EQ(0.75f, glyph.uvBottomRight().y);
    EXPECT_EQ(0.375f, glyph.uvTopLeft().x);
    EXPECT_EQ(0.5f, glyph.uvTopLeft().y);
    EXPECT_EQ(9, glyph.advance());
    EXPECT_EQ(8, glyph.glyphWidth());
    // The height of -10.2 is cut to -10 and given without its sign.
    EXPECT_EQ(10, glyph.glyphHeight());
    EXPECT_EQ(1, glyph.minX());
    // Added before cutting: 1.7 + 8.9 = 10.6 gives 10. Cutting first would give 1 + 8 = 9.
    EXPECT_EQ(10, glyph.maxX());
    // The base is the record's last field, 10. Then -2.5 - 10.2 = -12.7 is cut towards zero to
    // -12, which gives -2.
    EXPECT_EQ(10 + static_cast<int32_t>(-12.7f), glyph.minY());
    EXPECT_EQ(10 - 2, glyph.maxY());

    const oe::UIVertex simple = oe::UIVertex::simpleVert();
    EXPECT_EQ("RGBA(255, 255, 255, 255)", simple.color.ToString());
    EXPECT_EQ("(1.0, 0.0, 0.0, -1.0)", simple.tangent.ToString());
    // Array elements are laid out by this size while GetVerticesNative steps by the C++ struct, so
    // the two have to agree.
    EXPECT_EQ(60u, mrt::ClassGetStorageSize(&oe::UIVertex::kClassDef));
}

std::vector<std::string> g_Heard;
struct FontListeners : mrt::Object
{
    static const mrt::ClassDef kClassDef;
};
// Notes a null font separately, because the event also runs when the callback is raised with null.
void OnRebuilt(oe::Font* font)
{
    g_Heard.push_back(font != nullptr ? "rebuilt" : "rebuilt null");
}
void OnOwnRebuild()
{
    g_Heard.push_back("own");
}
void OnCanvases()
{
    g_Heard.push_back("canvases");
}
const mrt::MethodDef kFontListenerMethods[] = {mrt::StaticMethod<&OnRebuilt>("OnRebuilt"),
                                               mrt::StaticMethod<&OnOwnRebuild>("OnOwnRebuild"),
                                               mrt::StaticMethod<&OnCanvases>("OnCanvases")};
const mrt::ClassDef FontListeners::kClassDef = {.nameSpace = "Game",
                                                .name = "FontListeners",
                                                .parent = &mrt::kObjectClass,
                                                .elementType = mrt::kTypeClass,
                                                .instanceSize = sizeof(mrt::Object),
                                                .methods = kFontListenerMethods,
                                                .methodCount = MRT_COUNT(kFontListenerMethods)};
// Binds a listener by name. The count of -1 matches any parameter list, as needed for OnRebuilt
// with one parameter and OnOwnRebuild with none; the target is null because the listeners are
// static.
template<class D>
D* Delegate(const char* name)
{
    return static_cast<D*>(mrt::DelegateNew(&D::kClassDef, mrt::ClassFindMethod(&FontListeners::kClassDef, name, -1, 2), nullptr));
}

TEST_F(TextGenerationTest, FontAndCanvasCallbacksRunTheirSubscribersFirstThenTheFontsOwn)
{
    // Raises the callback as the engine does and returns the class name of what it threw, or an
    // empty text when it ran through.
    auto rebuilt = [](mrt::Object* font) {
        ScriptingInvocation invocation(&oe::Font::kClassDef, "InvokeTextureRebuilt_Internal");
        invocation.AddObject(font);
        ScriptingObjectPtr exception = nullptr;
        invocation.InvokeChecked(&exception);
        return exception != nullptr ? ScriptingExceptionGetClassName(exception) : std::string();
    };
    g_Heard.clear();
    auto* font = static_cast<oe::Font*>(mrt::ObjectNew(&oe::Font::kClassDef));
    // With no subscriber and no callback of its own the font stays silent, without an exception.
    EXPECT_EQ("", rebuilt(font));
    oe::Font::add_textureRebuilt(Delegate<oe::Font::TextureRebuiltHandler>("OnRebuilt"));
    font->m_FontTextureRebuildCallback = Delegate<oe::Font::FontTextureRebuildCallback>("OnOwnRebuild");
    EXPECT_EQ("", rebuilt(font));
    // Subscribers hear of the null font first; the exception comes afterwards, when the font's own
    // callback is read from it.
    EXPECT_EQ("System.NullReferenceException", rebuilt(nullptr)) << "after the static event ran";
    EXPECT_EQ((std::vector<std::string>{"rebuilt", "own", "rebuilt null"}), g_Heard);

    g_Heard.clear();
    ScriptingInvocation canvases(&oe::Canvas::kClassDef, "SendWillRenderCanvases");
    // Runs before anyone has subscribed and must add nothing, so one entry is expected after two
    // calls.
    canvases.Invoke();
    oe::Canvas::add_willRenderCanvases(Delegate<oe::Canvas::WillRenderCanvases>("OnCanvases"));
    canvases.Invoke();
    EXPECT_EQ(std::vector<std::string>{"canvases"}, g_Heard);
    // The subscribers go with the test.
    binding_tests::ResetClassStatics(oe::Font::kClassDef);
    binding_tests::ResetClassStatics(oe::Canvas::kClassDef);
}
}
