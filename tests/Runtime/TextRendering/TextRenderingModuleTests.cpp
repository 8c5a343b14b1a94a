/*
 * Checks the text rendering module through the pointer the engine hands out. The first test looks
 * for the hooks that start-up left in the frame, exit-play and device lists, then runs the
 * module's operations on a static font and compares them with the text mesh cache. The second
 * destroys and recreates the module and registers its callbacks into a full and an empty table. It
 * leaves a live module behind, which a later test in the same process may need.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "Runtime/BaseClasses/GlobalCallbacks.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceCallbackLists.h"
#include "Runtime/Player/ModuleInterfaceRegistry.h"
#include "Runtime/Player/PlayerLoopCallbacks.h"
#include "Runtime/TextRendering/Font.h"
#include "Runtime/TextRendering/TextMeshCache.h"
#include "Runtime/TextRendering/TextRenderingModule.h"
#include "tests/support/FontFixtures.h"
#include "tests/Runtime/TextRendering/TextTestScope.h"

using namespace orvex::test;
using namespace TextRenderingPrivate;

namespace
{
// The engine's start-up made the module through list 0 of the module table.
TEST(TextRenderingModule, TheStartUpMakesTheModuleAndItsHooks)
{
    TextRendering::ITextRendering* module = GetITextRendering();
    ASSERT_NE(nullptr, module);
    EXPECT_EQ(&OnTextRenderingFrame, GetPlayerLoopCallbacks().slots[kTextRenderingUpkeep]);
    for (auto* list : {&GetGlobalCallbacks().exitPlayMode, &GetGfxDeviceCallbackLists().texturesLost,
                       &GetGfxDeviceCallbackLists().resourcesStale})
    {
        // Counts filled slots instead of naming one, so the check does not depend on registration
        // order or on what else uses the list.
        int filled = 0;
        for (size_t i = 0; i < CallbackArray<GlobalCallback>::kSlotCount; ++i)
            filled += list->GetSlot(i) != nullptr;
        EXPECT_GE(filled, 1);
    }

    // The five operations, in order, on a static font's cache entry.
    {
        // Declared before the font, so it is destroyed after it: the font goes while the recording
        // device is still the current one.
        TextTestScope scope;
        FontHolder font;
        MakeStaticFont(font);
        const UTF16String text(std::string("AB"));
        const int64_t sizeAndStyle = 0;
        CachedTextMesh* entry = module->GetCachedTextMesh(text, font.font, 0, 0, false, true,
                                                          ColorRGBA32(255, 255, 255, 255), sizeAndStyle, 0, 4, 1);
        ASSERT_NE(nullptr, entry);
        // Pointer equality shows that the module and the direct call share one cache entry for
        // equal arguments.
        EXPECT_EQ(entry, GetCachedTextMesh(text, font.font, 0, 0, false, true, ColorRGBA32(255, 255, 255, 255), 0, 0,
                                           4, 1, 0));
        EXPECT_EQ(10.0f, module->GetCursorPosition(*entry, Rectf(0, 0, 100, 100), 1).x);
        // Position 1 lies at x 10, and x 19 gives 2, the position after both characters.
        EXPECT_EQ(2, module->GetCharacterIndexAt(*entry, Rectf(0, 0, 100, 100), Vector2f(19, 5)));
        const uint16_t abc[] = {'A', 'B', 'C'};
        struct Case
        {
            float offset;
            uint32_t index;
        };
        // Offset 5 falls within A, 15 is past its advance of 10, and 100 is beyond the text, which
        // gives the length, 3.
        for (const Case& c : {Case{5, 0}, Case{15, 1}, Case{100, 3}})
            EXPECT_EQ(c.index, module->CharacterIndexAtOffset(*font.font, abc, 3, 0, 0, c.offset));
        const uint16_t absent[] = {'A', 'Z'};
        EXPECT_EQ(0xFFFFFFFFu, module->CharacterIndexAtOffset(*font.font, absent, 2, 0, 0, 50));
        module->FlushCachedTextMeshes();
        EXPECT_EQ(0u, GetCachedTextMeshCount());
    }
}

TEST(TextRenderingModule, NullOutsideItsLifeAndFullListsGoWithout)
{
    DestroyTextRenderingModule();
    EXPECT_EQ(nullptr, GetITextRendering());
    CreateTextRenderingModule();
    EXPECT_NE(nullptr, GetITextRendering());

    // A full table keeps what it has.
    RuntimeModuleCallbacks full;
    // Zeroing first gives known values to bytes the loop does not write, since the tables are
    // compared with memcmp below.
    std::memset(&full, 0, sizeof(full));
    auto other = []() {};
    auto otherPass = [](void* v) { return v; };
    for (int i = 0; i < RuntimeModuleCallbacks::kSlotCount; ++i)
    {
        full.initialize[i] = other;
        full.pass[i] = otherPass;
        full.shutdown[i] = other;
    }
    const RuntimeModuleCallbacks before = full;
    RegisterTextRenderingModuleCallbacks(full);
    EXPECT_EQ(0, std::memcmp(&before, &full, sizeof(full)));
    RuntimeModuleCallbacks empty;
    std::memset(&empty, 0, sizeof(empty));
    // With all slots free, each of the three lists takes its entry at index 0.
    RegisterTextRenderingModuleCallbacks(empty);
    EXPECT_EQ(&CreateTextRenderingModule, empty.initialize[0]);
    EXPECT_EQ(&DestroyTextRenderingModule, empty.shutdown[0]);
    ASSERT_NE(nullptr, empty.pass[0]);
    int value = 7;
    EXPECT_EQ(&value, empty.pass[0](&value)) << "list 1 hands its argument back";
}
}
