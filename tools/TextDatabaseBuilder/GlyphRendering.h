#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Text rendered with FreeType into a grey image (ink dark on 255): the
// training glyphs of the text-database builder and the fixtures of the
// text engine's tests.
namespace orvex::textdb
{
struct RenderOptions
{
    std::string fontPath;
    int32_t pixelSize = 32;
    float turnDegrees = 0;  // about the image centre
    int32_t blurPasses = 0; // 3 x 3 box passes
    float noise = 0;        // standard deviation of added grey noise
    uint32_t seed = 1;
    int32_t margin = 6;
};

struct RenderedText
{
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> pixels;  // width x height, 255 background
    // FreeType's ink box of the unturned text (right and bottom exclusive).
    int32_t inkLeft = 0, inkTop = 0, inkRight = 0, inkBottom = 0;
    int32_t baseline = 0;
    int32_t xHeight = 0;  // the font's x-height in pixels
    // Each character's ink columns [left, right) of the unturned text.
    std::vector<std::pair<int32_t, int32_t>> glyphColumns;
};

// The DejaVu font file of that name ("DejaVuSans.ttf", ...).
std::string DejaVuFont(const char* file);
bool RenderText(const std::u16string& text, const RenderOptions& options, RenderedText& out);
// Ink 0, background 255 (grey below 128 is ink).
std::vector<uint8_t> Binarised(const RenderedText& text);
}
