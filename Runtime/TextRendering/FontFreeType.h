#pragma once
// The FreeType side of fonts: the process's library over the engine
// allocator, the faces each font has opened, the system's font files and the
// search for a face that draws a character. Main thread only; the shared
// tables are unguarded.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "Runtime/BaseClasses/PPtr.h"

namespace TextRenderingPrivate
{
class Font;

// A family name and FontStyle bits. Names order by their bytes (the shorter
// first when one is a prefix of the other), then styles ascending.
struct FaceKey
{
    std::string name;
    int style = 0;
    friend bool operator<(const FaceKey& a, const FaceKey& b);
};
// A key of borrowed bytes, looked up without a copy of the name.
struct FaceKeyView
{
    std::string_view name;
    int style = 0;
};
struct FaceKeyLess
{
    typedef void is_transparent;
    bool operator()(const FaceKey& a, const FaceKey& b) const { return a < b; }
    bool operator()(const FaceKey& a, const FaceKeyView& b) const;
    bool operator()(const FaceKeyView& a, const FaceKey& b) const;
};

// The faces one font has opened; an entry may hold null (a system file that
// failed to open), which is answered as no face without a new attempt.
class FaceCache
{
public:
    FaceCache() = default;
    ~FaceCache();
    FaceCache(const FaceCache&) = delete;
    FaceCache& operator=(const FaceCache&) = delete;

    bool Empty() const { return m_Faces.empty(); }
    // Null when absent; found tells an entry holding null apart.
    FT_Face Find(const FaceKey& key, bool* found = nullptr) const;
    FT_Face Find(const FaceKeyView& key, bool* found = nullptr) const;
    // Stores the face (closing one it replaces).
    void Store(const FaceKey& key, FT_Face face);
    size_t Size() const { return m_Faces.size(); }

private:
    std::map<FaceKey, FT_Face, FaceKeyLess> m_Faces;
    // The process library the faces came from: one ended since (its faces
    // went with it) is not asked to close them again.
    uint32_t m_LibraryGeneration = 0;
};

typedef std::vector<PPtr<Font>> FallbackFontList;

// The class's initialisation and clean-up callbacks.
void InitializeFreeType();
void CleanupFreeType();
// Null before InitializeFreeType or when it failed.
FT_Library GetFreeTypeLibrary();
// FreeType error code; 7 when the memory record cannot be allocated.
int CreateFreeTypeLibrary(FT_Library& library, const FT_MemoryRec_& memoryTemplate);
void DestroyFreeTypeLibrary(FT_Library library);
// The engine allocator's memory record template (label 27, 16-byte aligned).
FT_MemoryRec_ GetEngineFreeTypeMemory();

// The eleven family names tried after a font's own, filled on first use.
const std::vector<std::string>& GetFallbackFontNames();
FT_Int32 GetLoadFlagsForRenderingMode(int mode);

FT_Face FindCachedFace(FaceCache& cache, const FaceKey& key, const FallbackFontList& fallbacks);
FT_Face FindCachedFace(FaceCache& cache, const FaceKeyView& key, const FallbackFontList& fallbacks);
FT_Face LoadSystemFace(FaceCache& cache, const FaceKey& key);
void RegisterFontFile(const std::string& path);
// The system table's entry for the key: false when none.
bool FindSystemFontEntry(const FaceKey& key, std::string& path, int& faceIndex);
// The face that draws the character (its glyph index in glyph when asked).
FT_Face FindFaceWithGlyph(FaceCache& cache, const FaceKey& key, const FallbackFontList& fallbacks, uint32_t code,
                          FT_UInt* glyph = nullptr);
FT_Face SelectFaceForCharacter(FaceCache& cache, const std::vector<std::string>& names,
                               const FallbackFontList& fallbacks, int style, uint32_t code, FT_UInt* glyph = nullptr);
bool ComputeVerticalMetrics(FaceCache& cache, const std::vector<std::string>& names, int size,
                            const FallbackFontList& fallbacks, float& ascent, float& lineSpacing);

// The time manager's frame count (0 without one): characters' last use.
int GetFontFrameCount();

// The largest pixel size rasterised: the device's largest texture side, at
// most 4096 (a glyph beyond it could never be packed).
int GetLargestGlyphPixelSize();
}
