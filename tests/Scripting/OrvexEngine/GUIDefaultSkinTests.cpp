// The default skin as scripts reach it (GUIUtility.GetDefaultSkin over the
// engine's internal call), loaded from the built-in set the player writes.
#include <gtest/gtest.h>

#include <string>

#include "Platform/ManagedRuntime/Mrt.h"
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/IMGUI/GUIManager.h"
#include "Runtime/IMGUI/GUIStyle.h"
#include "Runtime/Mono/MonoBehaviour.h"
#include "Runtime/Resources/BuiltinResourceManager.h"
#include "Runtime/Textures/Texture2D.h"
#include "Scripting/OrvexEngine/GUI/GUI.h"
#include "Scripting/OrvexEngine/GUI/GUISkin.h"
#include "Scripting/OrvexEngine/GUI/GUIStyle.h"
#include "artifacts/generated/common/runtime/RuntimeBindings.h"
#include "tests/support/BuiltinResourceFiles.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestFolders.h"
#include "tools/LightVolumeMeshes/LightVolumeMeshes.h"

namespace gui_default_skin_tests
{
namespace oe = OrvexEngine;
using namespace orvex::test;

// The script object holds its native style as an untyped pointer, and the leading :: picks the
// engine's GUIStyle over the wrapper of the same name. Neither the style nor its m_Ptr may be
// null, and the reference is good only while the native style lives.
const ::GUIStyle& Native(oe::GUIStyle* style)
{
    return *static_cast<const ::GUIStyle*>(style->m_Ptr);
}

// The state is an index into m_States, so pass one of the engine's constants such as kNormal. A
// state without a texture gives an empty string, which the label check below expects.
std::string BackgroundName(oe::GUIStyle* style, int state)
{
    const Texture* texture = Native(style).m_States[state].m_Background.Dereference();
    return texture != nullptr ? texture->GetName() : "";
}

TEST(GUIDefaultSkin, ScriptsGetTheBuiltinSkinWithItsTexturesAndAGoneOneIsLoadedAgain)
{
    // The engine's calls, not a fixture's stand-ins.
    RegisterRuntimeBindings();
    const std::string path = TestPath("gui-default-skin/resources");
    ASSERT_TRUE(WriteBuiltinResourcesFile(path, orvex::tools::GameSkinBuiltinObjects()));
    UseBuiltinResourcesFile(path);
    // One capture serves the whole test. The checks that the failure message is absent must stay
    // ahead of the bare set at the end, which is expected to log that very message.
    LogCapture log;

    oe::GUISkin* skin = oe::GUIUtility::GetDefaultSkin();
    ASSERT_NE(nullptr, skin) << log.AllText();
    EXPECT_FALSE(log.Contains("could not be loaded from the resource file")) << log.AllText();
    EXPECT_EQ(skin, oe::GUIUtility::GetDefaultSkin()) << "one skin while it lives";
    // This is the engine's own function, not the script wrapper called above. It gives the native
    // object, whose instance ID must be the one the resource manager has for the stored skin.
    MonoBehaviour* native = GetDefaultSkin();
    ASSERT_NE(nullptr, native);
    EXPECT_EQ(native->GetInstanceID(),
              GetBuiltinResourceManager().FindResourceInstanceID(kMonoBehaviourClassID, "GameSkin/GameSkin.guiskin"));

    // The styles as stored: backgrounds by state, borders, alignment; the
    // style cache finds them by name.
    oe::GUIStyle* button = oe::GUISkin::get_button(skin);
    ASSERT_NE(nullptr, button);
    // Compared by pointer: the lookup by name must give the very object that the property gives,
    // not an equal style.
    EXPECT_EQ(button, oe::GUISkin::FindStyle(skin, mrt::StringNew("Button")));
    EXPECT_EQ("GameSkin/button.png", BackgroundName(button, ::GUIStyle::kNormal));
    EXPECT_EQ("GameSkin/button hover.png", BackgroundName(button, ::GUIStyle::kHover));
    EXPECT_EQ("GameSkin/button active.png", BackgroundName(button, ::GUIStyle::kActive));
    EXPECT_EQ("GameSkin/button on.png", BackgroundName(button, ::GUIStyle::kOnNormal));
    EXPECT_EQ(4, Native(button).m_Alignment) << "middle centre";
    EXPECT_EQ(6, Native(button).m_Offsets[::GUIStyle::kBorder].m_Left);
    EXPECT_EQ("", BackgroundName(oe::GUISkin::get_label(skin), ::GUIStyle::kNormal));
    EXPECT_TRUE(Native(oe::GUISkin::get_label(skin)).m_WordWrap);
    EXPECT_EQ("GameSkin/window on.png", BackgroundName(oe::GUISkin::get_window(skin), ::GUIStyle::kOnNormal));
    // The background is held as a general Texture, but the width is asked of a Texture2D. A
    // missing texture and one of another kind both give null here and stop at the assertion.
    const Texture2D* box = dynamic_cast<const Texture2D*>(
        Native(oe::GUISkin::get_box(skin)).m_States[::GUIStyle::kNormal].m_Background.Dereference());
    ASSERT_NE(nullptr, box);
    EXPECT_EQ(16, box->GetDataWidth());
    EXPECT_FALSE(log.Contains("could not be loaded from the resource file")) << log.AllText();

    // Gone (the set handed back and taken again): the remembered skin is not
    // answered, the set's new one is.
    DestroySingleObject(native);
    // From here on native is destroyed and must not be used. The old skin serves only for the
    // address comparison below.
    StopUsingBuiltinResourcesFile();
    UseBuiltinResourcesFile(path);
    oe::GUISkin* again = oe::GUIUtility::GetDefaultSkin();
    ASSERT_NE(nullptr, again);
    EXPECT_NE(skin, again);
    EXPECT_EQ("GameSkin/button.png", BackgroundName(oe::GUISkin::get_button(again), ::GUIStyle::kNormal));

    // A set without the skin: none, said once by the resource lookup.
    StopUsingBuiltinResourcesFile();
    const std::string bare = TestPath("gui-default-skin/bare");
    // An empty list must still write a usable file, so that what fails next is the lookup of the
    // skin and not the opening of the set.
    ASSERT_TRUE(WriteBuiltinResourcesFile(bare, {}));
    UseBuiltinResourcesFile(bare);
    // The reloaded skin was not destroyed by this test, so null also shows that a skin from the
    // set just handed back is no longer answered.
    EXPECT_EQ(nullptr, GetDefaultSkin());
    EXPECT_TRUE(log.Contains("GameSkin/GameSkin.guiskin could not be loaded from the resource file"));
    // Hands the bare set back, so that later tests in the same process do not run on a set without
    // a skin.
    StopUsingBuiltinResourcesFile();
}
}
