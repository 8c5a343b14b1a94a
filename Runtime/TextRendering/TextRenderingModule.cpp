/*
 * Builds the single object behind the engine's text rendering interface and ties the cached text
 * meshes to engine events. RegisterTextRenderingClasses stores a registration function, which
 * hands the create, pass-through and destroy functions to the module callback table. Creation
 * publishes the object and hooks up the per-frame expiry, the cache flushes and the font texture
 * rebuild; destruction withdraws the interface and empties the cache. The object holds no state of
 * its own: its methods forward to the mesh cache, a cached mesh or a font.
 */
#include "Runtime/TextRendering/TextRenderingModule.h"

#include <new>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/BaseClasses/GlobalCallbacks.h"
#include "Runtime/GfxDevice/GfxDeviceCallbackLists.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Math/Rect.h"
#include "Runtime/Player/ModuleInterfaceRegistry.h"
#include "Runtime/Player/PlayerLoopCallbacks.h"
#include "Runtime/TextRendering/Font.h"
#include "Runtime/TextRendering/GUIText.h"
#include "Runtime/TextRendering/TextMesh.h"
#include "Runtime/TextRendering/TextMeshCache.h"

namespace
{
using namespace TextRenderingPrivate;

class TextRenderingModule final : public TextRendering::ITextRendering
{
public:
    CachedTextMesh* GetCachedTextMesh(const UTF16String& text, Font* font, int anchor, int alignment, bool richText,
                                      bool pixelCorrect, const ColorRGBA32& color, int64_t sizeAndStyle,
                                      float wrapWidth, float tabSize, float lineSpacing) override
    {
        // Size sits in the low 32 bits and style in the high 32, so 0x0000000100000018 unpacks to
        // size 24 and style 1. Going through uint64_t keeps the shift free of sign bits.
        const int size = static_cast<int32_t>(static_cast<uint64_t>(sizeAndStyle) & 0xFFFFFFFFu);
        const int style = static_cast<int32_t>(static_cast<uint64_t>(sizeAndStyle) >> 32);
        // The qualified name reaches the free function; unqualified, this method would hide it.
        // Size and style are passed apart there, with style last.
        return TextRenderingPrivate::GetCachedTextMesh(text, font, anchor, alignment, richText, pixelCorrect, color,
                                                       size, wrapWidth, tabSize, lineSpacing, style);
    }
    Vector2f GetCursorPosition(const CachedTextMesh& mesh, const Rectf& rect, int index) override
    {
        return mesh.GetCursorPosition(rect, index);
    }
    int GetCharacterIndexAt(const CachedTextMesh& mesh, const Rectf& rect, const Vector2f& point) override
    {
        return mesh.GetCharacterIndexAt(rect, point);
    }
    void FlushCachedTextMeshes() override { TextRenderingPrivate::FlushCachedTextMeshes(); }
    uint32_t CharacterIndexAtOffset(Font& font, const uint16_t* codes, int count, int size, int style,
                                    float offset) override
    {
        return font.CharacterIndexAtOffset(codes, count, size, style, offset);
    }
};

// Null except between creation and destruction; both functions test it, so repeating either is
// harmless.
TextRenderingModule* g_Module = nullptr;

void* PassThrough(void* value)
{
    return value;
}

void FlushCachedTextMeshesCallback()
{
    TextRenderingPrivate::FlushCachedTextMeshes();
}

void RebuildAllDynamicFontTexturesCallback()
{
    RebuildAllDynamicFontTextures();
}
}

void RegisterTextRenderingClasses()
{
    TextRenderingPrivate::Font::RegisterClassCallbacks();
    TextRenderingPrivate::GUIText::RegisterClassCallbacks();
    TextRenderingPrivate::TextMesh::RegisterClassCallbacks();
    SetTextRenderingModuleRegistration(&RegisterTextRenderingModuleCallbacks);
}

void RegisterTextRenderingModuleCallbacks(RuntimeModuleCallbacks& callbacks)
{
    callbacks.Register(&CreateTextRenderingModule, &PassThrough, &DestroyTextRenderingModule);
}

void CreateTextRenderingModule()
{
    if (g_Module == nullptr)
    {
        // Placement new into labelled memory: the object must be ended by an explicit destructor
        // call and FreeWithLabel with the same label, not by delete.
        void* memory = AllocateWithLabel(sizeof(TextRenderingModule), 16, kMemFont);
        g_Module = new (memory) TextRenderingModule();
    }
    SetITextRendering(g_Module);
    GetPlayerLoopCallbacks().slots[kTextRenderingUpkeep] = &OnTextRenderingFrame;
    // Each in the first free slot of its list, once however often the module
    // is made (a full list goes without).
    auto once = [](auto& list, GlobalCallback callback) {
        if (!list.IsRegistered(callback))
            list.Register(callback);
    };
    // These are free functions that never touch g_Module, so they can still run after the module
    // object is destroyed.
    once(GetGlobalCallbacks().exitPlayMode, &FlushCachedTextMeshesCallback);
    once(GetGfxDeviceCallbackLists().texturesLost, &RebuildAllDynamicFontTexturesCallback);
    once(GetGfxDeviceCallbackLists().resourcesStale, &FlushCachedTextMeshesCallback);
}

void DestroyTextRenderingModule()
{
    if (g_Module != nullptr)
    {
        g_Module->~TextRenderingModule();
        FreeWithLabel(g_Module, kMemFont);
        g_Module = nullptr;
    }
    // Callers see a null interface before the cached meshes go.
    SetITextRendering(nullptr);
    TextRenderingPrivate::FlushCachedTextMeshes();
}

void OnTextRenderingFrame()
{
    ExpireCachedTextMeshes();
}
