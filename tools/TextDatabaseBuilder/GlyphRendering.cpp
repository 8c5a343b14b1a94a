/*
 * Renders a string with FreeType into a grey image, dark ink on white, and records the baseline,
 * the x-height, the ink box and each character's columns. The text is walked twice with the same
 * advances, first to size the image and then to draw. Turning, blurring and noise follow in that
 * order and change only the pixels, so the recorded geometry describes the upright text. A
 * separate helper thresholds a finished image to pure black and white.
 */
#include "tools/TextDatabaseBuilder/GlyphRendering.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <cmath>
#include <random>

namespace orvex::textdb
{
// Only joins the path; a missing font shows up later, when RenderText fails to open it.
std::string DejaVuFont(const char* file)
{
    return std::string("/usr/share/fonts/truetype/dejavu/") + file;
}

namespace
{
void Turn(RenderedText& out, float degrees)
{
    // Upright text skips the resampling and keeps its exact pixels.
    if (degrees == 0)
        return;
    const double a = degrees * M_PI / 180.0, c = std::cos(a), s = std::sin(a);
    // The turn is about the image's centre and the size stays the same, so ink turned past the
    // edge is lost and uncovered corners stay white.
    const double cx = (out.width - 1) * 0.5, cy = (out.height - 1) * 0.5;
    std::vector<uint8_t> turned(out.pixels.size(), 255);
    for (int32_t y = 0; y < out.height; ++y)
        for (int32_t x = 0; x < out.width; ++x)
        {
            // The source of each destination pixel (inverse rotation), bilinear.
            const double dx = x - cx, dy = y - cy;
            // Going from destination to source fills every pixel once and leaves no holes. At 90
            // degrees the pixel just below the centre reads the one just right of it, so positive
            // angles turn clockwise on screen.
            const double sx = c * dx + s * dy + cx, sy = -s * dx + c * dy + cy;
            // Floor, not a plain cast, keeps the weights within 0 to 1 left of the image: -0.25
            // gives x0 = -1 and fx = 0.75, where a cast would give 0 and -0.25.
            const int32_t x0 = static_cast<int32_t>(std::floor(sx)), y0 = static_cast<int32_t>(std::floor(sy));
            const double fx = sx - x0, fy = sy - y0;
            auto at = [&](int32_t px, int32_t py) -> double {
                if (px < 0 || py < 0 || px >= out.width || py >= out.height)
                    return 255.0;
                return out.pixels[static_cast<size_t>(py) * out.width + px];
            };
            const double v = (1 - fy) * ((1 - fx) * at(x0, y0) + fx * at(x0 + 1, y0)) +
                             fy * ((1 - fx) * at(x0, y0 + 1) + fx * at(x0 + 1, y0 + 1));
            turned[static_cast<size_t>(y) * out.width + x] = static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 255.0)));
        }
    out.pixels.swap(turned);
}

void Blur(RenderedText& out, int32_t passes)
{
    for (int32_t p = 0; p < passes; ++p)
    {
        // Each pass writes to a second buffer, so no average includes neighbours already blurred
        // in the same pass.
        std::vector<uint8_t> blurred(out.pixels.size());
        for (int32_t y = 0; y < out.height; ++y)
            for (int32_t x = 0; x < out.width; ++x)
            {
                int32_t sum = 0, n = 0;
                // The 3 x 3 window is cut at the borders and divided by the pixels really summed,
                // 4 in a corner, so edges do not darken. One black pixel among eight white ones
                // gives 2040 / 9 = 226, rounded down.
                for (int32_t yy = std::max(0, y - 1); yy <= std::min(out.height - 1, y + 1); ++yy)
                    for (int32_t xx = std::max(0, x - 1); xx <= std::min(out.width - 1, x + 1); ++xx)
                    {
                        sum += out.pixels[static_cast<size_t>(yy) * out.width + xx];
                        ++n;
                    }
                blurred[static_cast<size_t>(y) * out.width + x] = static_cast<uint8_t>(sum / n);
            }
        out.pixels.swap(blurred);
    }
}
}

bool RenderText(const std::u16string& text, const RenderOptions& options, RenderedText& out)
{
    out = RenderedText{};
    FT_Library library = nullptr;
    if (FT_Init_FreeType(&library) != 0)
        return false;
    FT_Face face = nullptr;
    bool ok = FT_New_Face(library, options.fontPath.c_str(), 0, &face) == 0 &&
              FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(options.pixelSize)) == 0;
    if (ok)
    {
        // FreeType gives these sizes in 64ths of a pixel. The descender is negative below the
        // baseline: -300 shifts to -5 and yields 5 rows.
        const int32_t ascender = static_cast<int32_t>(face->size->metrics.ascender >> 6);
        const int32_t descender = static_cast<int32_t>(-(face->size->metrics.descender >> 6));
        // Width: the sum of advances.
        int32_t advance = 0;
        // A character that fails to load adds no width here and no pen movement in the drawing
        // loop; the two loops have to agree or the text would outgrow the image.
        for (char16_t c : text)
            if (FT_Load_Char(face, c, FT_LOAD_DEFAULT) == 0)
                advance += static_cast<int32_t>(face->glyph->advance.x >> 6);
        const int32_t m = options.margin;
        // Half a pixel size is added on the right beyond the margins: an advance of 100 with
        // margin 4 and size 20 gives 118 columns.
        out.width = advance + 2 * m + options.pixelSize / 2;
        out.height = ascender + descender + 2 * m;
        out.baseline = m + ascender;
        if (const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2)))
            out.xHeight = static_cast<int32_t>(std::lround(static_cast<double>(os2->sxHeight) * options.pixelSize /
                                                           face->units_per_EM));
        // The DejaVu fonts' OS/2 table carries no x-height (0): the ink top
        // of an "x" at this size is the font's x-height instead.
        if (out.xHeight <= 0 && FT_Load_Char(face, 'x', FT_LOAD_RENDER) == 0)
            out.xHeight = std::max<int32_t>(0, face->glyph->bitmap_top);
        out.pixels.assign(static_cast<size_t>(out.width) * out.height, 255);
        // Starting at the far edges lets the first inked pixel pull both limits in.
        out.inkLeft = out.width;
        out.inkTop = out.height;
        int32_t pen = m;
        for (char16_t c : text)
        {
            // A character without ink, such as a space, keeps this inverted range with left above
            // right, which marks it as empty.
            int32_t left = out.width, right = 0;
            if (FT_Load_Char(face, c, FT_LOAD_RENDER) == 0)
            {
                const FT_GlyphSlot g = face->glyph;
                const FT_Bitmap& bitmap = g->bitmap;
                // bitmap_top counts upwards from the baseline while rows count downwards: baseline
                // 20 and top 12 start the glyph at row 8.
                const int32_t x0 = pen + g->bitmap_left, y0 = out.baseline - g->bitmap_top;
                for (uint32_t r = 0; r < bitmap.rows; ++r)
                    for (uint32_t col = 0; col < bitmap.width; ++col)
                    {
                        const uint8_t coverage = bitmap.buffer[r * static_cast<uint32_t>(bitmap.pitch) + col];
                        const int32_t x = x0 + static_cast<int32_t>(col), y = y0 + static_cast<int32_t>(r);
                        if (coverage == 0 || x < 0 || y < 0 || x >= out.width || y >= out.height)
                            continue;
                        uint8_t& pixel = out.pixels[static_cast<size_t>(y) * out.width + x];
                        // Keeping the darker value lets overlapping glyphs join without one
                        // erasing the other; coverage 200 on white gives 55.
                        pixel = static_cast<uint8_t>(std::min<int32_t>(pixel, 255 - coverage));
                        left = std::min(left, x);
                        right = std::max(right, x + 1);
                        out.inkLeft = std::min(out.inkLeft, x);
                        out.inkRight = std::max(out.inkRight, x + 1);
                        out.inkTop = std::min(out.inkTop, y);
                        out.inkBottom = std::max(out.inkBottom, y + 1);
                    }
                pen += static_cast<int32_t>(g->advance.x >> 6);
            }
            // Added even for blank or failed characters, so entry i always belongs to character i
            // of the text.
            out.glyphColumns.emplace_back(left, right);
        }
        Turn(out, options.turnDegrees);
        Blur(out, options.blurPasses);
        // Noise comes last so the blur does not smooth it away. The test also matters because a
        // normal distribution needs a spread above zero; the same seed repeats the same noise.
        if (options.noise > 0)
        {
            std::mt19937 random(options.seed);
            std::normal_distribution<float> normal(0.0f, options.noise);
            for (uint8_t& pixel : out.pixels)
                pixel = static_cast<uint8_t>(std::clamp(pixel + normal(random), 0.0f, 255.0f));
        }
    }
    // The face can be open even when ok is false, if only setting the size failed, so it is
    // released by its own test and before the library that owns it.
    if (face != nullptr)
        FT_Done_Face(face);
    FT_Done_FreeType(library);
    // Text made only of spaces renders without an error but has no ink, and so also returns false.
    return ok && out.inkRight > out.inkLeft;
}

std::vector<uint8_t> Binarised(const RenderedText& text)
{
    std::vector<uint8_t> out(text.pixels.size());
    // Ink becomes 0 and paper 255, the opposite of the line classifier's images; 127 is ink and
    // 128 is paper.
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = text.pixels[i] < 128 ? 0 : 255;
    return out;
}
}
