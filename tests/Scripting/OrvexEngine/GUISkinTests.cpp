// GUI styles over the engine's style records, skins with their style cache,
// and a skin's serialized fields filled by the script field transfer.
#include "tests/Scripting/OrvexEngine/GUIFixture.h"

#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/ScriptSerialization/TransferScriptData.h"
#include "Scripting/OrvexEngine/Object.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TransferRoundTrip.h"

namespace gui_tests
{
using orvex::test::LogCapture;
using namespace orvex::test;

// Checks who owns a style record. A RectOffset built from four numbers makes its own, while the
// margin, padding and normal wrappers taken from a style point into the style's record. The live
// record count, read once before the finalisers run, shows which of them frees anything.
TEST_F(GUITest, StyleWrappersReadTheRecordsAndAreMadeOnce)
{
    // The arguments run left, right, top, bottom, so horizontal is 1 + 2 = 3 and vertical is 3 + 4
    // = 7.
    oe::RectOffset* offset = oe::RectOffset::New(1, 2, 3, 4);
    EXPECT_EQ("RectOffset (l:1 r:2 t:3 b:4)", Text(oe::RectOffset::ToString(offset)));
    EXPECT_EQ(3, oe::RectOffset::get_horizontal(offset));
    EXPECT_EQ(7, oe::RectOffset::get_vertical(offset));

    // The first offset becomes the margin and the second the padding: the margin's horizontal is 5
    // + 6 = 11 and the padding's vertical is 2 + 2 = 4.
    oe::GUIStyle* style = Style(::RectOffset{5, 6, 7, 8}, ::RectOffset{1, 1, 2, 2});
    oe::RectOffset* margin = oe::GUIStyle::get_margin(style);
    // The same pointer must come back on each call, so a wrapper that managed code holds stays the
    // one the style hands out.
    EXPECT_EQ(margin, oe::GUIStyle::get_margin(style));
    EXPECT_EQ(oe::GUIStyle::get_padding(style), oe::GUIStyle::get_padding(style));
    EXPECT_EQ(oe::GUIStyle::get_normal(style), oe::GUIStyle::get_normal(style));
    EXPECT_EQ(11, oe::RectOffset::get_horizontal(margin));
    EXPECT_EQ(4, oe::RectOffset::get_vertical(oe::GUIStyle::get_padding(style)));
    // A taken offset writes the style's own record.
    oe::RectOffset::set_left(margin, 9);
    EXPECT_EQ(9, Native(style).m_Offsets[::GUIStyle::kMargin].m_Left);
    // The wrapper keeps a reference to its style, whose record it points into.
    EXPECT_EQ(style, margin->m_SourceStyle);

    oe::GUIStyle::set_name(style, Str("knob"));
    EXPECT_EQ("GUIStyle 'knob'", Text(oe::GUIStyle::ToString(style)));
    EXPECT_EQ(oe::GUIStyle::get_none(), oe::GUIStyle::get_none());

    // A finaliser frees only a record its wrapper made.
    const size_t live = GetLiveGUIStyleRecordCount();
    // The finalisers are called directly, so the outcome doesn't depend on when a collection runs.
    // Margin and normal state belong to the style, so the count must not move.
    oe::RectOffset::kClassDef.finalizer(margin);
    oe::GUIStyleState::kClassDef.finalizer(oe::GUIStyle::get_normal(style));
    EXPECT_EQ(live, GetLiveGUIStyleRecordCount());
    // This offset made its own record, so the count falls by one and the pointer is cleared.
    oe::RectOffset::kClassDef.finalizer(offset);
    EXPECT_EQ(nullptr, offset->m_Ptr);
    EXPECT_EQ(live - 1, GetLiveGUIStyleRecordCount());
    // The style's record, with the offsets and states inside it, counts as one.
    oe::GUIStyle::kClassDef.finalizer(style);
    EXPECT_EQ(live - 2, GetLiveGUIStyleRecordCount());

    // A wrapper without a record refuses every accessor.
    oe::RectOffset* detached = oe::RectOffset::New(nullptr, nullptr);
    // New with two null arguments gives a wrapper that has no record to read.
    EXPECT_EQ("System.NullReferenceException: GetRef", Raised([&] { oe::RectOffset::get_left(detached); }));
    EXPECT_EQ("System.NullReferenceException: GetRef",
              Raised([&] { oe::GUIStyle::get_name(static_cast<oe::GUIStyle*>(mrt::ObjectNew(&oe::GUIStyle::kClassDef))); }));
}

// Look-ups go through a cache of the built-in styles plus the custom ones, keyed by name without
// regard to case.
TEST_F(GUITest, SkinCacheFindsStylesByNameInAnyCase)
{
    oe::GUISkin* skin = Keep(oe::GUISkin::New());
    oe::GUIStyle* custom = Style();
    oe::GUIStyle::set_name(custom, Str("label"));
    oe::GUIStyle* later = Style();
    oe::GUIStyle::set_name(later, Str("Knob"));
    oe::GUIStyle* knob = Style();
    oe::GUIStyle::set_name(knob, Str("KNOB"));
    // Four slots for three styles: slot 1 stays null, and building the cache has to cope with that
    // gap.
    auto* customs = static_cast<mrt::ArrayOf<oe::GUIStyle*>*>(mrt::ArrayNew(&oe::GUIStyle::kClassDef, 4));
    oe::GUIStyle** items = reinterpret_cast<oe::GUIStyle**>(mrt::ArrayData(customs));
    items[0] = custom;
    items[2] = later;
    items[3] = knob;
    // The array is filled before it is handed over, so the look-ups below find its styles.
    oe::GUISkin::set_customStyles(skin, customs);

    oe::GUIStyle* button = oe::GUISkin::get_button(skin);
    ASSERT_NE(nullptr, button);
    EXPECT_EQ(button, oe::GUISkin::FindStyle(skin, Str("BUTTON")));
    EXPECT_EQ(button, oe::GUISkin::FindStyle(skin, Str("button")));
    EXPECT_EQ("button", Text(oe::GUIStyle::get_name(button)));
    EXPECT_EQ("textfield", Text(oe::GUIStyle::get_name(oe::GUISkin::GetBuiltin(skin, oe::GUISkin::kTextField))));
    // A custom style replaces a built-in one for look-ups only; the later of two names wins.
    EXPECT_EQ(custom, oe::GUISkin::FindStyle(skin, Str("Label")));
    EXPECT_NE(custom, oe::GUISkin::get_label(skin));
    // "Knob" in slot 2 and "KNOB" in slot 3 share one key, and slot 3 is taken.
    EXPECT_EQ(knob, oe::GUISkin::FindStyle(skin, Str("knob")));
    EXPECT_EQ(nullptr, oe::GUISkin::FindStyle(skin, Str("absent")));

    // Every cached style once, in the cache's order.
    oe::GUISkin::StyleEnumerator* styles = oe::GUISkin::GetEnumerator(skin);
    int count = 0;
    // MoveNext comes before the first get_Current, as with a managed enumerator. Only non-null
    // styles are counted, so a null entry would not hide a missing one.
    while (oe::GUISkin::StyleEnumerator::MoveNext(styles))
        count += oe::GUISkin::StyleEnumerator::get_Current(styles) != nullptr ? 1 : 0;
    EXPECT_EQ(21, count) << "twenty built-in styles, one of them replaced, and one knob";
}

// Follows a look-up through three failures: an unknown name, a null custom array and a destroyed
// skin.
TEST_F(GUITest, MissingStylesLogAndGiveTheErrorStyle)
{
    oe::GUISkin* skin = Keep(oe::GUISkin::New());
    oe::Object::set_name(skin, Str("MySkin"));
    // The capture starts before the first failing look-up, so that its message is counted.
    LogCapture log;
    // GetStyle falls back to the shared error style, where FindStyle returns null for an unknown
    // name.
    oe::GUIStyle* error = oe::GUISkin::GetStyle(skin, Str("foo"));
    EXPECT_EQ(oe::GUISkin::get_error(), error);
    EXPECT_TRUE(oe::GUIStyle::get_stretchHeight(error));
    EXPECT_EQ(ColorRGBAf(1, 0, 0, 1), Native(error).m_States[::GUIStyle::kNormal].m_TextColor);
    EXPECT_EQ(1u, log.CountContaining("Unable to find style 'foo' in skin 'MySkin' Layout"));

    // A null array is reported but not fatal: the cache still answers for built-in names.
    oe::GUISkin::set_customStyles(skin, nullptr);
    EXPECT_EQ(1u, log.CountContaining("custom styles is null"));
    EXPECT_NE(nullptr, oe::GUISkin::FindStyle(skin, Str("box"))) << "the built-in styles stay";

    // Destroys the native object while the managed skin stays reachable. The name "box", found
    // just above, now gives null and a log message.
    DestroySingleObject(static_cast<::Object*>(skin->m_CachedPtr));
    EXPECT_EQ(nullptr, oe::GUISkin::FindStyle(skin, Str("box")));
    EXPECT_EQ(1u, log.CountContaining("GUISkin is NULL"));
}

// The skin asset's stored fields as the script field transfer writes and
// reads them under a MonoBehaviour root.
struct SkinData
{
    // The same Transfer writes from this skin or reads into it. The pointer owns nothing, so the
    // caller keeps the skin alive.
    mrt::Object* skin;
    static const char* GetTypeString() { return "MonoBehaviour"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        // The object's own class selects the fields to transfer.
        TransferScriptData(transfer, skin, skin->klass, nullptr);
    }
};

// Writes one changed skin, then reads the bytes into a new skin with each reader.
TEST_F(GUITest, SkinFieldsComeBackThroughTheScriptFieldTransfer)
{
    oe::GUISkin* source = Keep(oe::GUISkin::New());
    oe::GUISkin::OnEnable(source);
    Native(oe::GUISkin::get_button(source)).m_FontSize = 17;
    Native(oe::GUISkin::get_window(source)).m_Offsets[::GUIStyle::kPadding] = ::RectOffset{1, 2, 3, 4};
    oe::GUIStyle* custom = Style();
    oe::GUIStyle::set_name(custom, Str("Knob"));
    auto* customs = static_cast<mrt::ArrayOf<oe::GUIStyle*>*>(mrt::ArrayNew(&oe::GUIStyle::kClassDef, 1));
    reinterpret_cast<oe::GUIStyle**>(mrt::ArrayData(customs))[0] = custom;
    // Sets the field directly, not through set_customStyles, because the transfer works on the
    // fields and the source's cache isn't consulted here.
    source->m_CustomStyles = customs;
    source->m_Settings->m_CursorFlashSpeed = 2.5f;

    SkinData written{source};
    const dynamic_array<uint8_t> bytes = WriteValueBytes(written);
    // The tree comes from the same value as the bytes, so it describes their layout.
    const TypeTree tree = ValueTypeTree(written);
    for (Reader kind : kAllReaders)
    {
        // A new skin per reader keeps values loaded by one from making the next one pass.
        oe::GUISkin* loaded = Keep(oe::GUISkin::New());
        SkinData read{loaded};
        ASSERT_TRUE(ReadValueBytes(read, bytes, tree, kind)) << ReaderName(kind);
        // The engine enables the loaded skin, which builds its cache.
        oe::GUISkin::OnEnable(loaded);
        EXPECT_EQ(17, Native(oe::GUISkin::get_button(loaded)).m_FontSize) << ReaderName(kind);
        // The padding was stored as {1, 2, 3, 4}, so its third value, 3, is the top.
        EXPECT_EQ(3, oe::RectOffset::get_top(oe::GUIStyle::get_padding(oe::GUISkin::get_window(loaded))));
        oe::GUIStyle* knob = oe::GUISkin::FindStyle(loaded, Str("knob"));
        ASSERT_NE(nullptr, knob) << ReaderName(kind);
        // The custom style is stored by value: reading makes another object with the same name.
        EXPECT_NE(custom, knob) << "a style of its own";
        EXPECT_EQ(2.5f, loaded->m_Settings->m_CursorFlashSpeed);
    }
}
}
