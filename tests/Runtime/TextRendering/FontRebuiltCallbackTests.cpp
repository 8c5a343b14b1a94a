/*
 * Checks when managed code is told that a font's texture was rebuilt. A small managed class with
 * one static method is subscribed to the textureRebuilt event and records the fonts it receives,
 * and the test then loads a font and requests characters until the texture has to be rebuilt. The
 * recording list and the texture size limit are global, so the test clears the one and restores
 * the other.
 */
#include <gtest/gtest.h>

#include <vector>

#include "Platform/ManagedRuntime/Mrt.h"
#include "Platform/ManagedRuntime/MrtDefine.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Mono/ScriptingObjects.h"
#include "Runtime/TextRendering/Font.h"
#include "Scripting/OrvexEngine/TextGeneration.h"
#include "tests/support/FontFixtures.h"

using namespace orvex::test;
namespace oe = OrvexEngine;

namespace
{
// Global because OnRebuilt is a static method without a receiver and has nowhere else to record
// its calls.
std::vector<oe::Font*> g_Rebuilt;
void OnRebuilt(oe::Font* font)
{
    g_Rebuilt.push_back(font);
}
// Adds no fields to mrt::Object, which is why the class definition can give sizeof(mrt::Object) as
// the instance size.
struct RebuildListeners : mrt::Object
{
    static const mrt::ClassDef kClassDef;
};
const mrt::MethodDef kListenerMethods[] = {mrt::StaticMethod<&OnRebuilt>("OnRebuilt")};
const mrt::ClassDef RebuildListeners::kClassDef = {.nameSpace = "Game",
                                                   .name = "FontRebuildListeners",
                                                   .parent = &mrt::kObjectClass,
                                                   .elementType = mrt::kTypeClass,
                                                   .instanceSize = sizeof(mrt::Object),
                                                   .methods = kListenerMethods,
                                                   .methodCount = MRT_COUNT(kListenerMethods)};

// Managed code hears of a rebuild once per outermost rebuild, with the font's
// wrapper; a load in mode 1 tells it too, a plain load does not.
TEST(FontRebuiltCallback, ManagedCodeHearsEachOutermostRebuildOnce)
{
    // The target is null because OnRebuilt is static.
    auto* handler = static_cast<oe::Font::TextureRebuiltHandler*>(
        mrt::DelegateNew(&oe::Font::TextureRebuiltHandler::kClassDef,
                         mrt::ClassFindMethod(&RebuildListeners::kClassDef, "OnRebuilt", -1, 2), nullptr));
    oe::Font::add_textureRebuilt(handler);
    g_Rebuilt.clear();
    const int maxTextureSize = GetGraphicsCaps().maxTextureSize;
    // Sets a known limit for texture growth, so the result does not depend on the graphics device;
    // the old value returns at the end.
    GetGraphicsCaps().maxTextureSize = 4096;

    FontHolder holder;
    MakeDynamicFont(holder, kDejaVuSansPath, 16);
    EXPECT_TRUE(g_Rebuilt.empty()) << "a plain load notifies the text, not managed code";
    holder->OnAfterLoad(1);
    ASSERT_EQ(1u, g_Rebuilt.size());
    // The comparison is by address, since the event must pass the font's existing wrapper and not
    // a second one.
    EXPECT_EQ(static_cast<void*>(GetScriptingWrapper(holder.font)), static_cast<void*>(g_Rebuilt[0]));

    // Characters that fit: no rebuild. Then more than the texture holds: one
    // call, however many rebuilds and growths it took.
    g_Rebuilt.clear();
    std::vector<uint16_t> codes;
    for (uint16_t c = 'A'; c <= 'Z'; ++c)
        codes.push_back(c);
    ASSERT_TRUE(holder->EnsureCharacters(codes.data(), static_cast<int>(codes.size()), 16, 0));
    EXPECT_TRUE(g_Rebuilt.empty());
    for (uint16_t c = 0xC0; c < 0x180; ++c)
        codes.push_back(c);
    // By now the list holds 26 + 192 = 218 characters, requested at size 60 and not 16, which is
    // more than the current texture can take.
    ASSERT_TRUE(holder->EnsureCharacters(codes.data(), static_cast<int>(codes.size()), 60, 0));
    EXPECT_EQ(1u, g_Rebuilt.size());
    // A depth of 0 shows that each nested notification scope was closed; one left open would make
    // later rebuilds look nested.
    EXPECT_EQ(0, TextRenderingPrivate::GetFontTextureNotificationDepth());

    oe::Font::remove_textureRebuilt(handler);
    g_Rebuilt.clear();
    GetGraphicsCaps().maxTextureSize = maxTextureSize;
}
}
