#pragma once
// Fonts made at test time: a static font built by code (known rectangles,
// advances and kerning pairs on a generated texture), dynamic fonts over the
// installed DejaVu faces, and stored fonts of the older versions (1 and the
// grid fonts of 3) beside the current one, in either byte order.
#include <cstdint>
#include <string>
#include <vector>

#include "Runtime/TextRendering/Font.h"
#include "Runtime/Textures/Texture2D.h"
#include "Runtime/Utilities/dynamic_array.h"

class TypeTree;

namespace orvex::test
{
inline const char* const kDejaVuSansPath = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
inline const char* const kDejaVuSansBoldPath = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
inline const char* const kDejaVuSansObliquePath = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Oblique.ttf";

// A TrueType font of a few hundred bytes made here, with no name table:
// 'A' a tall block (400 x 600 units), 'B' a wide bar (900 x 100), 1000
// units per em, ascender 800. For seeds and hostile-face tests.
std::vector<uint8_t> MakeTinyTrueType();

// The bytes of a file (empty when it cannot be read).
std::vector<uint8_t> ReadFontFile(const std::string& path);

// What the goldens check text against, from FreeType directly: the summed
// rounded advances of text in DejaVu Sans at size pixels, without hinting (as
// the built-in font loads it); -1 without the face.
int FreeTypeTextWidth(const char* text, int size);

// A font and its glyph texture, destroyed together.
struct FontHolder
{
    TextRenderingPrivate::Font* font = nullptr;
    Texture2D* texture = nullptr;
    FontHolder();
    ~FontHolder();
    FontHolder(const FontHolder&) = delete;
    FontHolder& operator=(const FontHolder&) = delete;
    TextRenderingPrivate::Font* operator->() const { return font; }
};

// The static font: ASCII start offset 32, font size 16, line spacing 20, a
// 128 x 64 alpha texture; characters 'A'..'E' (indices 33..37) each with
// vert {1, -2, 8, -12}, uv {i / 8, 0.75, 1 / 8, -0.25} and advance 10 + i
// (i from 0), a space of advance 5 and no rectangle; kerning (A, B) -1 and
// (A, V) -2, in that (sorted) order.
void MakeStaticFont(FontHolder& holder);

// A dynamic font over the font file at the size (its bytes embedded, no
// names stored); loaded (OnAfterLoad 0) unless asked not to.
void MakeDynamicFont(FontHolder& holder, const std::string& path, int size, bool load = true);

// The stored form of a font of an older version as a converting reader
// meets it: version 1 (line spacing stored one less) or version 3 with a
// grid of countX x countY cells (countX 0: no grid) and per-character widths.
struct LegacyFontBytes
{
    dynamic_array<uint8_t> bytes;
    TypeTree* tree = nullptr;
    LegacyFontBytes() = default;
    ~LegacyFontBytes();
    LegacyFontBytes(const LegacyFontBytes&) = delete;
    LegacyFontBytes& operator=(const LegacyFontBytes&) = delete;
};
void WriteLegacyFont(LegacyFontBytes& out, int version, float lineSpacing, int asciiStart, int countX, int countY,
                     const std::vector<std::pair<int32_t, float>>& perCharacterWidths);
// Reads the stored form into the font with the converting reader, the bytes
// in native or swapped order; false when the reader left the data.
bool ReadLegacyFont(TextRenderingPrivate::Font& font, const LegacyFontBytes& stored, bool swapped);
}
