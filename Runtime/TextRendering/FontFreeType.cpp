/*
 * Opens font faces through FreeType, finds one that can draw a given character and rasterises it
 * to 8-bit gray. InitializeFreeType has to run first, since opening a face needs the shared
 * library it creates. A lookup goes from the font's own cache to the caches of its fallback fonts,
 * then to a table of system font files. RenderGlyph chains that search with sizing, loading,
 * rendering and conversion, while LoadEmbeddedFaces seeds the cache from font data in memory.
 * Faces belong to the cache that stores them and end with it or with the library, whichever goes
 * first.
 */
#include "Runtime/TextRendering/FontFreeType.h"

#include FT_BITMAP_H
#include FT_MODULE_H

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Player/PlayerServiceHooks.h"
#include "Runtime/Resources/BuiltinResourceManager.h"
#include "Runtime/TextRendering/Font.h"

namespace TextRenderingPrivate
{
namespace
{
constexpr uint32_t kFreeTypeAlignment = 16;

FT_Library g_Library = nullptr;
bool g_LibraryStarted = false;
// Counts the process libraries made: faces remember theirs.
uint32_t g_LibraryGeneration = 0;
// One conversion target shared by every font: pixels that RenderGlyph returns from it last only
// until the next glyph that needs converting.
FT_Bitmap g_ConversionBitmap;
bool g_ConversionBitmapInitialized = false;

struct SystemFontEntry
{
    std::string path;
    int faceIndex = 0;
};
std::map<FaceKey, SystemFontEntry>* g_SystemFontTable = nullptr;
std::vector<std::string>* g_FallbackFontNames = nullptr;
// The memory record of each library made here (FreeType keeps it in a
// record whose layout is internal).
std::vector<std::pair<FT_Library, FT_Memory>> g_LibraryMemories;

// FreeType's memory hooks: null on failure (never an abort), so that FreeType
// reports its own out-of-memory error.
void* FreeTypeAlloc(FT_Memory, long size)
{
    if (size <= 0)
        return nullptr;
    return AllocateWithLabel(static_cast<size_t>(size), kFreeTypeAlignment, kMemFont,
                             kAllocateOptionReturnNullIfOutOfMemory, "", __LINE__);
}

void FreeTypeFree(FT_Memory, void* block)
{
    FreeWithLabel(block, kMemFont);
}

void* FreeTypeRealloc(FT_Memory, long, long newSize, void* block)
{
    if (newSize <= 0)
        return nullptr;
    return ReallocateWithLabel(block, static_cast<size_t>(newSize), kFreeTypeAlignment, kMemFont,
                               kAllocateOptionReturnNullIfOutOfMemory, "", __LINE__);
}

int StyleOfFace(FT_Face face)
{
    // Bit 0 is bold and bit 1 italic, the same bits that RenderGlyph tests, so a bold italic face
    // gives 3.
    int style = 0;
    if (face->style_flags & FT_STYLE_FLAG_BOLD)
        style |= 1;
    if (face->style_flags & FT_STYLE_FLAG_ITALIC)
        style |= 2;
    return style;
}

const char* CanonicalStyleName(int style)
{
    static const char* const kNames[] = {"Regular", "Bold", "Italic", "Bold Italic"};
    return kNames[style & 3];
}

std::map<FaceKey, SystemFontEntry>& SystemFontTable()
{
    if (g_SystemFontTable == nullptr)
        g_SystemFontTable = new std::map<FaceKey, SystemFontEntry>();
    return *g_SystemFontTable;
}

void AddSystemFontEntry(const FaceKey& key, const std::string& path, int index, const std::string& styleName)
{
    std::map<FaceKey, SystemFontEntry>& table = SystemFontTable();
    auto it = table.find(key);
    if (it == table.end())
    {
        table.emplace(key, SystemFontEntry{path, index});
        return;
    }
    if (it->second.path == path && it->second.faceIndex == index)
        return;
    // Within a family the first face of a style wins, unless a later one
    // carries the style's exact canonical name.
    if (styleName == CanonicalStyleName(key.style))
        it->second = SystemFontEntry{path, index};
}
}

namespace
{
bool KeyLess(std::string_view a, int aStyle, std::string_view b, int bStyle)
{
    const size_t shorter = std::min(a.size(), b.size());
    // An empty view may hold a null pointer, which memcmp must not be given even for zero bytes.
    const int bytes = shorter == 0 ? 0 : std::memcmp(a.data(), b.data(), shorter);
    if (bytes != 0)
        return bytes < 0;
    if (a.size() != b.size())
        return a.size() < b.size();
    return aStyle < bStyle;
}
}

bool operator<(const FaceKey& a, const FaceKey& b)
{
    return KeyLess(a.name, a.style, b.name, b.style);
}

bool FaceKeyLess::operator()(const FaceKey& a, const FaceKeyView& b) const
{
    return KeyLess(a.name, a.style, b.name, b.style);
}

bool FaceKeyLess::operator()(const FaceKeyView& a, const FaceKey& b) const
{
    return KeyLess(a.name, a.style, b.name, b.style);
}

FaceCache::~FaceCache()
{
    // A font that outlives the library (FT_Done_Library closed its faces).
    if (g_Library == nullptr || m_LibraryGeneration != g_LibraryGeneration)
        return;
    for (auto& entry : m_Faces)
        if (entry.second != nullptr)
            FT_Done_Face(entry.second);
}

FT_Face FaceCache::Find(const FaceKey& key, bool* found) const
{
    return Find(FaceKeyView{key.name, key.style}, found);
}

FT_Face FaceCache::Find(const FaceKeyView& key, bool* found) const
{
    auto it = m_Faces.find(key);
    if (found != nullptr)
        *found = it != m_Faces.end();
    return it != m_Faces.end() ? it->second : nullptr;
}

void FaceCache::Store(const FaceKey& key, FT_Face face)
{
    m_LibraryGeneration = g_LibraryGeneration;
    auto it = m_Faces.find(key);
    if (it == m_Faces.end())
    {
        m_Faces.emplace(key, face);
        return;
    }
    // Storing the same face again must not close it, or the entry would keep a dead pointer.
    if (it->second != nullptr && it->second != face)
        FT_Done_Face(it->second);
    it->second = face;
}

FT_MemoryRec_ GetEngineFreeTypeMemory()
{
    FT_MemoryRec_ memory;
    memory.user = nullptr;
    memory.alloc = &FreeTypeAlloc;
    memory.free = &FreeTypeFree;
    memory.realloc = &FreeTypeRealloc;
    return memory;
}

int CreateFreeTypeLibrary(FT_Library& library, const FT_MemoryRec_& memoryTemplate)
{
    library = nullptr;
    // The record is on the heap because FreeType keeps the pointer and calls through it until the
    // library is gone; a local copy would be dead by then.
    FT_Memory memory = static_cast<FT_Memory>(AllocateWithLabel(sizeof(FT_MemoryRec_), kFreeTypeAlignment, kMemFont,
                                                                kAllocateOptionReturnNullIfOutOfMemory, "", __LINE__));
    if (memory == nullptr)
    {
        ORVEX_LOG_ERROR("FT_Init_FreeType: cannot allocate memory manager");
        return FT_Err_Unimplemented_Feature;
    }
    *memory = memoryTemplate;
    const FT_Error error = FT_New_Library(memory, &library);
    if (error != 0)
    {
        library = nullptr;
        FreeWithLabel(memory, kMemFont);
        return error;
    }
    // FT_New_Library starts with no modules: without this step there would be no font drivers to
    // open files and no renderers to draw outlines.
    FT_Add_Default_Modules(library);
    g_LibraryMemories.emplace_back(library, memory);
    return 0;
}

void DestroyFreeTypeLibrary(FT_Library library)
{
    if (library == nullptr)
        return;
    // The library frees its own memory through the record, so the record must outlive this call.
    // Open faces are closed here too, hence the generation check in FaceCache's destructor.
    FT_Done_Library(library);
    for (auto it = g_LibraryMemories.begin(); it != g_LibraryMemories.end(); ++it)
        if (it->first == library)
        {
            FreeWithLabel(it->second, kMemFont);
            g_LibraryMemories.erase(it);
            break;
        }
}

void InitializeFreeType()
{
    if (g_FallbackFontNames == nullptr)
        g_FallbackFontNames = new std::vector<std::string>();
    if (CreateFreeTypeLibrary(g_Library, GetEngineFreeTypeMemory()) != 0)
        ORVEX_LOG_ERROR("Could not initialize FreeType");
    ++g_LibraryGeneration;
    g_LibraryStarted = true;
}

void CleanupFreeType()
{
    // The bitmap's buffer came from this library's memory, so it has to be released before the
    // library is destroyed.
    if (g_ConversionBitmapInitialized && g_Library != nullptr)
        FT_Bitmap_Done(g_Library, &g_ConversionBitmap);
    g_ConversionBitmapInitialized = false;
    if (g_LibraryStarted)
        DestroyFreeTypeLibrary(g_Library);
    g_Library = nullptr;
    g_LibraryStarted = false;
    delete g_SystemFontTable;
    g_SystemFontTable = nullptr;
    delete g_FallbackFontNames;
    g_FallbackFontNames = nullptr;
}

FT_Library GetFreeTypeLibrary()
{
    return g_Library;
}

const std::vector<std::string>& GetFallbackFontNames()
{
    if (g_FallbackFontNames == nullptr)
        g_FallbackFontNames = new std::vector<std::string>();
    if (g_FallbackFontNames->empty())
        *g_FallbackFontNames = {"Arial",     "Arial Unicode MS",          "Microsoft Sans Serif", "Microsoft YaHei",
                                "Gulim",     "MS Gothic",                 "Hiragino Kaku Gothic ProN",
                                "Heiti TC",  "AppleGothic",               ".LastResort",          "LastResort"};
    return *g_FallbackFontNames;
}

FT_Int32 GetLoadFlagsForRenderingMode(int mode)
{
    // The flags also carry the render target that RenderGlyph reads back with FT_LOAD_TARGET_MODE.
    // Mode 2 therefore renders 1-bit bitmaps that need conversion, while the others render with
    // 256 gray levels.
    switch (mode)
    {
        case 0:
        case 3:
            return FT_LOAD_NO_HINTING;
        case 1:
            return FT_LOAD_DEFAULT;
        case 2:
            return FT_LOAD_TARGET_MONO;
        default:
            ORVEX_LOG_ERROR("Unknown font rendering mode.");
            return FT_LOAD_NO_HINTING;
    }
}

void RegisterFontFile(const std::string& path)
{
    if (g_Library == nullptr)
        return;
    // The count is known only once a face is open. For a collection of three, opening index 0
    // raises the limit to 3 and indices 1 and 2 follow; if index 0 fails, the loop ends.
    long faceCount = 1;
    for (long i = 0; i < faceCount; ++i)
    {
        FT_Face face = nullptr;
        if (FT_New_Face(g_Library, path.c_str(), i, &face) != 0)
            continue;
        faceCount = face->num_faces;
        if (face->family_name != nullptr && (face->face_flags & FT_FACE_FLAG_SCALABLE) != 0)
            AddSystemFontEntry(FaceKey{face->family_name, StyleOfFace(face)}, path, static_cast<int>(i),
                               face->style_name != nullptr ? face->style_name : "");
        FT_Done_Face(face);
    }
}

bool FindSystemFontEntry(const FaceKey& key, std::string& path, int& faceIndex)
{
    if (g_SystemFontTable == nullptr)
        return false;
    auto it = g_SystemFontTable->find(key);
    if (it == g_SystemFontTable->end())
        return false;
    path = it->second.path;
    faceIndex = it->second.faceIndex;
    return true;
}

FT_Face LoadSystemFace(FaceCache& cache, const FaceKey& key)
{
    std::map<FaceKey, SystemFontEntry>& table = SystemFontTable();
    auto it = table.find(key);
    if (it == table.end())
    {
        // Not registered yet: ask the system for a file by family name. table refers to the same
        // map that RegisterFontFile fills, so the second find sees the new entries; it still
        // misses when the file lacks the requested style.
        const std::string path = GetSystemFontPathFromShell(key.name);
        if (path.empty())
            return nullptr;
        RegisterFontFile(path);
        it = table.find(key);
        if (it == table.end())
            return nullptr;
    }
    FT_Face face = nullptr;
    if (g_Library == nullptr || FT_New_Face(g_Library, it->second.path.c_str(), it->second.faceIndex, &face) != 0)
        face = nullptr;
    // Remembered even when the open failed: no second attempt.
    cache.Store(key, face);
    return face;
}

FT_Face FindCachedFace(FaceCache& cache, const FaceKey& key, const FallbackFontList& fallbacks)
{
    return FindCachedFace(cache, FaceKeyView{key.name, key.style}, fallbacks);
}

FT_Face FindCachedFace(FaceCache& cache, const FaceKeyView& key, const FallbackFontList& fallbacks)
{
    bool found = false;
    // Tests found and not the pointer: a stored null ends the search here, without trying the
    // fallbacks or the disk again.
    if (FT_Face face = cache.Find(key, &found); found)
        return face;
    for (const PPtr<Font>& fallback : fallbacks)
    {
        Font* font = fallback.Dereference();
        if (font == nullptr || &font->GetFaceCache() == &cache)
            continue;
        // Only faces the fallback has already opened count, and its own fallbacks are not
        // followed, so fonts that refer to each other cannot loop.
        if (FT_Face face = font->GetFaceCache().Find(key))
            return face;
    }
    return LoadSystemFace(cache, FaceKey{std::string(key.name), key.style});
}

namespace
{
FT_Face FindFaceWithGlyph(FaceCache& cache, const FaceKeyView& key, const FallbackFontList& fallbacks, uint32_t code,
                          FT_UInt* glyph)
{
    FT_UInt index = 0;
    FT_Face face = FindCachedFace(cache, key, fallbacks);
    // Glyph index 0 is FreeType's "missing glyph", so a face returning it does not cover the
    // character.
    if (face == nullptr || (index = FT_Get_Char_Index(face, code)) == 0)
    {
        // Falls back to the family's regular face; RenderGlyph then widens or slants it to imitate
        // the style. Style 0 was itself the regular lookup, so nothing is left to try.
        face = key.style != 0 ? FindCachedFace(cache, FaceKeyView{key.name, 0}, fallbacks) : nullptr;
        if (face == nullptr || (index = FT_Get_Char_Index(face, code)) == 0)
            return nullptr;
    }
    if (glyph != nullptr)
        *glyph = index;
    return face;
}
}

FT_Face FindFaceWithGlyph(FaceCache& cache, const FaceKey& key, const FallbackFontList& fallbacks, uint32_t code,
                          FT_UInt* glyph)
{
    return FindFaceWithGlyph(cache, FaceKeyView{key.name, key.style}, fallbacks, code, glyph);
}

FT_Face SelectFaceForCharacter(FaceCache& cache, const std::vector<std::string>& names,
                               const FallbackFontList& fallbacks, int style, uint32_t code, FT_UInt* glyph)
{
    for (const std::string& name : names)
    {
        if (FT_Face face = FindFaceWithGlyph(cache, FaceKeyView{name, style}, fallbacks, code, glyph))
            return face;
        // A name may carry its style. "Arial Bold Italic" with style 0 first becomes "Arial
        // Italic" with style 1, then "Arial" with style 3, and is searched again under that key.
        std::string derived = name;
        int derivedStyle = style;
        if (size_t at = derived.find(" Bold"); at != std::string::npos)
        {
            derived.erase(at, 5);
            derivedStyle |= 1;
        }
        if (size_t at = derived.find(" Italic"); at != std::string::npos)
        {
            derived.erase(at, 7);
            derivedStyle |= 2;
        }
        if (FT_Face face = FindFaceWithGlyph(cache, FaceKeyView{derived, derivedStyle}, fallbacks, code, glyph))
            return face;
    }
    for (const std::string& name : GetFallbackFontNames())
        if (FT_Face face = FindFaceWithGlyph(cache, FaceKeyView{name, style}, fallbacks, code, glyph))
            return face;
    return nullptr;
}

bool ComputeVerticalMetrics(FaceCache& cache, const std::vector<std::string>& names, int size,
                            const FallbackFontList& fallbacks, float& ascent, float& lineSpacing)
{
    for (const std::string& name : names)
    {
        FT_Face face = FindCachedFace(cache, FaceKey{name, 0}, fallbacks);
        if (face == nullptr)
            continue;
        // A face FreeType cannot size (a bitmap-only face, a size out of
        // range) keeps its metrics at zero pixels per em.
        const FT_UInt pixels = static_cast<FT_UInt>(std::clamp(size, 0, GetLargestGlyphPixelSize()));
        FT_Set_Pixel_Sizes(face, pixels, 0);
        const float ppem = static_cast<float>(face->size != nullptr ? face->size->metrics.y_ppem : 0);
        const float unitsPerEM = face->units_per_EM != 0 ? static_cast<float>(face->units_per_EM) : 1.0f;
        // Font units scale by pixels per em: an ascender of 1600 with 2000 units per em at 20
        // pixels gives 16.
        ascent = static_cast<float>(face->ascender) * ppem / unitsPerEM;
        lineSpacing = static_cast<float>(face->height) * ppem / unitsPerEM;
        return true;
    }
    return false;
}

int GetLargestGlyphPixelSize()
{
    return std::min(GetGraphicsCaps().maxTextureSize, 4096);
}

// ---- the font's side

void Font::LoadEmbeddedFaces()
{
    // FreeType does not copy the data, so m_FontData must stay in place and unchanged while these
    // faces are open. An already filled cache is left alone.
    if (!m_FontData.empty() && m_FaceCache->Empty() && g_Library != nullptr)
    {
        FT_Face face = nullptr;
        if (FT_New_Memory_Face(g_Library, m_FontData.data(), static_cast<FT_Long>(m_FontData.size()), 0, &face) != 0)
            ORVEX_LOG_ERROR("Failed to load font from memory");
        else
        {
            const std::string family = face->family_name != nullptr ? face->family_name : "Unreadeable font name.";
            // The embedded family goes first so that the search tries it before the listed names;
            // the test keeps a second load from inserting it twice.
            if (m_FontNames.empty() || m_FontNames.front() != family)
                m_FontNames.insert(m_FontNames.begin(), family);
            const int style = StyleOfFace(face);
            m_FaceCache->Store(FaceKey{family, style}, face);
            if (style != 0)
            {
                // The family always has a regular entry.
                FT_Face regular = nullptr;
                // Opened a second time instead of storing the same pointer under both keys: the
                // cache closes each entry, and a shared face would be closed twice.
                if (FT_New_Memory_Face(g_Library, m_FontData.data(), static_cast<FT_Long>(m_FontData.size()), 0,
                                       &regular) == 0)
                    m_FaceCache->Store(FaceKey{family, 0}, regular);
            }
        }
    }
    // Zero stands for not yet computed. If neither the font's own names nor the shared fallback
    // names give a face, the next call tries again.
    if (m_Ascent == 0.0f)
    {
        float ascent = 0.0f, lineSpacing = 0.0f;
        if (ComputeVerticalMetrics(*m_FaceCache, m_FontNames, m_FontSize, m_FallbackFonts, ascent, lineSpacing) ||
            ComputeVerticalMetrics(*m_FaceCache, GetFallbackFontNames(), m_FontSize, m_FallbackFonts, ascent,
                                   lineSpacing))
        {
            m_Ascent = ascent;
            m_LineSpacing = lineSpacing;
        }
    }
}

// Null with the outputs untouched means failure; a blank glyph such as a space also returns null
// but sets all the outputs, including the advance. The pixels belong to the face's glyph slot or
// to the shared conversion bitmap, so the caller must use or copy them before the next call.
const uint8_t* Font::RenderGlyph(int& width, int& rows, int& pitch, Rectf& vert, float& advance, int code, int size,
                                 int style)
{
    if (size == 0)
        size = m_FontSize;
    // Sizes come from markup, components and scripts: one beyond the largest
    // texture could never be packed, and size x 64 would overflow.
    if (size < 0 || size > GetLargestGlyphPixelSize())
        return nullptr;
    // The search already looked the glyph up in the face it chose.
    FT_UInt glyph = 0;
    FT_Face face = SelectFaceForCharacter(*m_FaceCache, m_FontNames, m_FallbackFonts, style, static_cast<uint32_t>(code),
                                          &glyph);
    if (face == nullptr)
    {
        // Last resort: the built-in Arial searches with its own names, fallbacks and cache, so
        // faces it opens stay with it. The test against this avoids repeating the search that just
        // failed.
        BuiltinResourceManager& builtins = GetBuiltinResourceManager();
        const InstanceID id = builtins.FindResourceInstanceID(kClassID, "Arial.ttf");
        Font* arial = id != 0 ? static_cast<Font*>(builtins.GetResource(kClassID, "Arial.ttf")) : nullptr;
        if (arial != nullptr && arial != this)
            face = SelectFaceForCharacter(*arial->m_FaceCache, arial->m_FontNames, arial->m_FallbackFonts, style,
                                          static_cast<uint32_t>(code), &glyph);
    }
    if (face == nullptr)
        return nullptr;

    FT_Matrix matrix;
    // 16.16 fixed point, where 0x10000 is 1. A style the face lacks is imitated: bold stretches x
    // by 1.25, and italic shifts x by 0.25 of the height, so a point 20 pixels up moves 5 to the
    // right.
    matrix.xx = (style & 1) != 0 && (face->style_flags & FT_STYLE_FLAG_BOLD) == 0 ? 0x14000 : 0x10000;
    matrix.xy = (style & 2) != 0 && (face->style_flags & FT_STYLE_FLAG_ITALIC) == 0 ? 0x4000 : 0;
    matrix.yx = 0;
    matrix.yy = 0x10000;
    // The transform stays on the face, which other requests share, so it is set each time, even to
    // the identity; otherwise a slant from an earlier glyph would remain.
    FT_Set_Transform(face, &matrix, nullptr);
    // A face already at this pixel size (set by the last request) keeps it:
    // sizing a face again costs as much as loading a small glyph.
    const bool sized = face->size != nullptr && face->size->metrics.x_ppem == size && face->size->metrics.y_ppem == size &&
                       face->size->metrics.x_scale == face->size->metrics.y_scale;
    // At 72 dpi a point equals a pixel, and sizes are in 1/64 units: 20 pixels is passed as 1280.
    // The zero width means the same as the height.
    if (!sized && FT_Set_Char_Size(face, 0, static_cast<FT_F26Dot6>(size) * 64, 72, 72) != 0)
        return nullptr;
    const FT_Int32 flags = GetLoadFlagsForRenderingMode(m_FontRenderingMode);
    if (FT_Load_Glyph(face, glyph, flags) != 0)
        return nullptr;
    FT_GlyphSlot slot = face->glyph;
    if (slot->format != FT_GLYPH_FORMAT_BITMAP &&
        FT_Render_Glyph(slot, static_cast<FT_Render_Mode>(FT_LOAD_TARGET_MODE(flags))) != 0)
        return nullptr;
    const FT_Bitmap* bitmap = &slot->bitmap;
    if (bitmap->pixel_mode != FT_PIXEL_MODE_GRAY)
    {
        if (!g_ConversionBitmapInitialized)
        {
            FT_Bitmap_Init(&g_ConversionBitmap);
            g_ConversionBitmapInitialized = true;
        }
        // Expands other pixel formats to one byte per pixel. Rows are padded to 4 bytes, so a
        // 13-pixel row has a pitch of 16 and the caller must step by pitch, not width.
        if (FT_Bitmap_Convert(g_Library, bitmap, &g_ConversionBitmap, 4) != 0)
            return nullptr;
        // Converted values run from 0 to num_grays - 1 and are stretched to 0..255: with 2 levels,
        // 1 becomes 255; with 4 levels the factor is 85. Requiring more than one level avoids
        // dividing by zero.
        if (g_ConversionBitmap.num_grays != 256 && g_ConversionBitmap.num_grays > 1)
        {
            const float scale = 255.0f / static_cast<float>(g_ConversionBitmap.num_grays - 1);
            const size_t bytes = static_cast<size_t>(g_ConversionBitmap.rows) *
                                 static_cast<size_t>(std::abs(g_ConversionBitmap.pitch));
            for (size_t i = 0; i < bytes; ++i)
                g_ConversionBitmap.buffer[i] = static_cast<uint8_t>(static_cast<int>(g_ConversionBitmap.buffer[i] * scale));
        }
        bitmap = &g_ConversionBitmap;
    }
    width = static_cast<int>(bitmap->width);
    rows = static_cast<int>(bitmap->rows);
    pitch = bitmap->pitch;
    // y is measured from the top of the line, with the baseline at -m_Ascent, and the glyph
    // extends downwards. With bitmap_top 12, ascent 16 and 14 rows, y is -4 and the bottom edge
    // -18.
    vert = Rectf(static_cast<float>(slot->bitmap_left), static_cast<float>(slot->bitmap_top) - m_Ascent,
                 static_cast<float>(bitmap->width), -static_cast<float>(bitmap->rows));
    // The advance is in 1/64 pixels and is rounded to the nearest whole one: 650 / 64 is 10.16 and
    // gives 10, 672 / 64 is 10.5 and gives 11.
    advance = static_cast<float>(std::floor(static_cast<double>(slot->metrics.horiAdvance) / 64.0 + 0.5));
    return width * rows != 0 ? bitmap->buffer : nullptr;
}
}
