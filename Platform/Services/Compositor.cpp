/*
 * Renders a view tree into an RGBA canvas in software, and can also encode a canvas as PNG or list
 * the tree as text. Rendering starts from a map of points to pixels and walks the tree depth
 * first, each view multiplying its parent's map by its own placement. All drawing ends in the
 * painter, which blends pixels under a stack of clips that the walk pushes and pops. Fonts and
 * rendered glyphs are cached in function statics without a lock, so text must not be drawn on two
 * threads at once.
 */
#include "Platform/Services/Compositor.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <tuple>

#include "Platform/Services/FontDescriptors.h"
#include "Platform/Services/Image.h"
#include "Platform/Services/Label.h"
#include "Platform/Services/PageControl.h"
#include "Platform/Services/ScrollView.h"
#include "Platform/Services/TextInput.h"

namespace orvex::ui
{
namespace
{
// ---- projective maps of the plane: p' = H [x y 1]
struct Homography
{
    // Row first, then column. The default is the identity, and a map without perspective keeps 0,
    // 0, 1 as its last row.
    double m[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};

    static Homography Translation(double x, double y)
    {
        Homography h;
        h.m[0][2] = x;
        h.m[1][2] = y;
        return h;
    }
    static Homography Scale(double s)
    {
        Homography h;
        h.m[0][0] = h.m[1][1] = s;
        return h;
    }
    // The right operand acts first: A * B takes a point through B and then through A. That is why
    // a child's placement is multiplied on the right of its parent's map.
    Homography operator*(const Homography& o) const
    {
        Homography r;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                r.m[i][j] = m[i][0] * o.m[0][j] + m[i][1] * o.m[1][j] + m[i][2] * o.m[2][j];
        return r;
    }
    // False when the map has no inverse.
    bool Inverse(Homography& out) const
    {
        const double a = m[0][0], b = m[0][1], c = m[0][2], d = m[1][0], e = m[1][1], f = m[1][2], g = m[2][0],
                     h = m[2][1], i = m[2][2];
        // A view squeezed to zero width or height gives determinant 0 and has no inverse. The
        // isfinite test also turns away maps holding NaN or infinite entries.
        const double det = a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
        if (!std::isfinite(det) || std::fabs(det) < 1e-12)
            return false;
        const double k = 1 / det;
        // The transposed cofactors over the determinant, written out. out may not be relied on
        // when the method returns false, since it is left as it was.
        out.m[0][0] = (e * i - f * h) * k;
        out.m[0][1] = (c * h - b * i) * k;
        out.m[0][2] = (b * f - c * e) * k;
        out.m[1][0] = (f * g - d * i) * k;
        out.m[1][1] = (a * i - c * g) * k;
        out.m[1][2] = (c * d - a * f) * k;
        out.m[2][0] = (d * h - e * g) * k;
        out.m[2][1] = (b * g - a * h) * k;
        out.m[2][2] = (a * e - b * d) * k;
        return true;
    }
    // False for a point at or behind the eye.
    bool Map(double x, double y, double& ox, double& oy) const
    {
        // Written as a negated comparison so that a NaN w is refused as well.
        const double w = m[2][0] * x + m[2][1] * y + m[2][2];
        if (!(w > 1e-9))
            return false;
        // Dividing by w makes the perspective: sums of 100 and 40 with w 2 land at (50, 20).
        ox = (m[0][0] * x + m[0][1] * y + m[0][2]) / w;
        oy = (m[1][0] * x + m[1][1] * y + m[1][2]) / w;
        return true;
    }
    // Pixels per point near the origin (the linear part's area scale).
    double PixelScale() const { return std::sqrt(std::fabs(m[0][0] * m[1][1] - m[0][1] * m[1][0])) / std::fabs(m[2][2]); }
};

// A view's place in its superview's coordinates, its layer transform about
// its centre and its affine transform included.
Homography PlaceInSuperview(const View& view, const Point& superviewOffset)
{
    const Rect bounds = view.GetBounds();
    const Point centre = view.GetCenter();
    const Transform3D& t = view.GetLayer().transform;
    // The 4x4 layer matrix multiplies row vectors, so its entries are transposed here. Its z row
    // and column are left out, because a view's points have z 0 and the resulting z is not used.
    // Entries [3][0] and [3][1] are the translation, while [0][3] and [1][3] bring in perspective.
    Homography layer;
    layer.m[0][0] = t.m[0][0];
    layer.m[0][1] = t.m[1][0];
    layer.m[0][2] = t.m[3][0];
    layer.m[1][0] = t.m[0][1];
    layer.m[1][1] = t.m[1][1];
    layer.m[1][2] = t.m[3][1];
    layer.m[2][0] = t.m[0][3];
    layer.m[2][1] = t.m[1][3];
    layer.m[2][2] = t.m[3][3];
    const AffineTransform& a = view.GetTransform();
    Homography affine;
    affine.m[0][0] = a.a;
    affine.m[0][1] = a.c;
    affine.m[0][2] = a.tx;
    affine.m[1][0] = a.b;
    affine.m[1][1] = a.d;
    affine.m[1][2] = a.ty;
    // Read from right to left: the view's middle moves to the origin, the affine and then the
    // layer transform act about it, and the result moves to the centre, less the superview's
    // scroll offset. With bounds of 100 by 40, centre (70, 50), no transforms and no offset, the
    // local point (0, 0) goes to (-50, -20) and then to (20, 30).
    return Homography::Translation(centre.x - superviewOffset.x, centre.y - superviewOffset.y) * layer * affine *
           Homography::Translation(-bounds.width / 2, -bounds.height / 2);
}

// Colour with straight alpha, not multiplied into the other components. Blend clamps red, green
// and blue to 0 to 1, so a shade function need not.
struct RGBA
{
    double r = 0, g = 0, b = 0, a = 0;
};

RGBA FromColor(const Color& c)
{
    return RGBA{c.red, c.green, c.blue, c.alpha};
}

// Coverage of a rounded rectangle at a local point, with an edge softened
// over `soft` points.
__attribute__((always_inline)) inline double RoundedCoverage(double x, double y, const Rect& r, double radius,
                                                             double soft)
{
    // Well inside (most of a view's pixels): whole.
    const double inset = std::max(radius, 0.0) + soft;
    if (x >= r.x + inset && x <= r.x + r.width - inset && y >= r.y + soft && y <= r.y + r.height - soft)
        return 1;
    // A radius over half the shorter side is cut to that half: 30 on a rectangle of 100 by 40
    // becomes 20, which rounds the ends fully.
    radius = std::clamp(radius, 0.0, std::min(r.width, r.height) / 2);
    // For a point in one of the corner squares, the clamped point is the centre of that corner's
    // circle.
    const double cx = std::clamp(x, r.x + radius, r.x + r.width - radius);
    const double cy = std::clamp(y, r.y + radius, r.y + r.height - radius);
    // Signed distance to the edge, negative inside. Corner squares measure to the circle, and the
    // rest of the plane to the straight sides.
    double distance;
    if (radius > 0 && (x < r.x + radius || x > r.x + r.width - radius) && (y < r.y + radius || y > r.y + r.height - radius))
        distance = std::hypot(x - cx, y - cy) - radius;
    else
        distance = std::max({r.x - x, x - (r.x + r.width), r.y - y, y - (r.y + r.height)});
    // A ramp soft points wide, centred on the edge: distance 0 gives 0.5, half of soft inside
    // gives 1 and half of soft outside gives 0.
    return std::clamp(0.5 - distance / soft, 0.0, 1.0);
}

// A rendered glyph: its coverage rows, placement from the pen and advance (pixels).
struct RenderedGlyph
{
    // One byte a pixel, rows packed without padding; empty for a glyph that has no grey bitmap,
    // which then draws nothing.
    std::vector<uint8_t> coverage;
    // left runs rightward from the pen to the bitmap's first column; top runs upward from the
    // baseline to its first row, so drawing subtracts it.
    int width = 0, rows = 0, left = 0, top = 0;
    double advance = 0;
};

// One active clip. toLocal takes canvas pixels back to the clipping view's points, where rect and
// radius are tested, so a clip keeps its shape under rotation and perspective. soft is the edge's
// width in those same points.
struct Clip
{
    Homography toLocal;
    Rect rect;
    double radius;
    double soft;
};

class Painter
{
public:
    explicit Painter(Canvas& canvas) : m_Canvas(canvas) {}

    // Fills the local rectangle's shape through map; colour gives each
    // covered pixel's colour at its local point.
    template <class Shade, class Cover>
    // A solid interior (a rectangle of local points the shape covers whole,
    // with its one opaque colour) is written without blending.
    void Fill(const Homography& map, const Rect& bounds, const std::vector<Clip>& clips, double alpha, Shade shade,
              Cover cover, const Rect* solidInterior = nullptr, const RGBA* solidColour = nullptr)
    {
        Homography inverse;
        if (alpha <= 0 || !map.Inverse(inverse))
            return;
        // The pixels to visit are the bounding box of the four mapped corners, which holds the
        // whole shape because the map keeps straight lines straight.
        double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
        const double corners[4][2] = {{bounds.x, bounds.y},
                                      {bounds.x + bounds.width, bounds.y},
                                      {bounds.x, bounds.y + bounds.height},
                                      {bounds.x + bounds.width, bounds.y + bounds.height}};
        for (const auto& corner : corners)
        {
            double px, py;
            // With a corner at or behind the eye the corners no longer bound the picture, so the
            // whole shape is left out.
            if (!map.Map(corner[0], corner[1], px, py))
                return;
            x0 = std::min(x0, px);
            y0 = std::min(y0, py);
            x1 = std::max(x1, px);
            y1 = std::max(y1, py);
        }
        // The box is cut to the canvas, so the pixel loops index it without further checks. right
        // and bottom are exclusive: corners from 10.2 to 19.5 visit pixels 10 to 19.
        const int left = std::max(0, int(std::floor(x0)));
        const int top = std::max(0, int(std::floor(y0)));
        const int right = std::min(m_Canvas.width, int(std::ceil(x1)));
        const int bottom = std::min(m_Canvas.height, int(std::ceil(y1)));
        if (left >= right || top >= bottom)
            return;
        // Clips that hold the whole area cut nothing: only the others are
        // tested per pixel.
        std::vector<const Clip*> cutting;
        for (const Clip& clip : clips)
        {
            // Within this smaller rectangle the clip's coverage is 1. It is convex, so when the
            // area's four corners map inside it, every pixel between them does too and the clip
            // can be passed over.
            const double inset = clip.radius + clip.soft;
            const Rect inner{clip.rect.x + inset, clip.rect.y + inset, clip.rect.width - 2 * inset,
                             clip.rect.height - 2 * inset};
            bool holds = inner.width > 0 && inner.height > 0;
            const double area[4][2] = {{double(left), double(top)},
                                       {double(right), double(top)},
                                       {double(left), double(bottom)},
                                       {double(right), double(bottom)}};
            for (const auto& corner : area)
            {
                double lx, ly;
                holds = holds && clip.toLocal.Map(corner[0], corner[1], lx, ly) && lx >= inner.x && ly >= inner.y &&
                        lx <= inner.x + inner.width && ly <= inner.y + inner.height;
            }
            if (!holds)
                cutting.push_back(&clip);
        }
        // Most views are placed without perspective: their local points step
        // linearly along a row.
        const bool affine = inverse.m[2][0] == 0 && inverse.m[2][1] == 0 && inverse.m[2][2] > 0;
        // With no perspective the divisor is the same for every pixel, so moving one pixel right
        // adds a fixed step to the local point. On a canvas at scale 2 stepX is 0.5.
        const double w = affine ? inverse.m[2][2] : 1;
        const double stepX = inverse.m[0][0] / w, stepY = inverse.m[1][0] / w;
        // The quick fill needs rows that run along the shape's own x axis: no rotation, skew or
        // mirroring. A clip that cuts the area rules it out, since its edge must be blended.
        const bool solid = affine && stepY == 0 && stepX > 0 && inverse.m[0][1] == 0 && solidInterior != nullptr &&
                           solidColour != nullptr && cutting.empty();
        // Alpha is fixed at 255, so a caller may pass a solid interior only when colour and alpha
        // together are opaque, as DrawView checks.
        uint8_t packed[4] = {0, 0, 0, 255};
        if (solid)
        {
            packed[0] = uint8_t(std::clamp(solidColour->r, 0.0, 1.0) * 255 + 0.5);
            packed[1] = uint8_t(std::clamp(solidColour->g, 0.0, 1.0) * 255 + 0.5);
            packed[2] = uint8_t(std::clamp(solidColour->b, 0.0, 1.0) * 255 + 0.5);
        }
        for (int py = top; py < bottom; ++py)
        {
            // Pixels are sampled at their centres, hence the 0.5. Without perspective only the
            // row's first point is mapped and the others are reached by steps.
            double lx = 0, ly = 0;
            if (affine)
                inverse.Map(left + 0.5, py + 0.5, lx, ly);
            // The row's run inside the solid interior.
            int runStart = right, runEnd = right;
            if (solid && ly >= solidInterior->y && ly <= solidInterior->y + solidInterior->height)
            {
                // The first pixel whose centre is at or past the interior's left side. With lx
                // 0.25, stepX 0.5 and an interior from 1, ceil(1.5) is 2, and that pixel's centre
                // lies at 1.25.
                runStart = std::max(left, left + int(std::ceil((solidInterior->x - lx) / stepX)));
                // One past the last pixel whose centre is inside. With the same numbers and an
                // interior ending at 9, floor(17.5) + 1 is 18; pixel 17 has its centre at 8.75.
                runEnd = std::min(right, left + int(std::floor((solidInterior->x + solidInterior->width - lx) / stepX)) + 1);
            }
            for (int px = left; px < right; ++px, lx += stepX, ly += stepY)
            {
                if (px == runStart && runStart < runEnd)
                {
                    uint8_t* out = &m_Canvas.rgba[(size_t(py) * size_t(m_Canvas.width) + size_t(px)) * 4];
                    for (int k = runStart; k < runEnd; ++k, out += 4)
                        std::memcpy(out, packed, 4);
                    // The loop header still adds one step, so px and lx move to the run's last
                    // pixel and not beyond it. With px 10 and runEnd 30, lx gains 19 steps here
                    // and the last one there. ly needs nothing, as stepY is 0 in a solid fill.
                    lx += stepX * (runEnd - 1 - px);
                    px = runEnd - 1;
                    continue;
                }
                // Under perspective the local points are not evenly spaced, so each pixel is
                // mapped by itself, and one that does not map is skipped.
                if (!affine && !inverse.Map(px + 0.5, py + 0.5, lx, ly))
                    continue;
                double coverage = cover(lx, ly);
                if (coverage <= 0)
                    continue;
                if (!cutting.empty())
                {
                    // Coverages multiply: a pixel half covered by the shape and half by a clip is
                    // drawn at a quarter.
                    coverage *= ClipCoverage(cutting, px + 0.5, py + 0.5);
                    if (coverage <= 0)
                        continue;
                }
                // The shade is asked for only now, so pixels outside the shape or the clips cost
                // no picture sampling.
                Blend(px, py, shade(lx, ly), alpha * coverage);
            }
        }
    }

    // A picture that lands pixel for pixel on the canvas (placed without
    // rotation or scaling beyond the canvas's, on whole pixels, uncut by
    // clips, at full alpha) is copied, not sampled: snapshots of the engine
    // view are this. False when it is not such a picture.
    bool CopyPicture(const Homography& map, const Rect& placed, const std::vector<Clip>& clips, double alpha,
                     const Image& picture)
    {
        if (alpha < 1 || map.m[0][1] != 0 || map.m[1][0] != 0 || map.m[2][0] != 0 || map.m[2][1] != 0 ||
            map.m[2][2] != 1)
            return false;
        // The entries tested above leave only scale and translation, so the landing place follows
        // from the diagonal and the last column.
        const double x0 = map.m[0][0] * placed.x + map.m[0][2], y0 = map.m[1][1] * placed.y + map.m[1][2];
        const double width = map.m[0][0] * placed.width, height = map.m[1][1] * placed.height;
        const auto whole = [](double v) { return std::fabs(v - std::round(v)) < 1e-6; };
        // The landing size must equal the picture's own pixel size. A picture 200 pixels wide on
        // 100 points passes at scale 2; at scale 3 it would cover 300 and has to be sampled.
        if (!whole(x0) || !whole(y0) || std::fabs(width - picture.GetWidth()) > 1e-6 ||
            std::fabs(height - picture.GetHeight()) > 1e-6)
            return false;
        const int left = int(std::round(x0)), top = int(std::round(y0));
        for (const Clip& clip : clips)
        {
            const Rect& r = clip.rect;
            const double inset = clip.radius + clip.soft;
            double ax, ay, bx, by;
            if (!clip.toLocal.Map(left, top, ax, ay) || !clip.toLocal.Map(left + width, top + height, bx, by) ||
                std::min(ax, bx) < r.x + inset || std::min(ay, by) < r.y + inset ||
                std::max(ax, bx) > r.x + r.width - inset || std::max(ay, by) > r.y + r.height - inset)
                return false;
        }
        const int iw = picture.GetWidth();
        const uint8_t* pixels = picture.GetPixels().data();
        // Rows above the canvas are skipped and the loop stops at its lower edge: with top -5
        // copying starts at the picture's row 5.
        for (int row = std::max(0, -top); row < picture.GetHeight() && top + row < m_Canvas.height; ++row)
        {
            // The same cut for columns; in and out both start at the first column that lies on the
            // canvas.
            const int first = std::max(0, -left), last = std::min(iw, m_Canvas.width - left);
            const uint8_t* in = pixels + (size_t(row) * size_t(iw) + size_t(first)) * 4;
            uint8_t* out = &m_Canvas.rgba[(size_t(top + row) * size_t(m_Canvas.width) + size_t(left + first)) * 4];
            // Runs of opaque pixels are copied whole.
            for (int column = first; column < last;)
            {
                // An opaque pixel replaces what lies under it, so copying a run gives what
                // blending it would. in already points at column, which is why the run is measured
                // from there.
                int run = column;
                while (run < last && in[size_t(run - column) * 4 + 3] == 255)
                    ++run;
                if (run > column)
                {
                    std::memcpy(out, in, size_t(run - column) * 4);
                    in += size_t(run - column) * 4;
                    out += size_t(run - column) * 4;
                    column = run;
                    continue;
                }
                // A pixel with any transparency ends the run and is mixed with the canvas by
                // itself.
                Blend(left + column, top + row, RGBA{in[0] / 255.0, in[1] / 255.0, in[2] / 255.0, in[3] / 255.0}, 1);
                in += 4, out += 4, ++column;
            }
        }
        return true;
    }

    // A glyph's coverage at a pixel position.
    void Glyph(const RenderedGlyph& glyph, int left, int top, const std::vector<Clip>& clips, const RGBA& colour,
               double alpha)
    {
        std::vector<const Clip*> cutting;
        for (const Clip& clip : clips)
            cutting.push_back(&clip);
        for (int row = 0; row < glyph.rows; ++row)
            for (int column = 0; column < glyph.width; ++column)
            {
                const int px = left + column, py = top + row;
                // A glyph may hang over the edge of the canvas. No box was cut beforehand, so each
                // pixel is tested.
                if (px < 0 || py < 0 || px >= m_Canvas.width || py >= m_Canvas.height)
                    continue;
                const double coverage = glyph.coverage[size_t(row) * size_t(glyph.width) + size_t(column)] / 255.0;
                if (coverage <= 0)
                    continue;
                const double clip = cutting.empty() ? 1 : ClipCoverage(cutting, px + 0.5, py + 0.5);
                if (clip > 0)
                    Blend(px, py, colour, alpha * coverage * clip);
            }
    }

private:
    static double ClipCoverage(const std::vector<const Clip*>& clips, double px, double py)
    {
        // With no clips the result stays 1. Nested clips multiply, so a pixel outside one of them
        // ends at 0 whatever the others say.
        double coverage = 1;
        for (const Clip* each : clips)
        {
            const Clip& clip = *each;
            double lx, ly;
            // A pixel that the clip's plane does not reach in front of the eye counts as outside
            // it.
            if (!clip.toLocal.Map(px, py, lx, ly))
                return 0;
            coverage *= RoundedCoverage(lx, ly, clip.rect, clip.radius, clip.soft);
            if (coverage <= 0)
                return 0;
        }
        return coverage;
    }

    __attribute__((always_inline)) void Blend(int px, int py, const RGBA& c, double alpha)
    {
        uint8_t* p = &m_Canvas.rgba[(size_t(py) * size_t(m_Canvas.width) + size_t(px)) * 4];
        // The colour's alpha and the coverage act as one factor: alpha 0.5 on a pixel covered by
        // half gives 0.25.
        const double sa = c.a * alpha;
        if (sa >= 1)
        {
            p[0] = uint8_t(std::clamp(c.r, 0.0, 1.0) * 255 + 0.5);
            p[1] = uint8_t(std::clamp(c.g, 0.0, 1.0) * 255 + 0.5);
            p[2] = uint8_t(std::clamp(c.b, 0.0, 1.0) * 255 + 0.5);
            p[3] = 255;
            return;
        }
        // The negated test drops NaN along with 0 and below. It also keeps the division by oa
        // further down from meeting 0.
        if (!(sa > 0))
            return;
        const double src[3] = {std::clamp(c.r, 0.0, 1.0), std::clamp(c.g, 0.0, 1.0), std::clamp(c.b, 0.0, 1.0)};
        // An opaque canvas under it: no alpha to divide.
        if (p[3] == 255)
        {
            // White at 0.5 over black gives 1 * 0.5 * 255 + 0 + 0.5 = 128; the last 0.5 rounds to
            // the nearest byte.
            for (int k = 0; k < 3; ++k)
                p[k] = uint8_t(src[k] * sa * 255 + p[k] * (1 - sa) + 0.5);
            p[3] = sa >= 1 ? 255 : p[3];
            return;
        }
        const double da = p[3] / 255.0;
        // Source over destination with straight alpha. With sa 0.5 over da 0.5, oa is 0.75 and the
        // old colour weighs 0.25, a third of the result. Dividing by oa keeps the stored colour
        // free of its alpha.
        const double oa = sa + da * (1 - sa);
        for (int k = 0; k < 3; ++k)
        {
            const double value = (src[k] * sa + p[k] / 255.0 * da * (1 - sa)) / oa;
            p[k] = uint8_t(std::clamp(value, 0.0, 1.0) * 255 + 0.5);
        }
        p[3] = uint8_t(oa * 255 + 0.5);
    }

    // Borrowed: the canvas must outlive the painter, and its rgba must hold width * height * 4
    // bytes, because pixel offsets are worked out from those sizes.
    Canvas& m_Canvas;
};

// ---- text through FreeType
class Fonts
{
public:
    // Built at first use and kept for the process. The glyph cache keys on face pointers from
    // here, so faces are not released while drawing goes on.
    static Fonts& Shared()
    {
        static Fonts fonts;
        return fonts;
    }
    // The face for a label's font name, null when none can be opened.
    FT_Face Face(const std::string& name) { return Open(PostScriptName(name)); }
    // The face for a code point the primary face lacks, null when none.
    FT_Face Fallback() { return Open("WenQuanYiMicroHei"); }

private:
    // When FreeType does not start, m_Ready stays false, Open gives null for each name and
    // DrawText returns without drawing.
    Fonts() { m_Ready = FT_Init_FreeType(&m_Library) == 0; }

    // The platform's names this machine lacks, by weight and slant.
    static std::string PostScriptName(const std::string& name)
    {
        static const std::map<std::string, std::string> mapped = {
            {"System", "DejaVuSans"},
            {"System-Bold", "DejaVuSans-Bold"},
            {"System-Italic", "DejaVuSans-Oblique"},
            {"Arial-BoldMT", "DejaVuSans-Bold"},
            {"Arial-BoldItalicMT", "DejaVuSans-BoldOblique"},
            {"Arial-italicMT", "DejaVuSans-Oblique"},
            {"Arial-ItalicMT", "DejaVuSans-Oblique"},
            {"ArialMT", "DejaVuSans"},
        };
        auto it = mapped.find(name);
        return it != mapped.end() ? it->second : name;
    }

    FT_Face Open(const std::string& postScriptName)
    {
        // Null results are remembered too, so a name that could not be opened is not looked up
        // again.
        auto known = m_Faces.find(postScriptName);
        if (known != m_Faces.end())
            return known->second;
        FT_Face face = nullptr;
        // Only the descriptor's url is used. The size 12 has no effect on drawing, as the pixel
        // size is set on the face before each use.
        std::shared_ptr<text::FontDescriptor> descriptor = text::CreateFontDescriptorWithNameAndSize(postScriptName, 12);
        if (!m_Ready || descriptor == nullptr || !descriptor->url ||
            FT_New_Face(m_Library, descriptor->url->c_str(), 0, &face) != 0)
            face = nullptr;
        // An unknown name falls back to the plain face.
        if (face == nullptr && postScriptName != "DejaVuSans")
            face = Open("DejaVuSans");
        // Stored under the name asked for. An unknown name thus holds the plain face's own pointer
        // and shares its cached glyphs.
        m_Faces[postScriptName] = face;
        return face;
    }

    FT_Library m_Library = nullptr;
    bool m_Ready = false;
    std::map<std::string, FT_Face> m_Faces;
};

std::vector<uint32_t> CodePoints(const std::string& text)
{
    std::vector<uint32_t> points;
    for (size_t i = 0; i < text.size();)
    {
        const uint8_t c = uint8_t(text[i]);
        // The lead byte's high bits give the length: 0xE2 >> 4 is 14, so three bytes. A
        // continuation byte in lead position matches no pattern and gives 0.
        const int length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (length == 0 || i + size_t(length) > text.size())
        {
            // One replacement character stands for one byte, and decoding goes on at the next. A
            // three-byte sequence cut after its second byte therefore gives two of them.
            points.push_back(0xFFFD);
            ++i;
            continue;
        }
        // The mask drops the length bits: for 0xE2, 0x7F >> 3 is 0x0F and leaves 2. The bytes 0x80
        // and 0xA6 then add six bits each and give 0x2026.
        uint32_t point = length == 1 ? c : c & (0x7F >> length);
        for (int k = 1; k < length; ++k)
            point = (point << 6) | (uint8_t(text[i + size_t(k)]) & 0x3F);
        points.push_back(point);
        i += size_t(length);
    }
    return points;
}

// The glyphs of a primary face and its fallback at one pixel size, each
// rendered once per process (the cache is cleared past a bound).
struct Glyphs
{
    // Both faces are borrowed from Fonts. The fallback may be null; the primary must not be, which
    // DrawText checks before it asks for a glyph.
    FT_Face primary;
    FT_Face fallback;
    unsigned pixels;

    FT_Face For(uint32_t point) const
    {
        // Index 0 means the face has no such glyph. When the fallback lacks it as well the primary
        // is kept, so its own missing-glyph shape is shown.
        if (FT_Get_Char_Index(primary, point) != 0 || fallback == nullptr || FT_Get_Char_Index(fallback, point) == 0)
            return primary;
        return fallback;
    }
    // The reference holds until a later call finds the cache full and clears it, so a caller must
    // be done with one glyph before it asks for the next.
    const RenderedGlyph& Get(uint32_t point) const
    {
        typedef std::tuple<FT_Face, unsigned, uint32_t> Key;
        static std::map<Key, RenderedGlyph> cache;
        constexpr size_t kMostGlyphs = 8192;
        FT_Face face = For(point);
        const Key key{face, pixels, point};
        auto found = cache.find(key);
        if (found != cache.end())
            return found->second;
        if (cache.size() >= kMostGlyphs)
            cache.clear();
        // Entered before it is rendered: a glyph that fails to load stays in the cache as a blank
        // with advance 0 and is not tried again on each draw.
        RenderedGlyph& glyph = cache[key];
        // All sizes share one face, so the size is set before each load; the last user may have
        // left another.
        FT_Set_Pixel_Sizes(face, 0, pixels);
        if (FT_Load_Char(face, point, FT_LOAD_RENDER) != 0)
            return glyph;
        const FT_GlyphSlot slot = face->glyph;
        const FT_Bitmap& bitmap = slot->bitmap;
        // FreeType counts the advance in 64ths of a pixel: 640 is 10 pixels.
        glyph.advance = slot->advance.x / 64.0;
        glyph.left = slot->bitmap_left;
        glyph.top = slot->bitmap_top;
        // A bitmap in another format keeps its advance but draws nothing.
        if (bitmap.pixel_mode == FT_PIXEL_MODE_GRAY && bitmap.buffer != nullptr)
        {
            glyph.width = int(bitmap.width);
            glyph.rows = int(bitmap.rows);
            // Source rows lie pitch bytes apart, which can be more than the width, so they are
            // copied one by one into packed rows.
            glyph.coverage.resize(size_t(bitmap.width) * bitmap.rows);
            for (unsigned row = 0; row < bitmap.rows; ++row)
                std::copy(bitmap.buffer + size_t(row) * unsigned(std::abs(bitmap.pitch)),
                          bitmap.buffer + size_t(row) * unsigned(std::abs(bitmap.pitch)) + bitmap.width,
                          glyph.coverage.begin() + std::ptrdiff_t(size_t(row) * bitmap.width));
        }
        return glyph;
    }
    double Advance(uint32_t point) const { return Get(point).advance; }
};

// Draws text in the local rectangle (pixels per point from map), lines
// broken as the label says, the block centred vertically.
void DrawText(Painter& painter, const Homography& map, const Rect& box, const std::string& text, const std::string& font,
              double size, const RGBA& colour, int alignment, int lines, int breakMode, const std::vector<Clip>& clips,
              double alpha)
{
    if (text.empty() || alpha <= 0)
        return;
    Fonts& fonts = Fonts::Shared();
    const double scale = map.PixelScale();
    // The font size in whole pixels, held to 1 to 512: 15 points at scale 2 give 30.
    const unsigned pixels = unsigned(std::clamp(std::lround(size * scale), 1l, 512l));
    Glyphs glyphs{fonts.Face(font), fonts.Fallback(), pixels};
    if (glyphs.primary == nullptr)
        return;
    // The metrics below belong to the face's current size, which an earlier text in another size
    // may have changed.
    FT_Set_Pixel_Sizes(glyphs.primary, 0, pixels);
    const double width = box.width * scale;
    const double lineHeight = glyphs.primary->size->metrics.height / 64.0;
    const double ascender = glyphs.primary->size->metrics.ascender / 64.0;

    // Lines of code points within the width.
    std::vector<std::vector<uint32_t>> broken;
    std::vector<uint32_t> line;
    double lineWidth = 0;
    const std::vector<uint32_t> points = CodePoints(text);
    // A line count of 0 or less means as many as the box holds, but at least one: 50 pixels of
    // height with lines of 18 give 2.
    const size_t maxLines =
        lines > 0 ? size_t(lines) : std::max<size_t>(1, size_t(std::floor(box.height * scale / std::max(1.0, lineHeight))));
    bool cut = false;
    for (size_t i = 0; i < points.size(); ++i)
    {
        const uint32_t point = points[i];
        // A newline ends the line even past maxLines; the surplus is dropped after the loop. Two
        // in a row leave an empty line, while one at the very end adds none.
        if (point == '\n')
        {
            broken.push_back(line);
            line.clear();
            lineWidth = 0;
            continue;
        }
        const double advance = glyphs.Advance(point);
        // An empty line takes its first character however wide it is, so a box narrower than a
        // glyph still moves forward.
        if (lineWidth + advance > width && !line.empty())
        {
            // The 1 counts the line being built. When that is the last one allowed, the rest of
            // the text is left out.
            if (broken.size() + 1 >= maxLines)
            {
                cut = true;
                break;
            }
            std::vector<uint32_t> rest;
            if (breakMode == Label::kLineBreakByWordWrapping)
            {
                // space.base() points just after the last space, so rest takes what follows it and
                // the erase removes the space as well. When "one two" overflows at its last
                // letter, "one" stays and "tw" opens the next line. Without a space the break
                // falls at the character itself.
                auto space = std::find(line.rbegin(), line.rend(), uint32_t(' '));
                if (space != line.rend())
                {
                    rest.assign(space.base(), line.end());
                    line.erase(space.base() - 1, line.end());
                }
            }
            broken.push_back(line);
            line = rest;
            lineWidth = 0;
            for (uint32_t kept : line)
                lineWidth += glyphs.Advance(kept);
        }
        line.push_back(point);
        lineWidth += advance;
    }
    if (!line.empty())
        broken.push_back(line);
    if (broken.size() > maxLines)
        broken.resize(maxLines);
    // A cut tail ends in an ellipsis when the last line is truncated.
    if (cut && breakMode == Label::kLineBreakByTruncatingTail && !broken.empty())
    {
        std::vector<uint32_t>& last = broken.back();
        const double ellipsis = glyphs.Advance(0x2026);
        double used = 0;
        for (uint32_t point : last)
            used += glyphs.Advance(point);
        // Characters come off the end until the ellipsis fits. In a box too narrow even for that,
        // the line ends up as the ellipsis alone.
        while (!last.empty() && used + ellipsis > width)
        {
            used -= glyphs.Advance(last.back());
            last.pop_back();
        }
        last.push_back(0x2026);
    }

    // Only the box's origin goes through the map. From there the text is laid out in upright pixel
    // rows, so a rotated view moves and scales its text but does not turn it.
    double originX, originY;
    if (!map.Map(box.x, box.y, originX, originY))
        return;
    const double blockHeight = lineHeight * double(broken.size());
    // For a box 60 pixels high with two lines of 18 and an ascender of 14, the first baseline lies
    // 12 + 14 = 26 pixels below the origin. A block taller than the box starts above it.
    double baseline = originY + (box.height * scale - blockHeight) / 2 + ascender;
    for (const std::vector<uint32_t>& row : broken)
    {
        // Measured again for each row, since breaking and the ellipsis have changed what the rows
        // hold.
        double rowWidth = 0;
        for (uint32_t point : row)
            rowWidth += glyphs.Advance(point);
        double pen = originX;
        if (alignment == Label::kTextAlignmentCenter)
            pen += (width - rowWidth) / 2;
        else if (alignment == Label::kTextAlignmentRight)
            pen += width - rowWidth;
        for (uint32_t point : row)
        {
            // The glyph lands on whole pixels, so its bitmap is used as rendered. The pen keeps
            // its fraction, so the rounding does not add up along the row.
            const RenderedGlyph& glyph = glyphs.Get(point);
            painter.Glyph(glyph, int(std::lround(pen)) + glyph.left, int(std::lround(baseline)) - glyph.top, clips, colour,
                          alpha);
            pen += glyph.advance;
        }
        baseline += lineHeight;
    }
}

// ---- pictures
// Where a picture of iw x ih draws in a view of w x h in a content mode.
Rect PictureRect(int mode, double w, double h, double iw, double ih)
{
    // The picture's sides must be above 0, as the fit divides by them; DrawView checks this before
    // each call.
    switch (mode)
    {
        case 1:  // aspect fit
        case 2:  // aspect fill
        {
            // For a picture of 200 by 100 in a view of 100 by 100, fit takes 0.5 and leaves 25
            // above and below, while fill takes 1 and starts at x -50.
            const double s = mode == 1 ? std::min(w / iw, h / ih) : std::max(w / iw, h / ih);
            return Rect{(w - iw * s) / 2, (h - ih * s) / 2, iw * s, ih * s};
        }
        case 4:  // centre
            return Rect{(w - iw) / 2, (h - ih) / 2, iw, ih};
        default:  // scale to fill (and the modes drawn as it)
            return Rect{0, 0, w, h};
    }
}

RGBA Sample(const Image& image, const Rect& placed, double x, double y)
{
    const int iw = image.GetWidth(), ih = image.GetHeight();
    // Pixel centres lie at half coordinates, hence the 0.5. For a picture 4 pixels wide placed
    // over 8 points, x 3 gives 3 / 8 * 4 - 0.5 = 1, exactly pixel 1. The clamp repeats the border
    // pixels outward.
    const double u = std::clamp((x - placed.x) / placed.width * iw - 0.5, 0.0, double(iw - 1));
    const double v = std::clamp((y - placed.y) / placed.height * ih - 0.5, 0.0, double(ih - 1));
    const int x0 = int(u), y0 = int(v);
    // In the last column or row the neighbour is the pixel itself, so nothing past the picture is
    // read.
    const int x1 = std::min(x0 + 1, iw - 1), y1 = std::min(y0 + 1, ih - 1);
    const double fx = u - x0, fy = v - y0;
    const uint8_t* pixels = image.GetPixels().data();
    auto at = [&](int px, int py, int k) { return pixels[(size_t(py) * size_t(iw) + size_t(px)) * 4 + size_t(k)] / 255.0; };
    double c[4];
    for (int k = 0; k < 4; ++k)
        c[k] = (at(x0, y0, k) * (1 - fx) + at(x1, y0, k) * fx) * (1 - fy) + (at(x0, y1, k) * (1 - fx) + at(x1, y1, k) * fx) * fy;
    return RGBA{c[0], c[1], c[2], c[3]};
}

// The picture that a view shows as its own content, apart from its layer's contents. Null means
// none, both to the drawing and to the text dump.
std::shared_ptr<const Image> PictureOf(const View& view)
{
    if (auto* image = dynamic_cast<const ImageView*>(&view))
        return image->GetImage();
    if (auto* button = dynamic_cast<const Button*>(&view))
    {
        // A picture set directly on the button wins over one given by name.
        if (std::shared_ptr<const Image> picture = button->GetBackgroundPicture(Button::kControlStateNormal))
            return picture;
        const std::string name = button->GetBackgroundImage(Button::kControlStateNormal);
        return name.empty() ? nullptr : Image::Named(name);
    }
    if (auto* field = dynamic_cast<const TextField*>(&view))
        return field->GetBackgroundPicture();
    return nullptr;
}

// ---- the tree
void DrawView(Painter& painter, const View& view, const Homography& map, std::vector<Clip>& clips, double alpha)
{
    // Alpha multiplies down the tree and each item is blended by itself: a view at 0.5 inside
    // another at 0.5 is drawn at 0.25. Overlapping subviews of a faded view therefore show through
    // one another.
    alpha *= view.GetAlpha();
    if (view.IsHidden() || alpha <= 0)
        return;
    const Rect bounds{0, 0, view.GetBounds().width, view.GetBounds().height};
    const Layer& layer = view.GetLayer();
    // soft is one canvas pixel expressed in points, 0.5 at scale 2, so edges are smoothed over one
    // pixel at any scale. The lower bound keeps it finite when the map is flattened.
    const double scale = std::max(1e-6, map.PixelScale());
    const double soft = 1 / scale;

    if (layer.shadowOpacity > 0)
    {
        // The edge ramp is 2 * blur wide and centred on the shadow's edge, so coverage falls to 0
        // exactly blur points outside it, where reach ends. The bound of one pixel stands in for a
        // radius of 0.
        const double blur = std::max(layer.shadowRadius, soft);
        const Rect shadow{layer.shadowOffset.width, layer.shadowOffset.height, bounds.width, bounds.height};
        const Rect reach{shadow.x - blur, shadow.y - blur, shadow.width + 2 * blur, shadow.height + 2 * blur};
        painter.Fill(
            map, reach, clips, alpha * layer.shadowOpacity, [](double, double) { return RGBA{0, 0, 0, 1}; },
            [&](double x, double y) { return RoundedCoverage(x, y, shadow, layer.cornerRadius, 2 * blur); });
    }
    const Color& background = view.GetBackgroundColor();
    if (background.alpha > 0)
    {
        const RGBA colour = FromColor(background);
        // Past the corner radius and the soft edge the background covers its pixels whole. That
        // part is handed to Fill as solid when the final colour is opaque and some of it is left.
        const double inset = std::max(layer.cornerRadius, 0.0) + soft;
        const Rect inner{inset, inset, bounds.width - 2 * inset, bounds.height - 2 * inset};
        painter.Fill(
            map, bounds, clips, alpha, [&](double, double) { return colour; },
            [&](double x, double y) { return RoundedCoverage(x, y, bounds, layer.cornerRadius, soft); },
            colour.a * alpha >= 1 && inner.width > 0 && inner.height > 0 ? &inner : nullptr, &colour);
    }

    if (std::shared_ptr<const Image> contents = view.GetLayerContents();
        contents != nullptr && contents->GetWidth() > 0 && contents->GetHeight() > 0)
    {
        // A video layer keeps its picture's proportions, with the background showing at the sides;
        // other contents are stretched to the bounds.
        const int mode = view.GetLayerKind() == View::LayerKind::kVideoPlayer ? 1 : 0;
        const Rect placed = PictureRect(mode, bounds.width, bounds.height, contents->GetWidth(), contents->GetHeight());
        // Rounded corners need coverage per pixel, so they rule out the copy. Otherwise the copy
        // is tried first and sampling is the way out.
        if (layer.cornerRadius > 0 || !painter.CopyPicture(map, placed, clips, alpha, *contents))
            painter.Fill(
                map, placed, clips, alpha, [&](double x, double y) { return Sample(*contents, placed, x, y); },
                [&](double x, double y) { return RoundedCoverage(x, y, placed, layer.cornerRadius, soft); });
    }

    // The view's own content and subviews, clipped when it clips.
    const bool clipping = view.ClipsToBounds() || layer.masksToBounds;
    Homography toLocal;
    const bool invertible = map.Inverse(toLocal);
    // Pushed after the shadow, background and layer contents, so the view's own clip does not cut
    // those; its picture, text, subviews and border come under it.
    if (clipping && invertible)
        clips.push_back(Clip{toLocal, bounds, layer.cornerRadius, soft});
    if (std::shared_ptr<const Image> picture = PictureOf(view);
        picture != nullptr && picture->GetWidth() > 0 && picture->GetHeight() > 0)
    {
        // A button stretches its picture over its bounds whatever its content mode says.
        const Rect placed = PictureRect(dynamic_cast<const Button*>(&view) != nullptr ? 0 : view.GetContentMode(),
                                        bounds.width, bounds.height, picture->GetWidth(), picture->GetHeight());
        if (!painter.CopyPicture(map, placed, clips, alpha, *picture))
            painter.Fill(
                map, placed, clips, alpha, [&](double x, double y) { return Sample(*picture, placed, x, y); },
                [&](double x, double y) { return RoundedCoverage(x, y, placed, 0, soft); });
    }
    if (auto* label = dynamic_cast<const Label*>(&view))
        DrawText(painter, map, bounds, label->GetText(), label->GetFontName(), label->GetFontSize(),
                 FromColor(label->GetTextColor()), label->GetTextAlignment(), label->GetNumberOfLines(),
                 label->GetLineBreakMode(), clips, alpha);
    else if (auto* button = dynamic_cast<const Button*>(&view))
        DrawText(painter, map, bounds, button->GetTitle(), kSystemFontName, 15,
                 FromColor(button->GetTitleColor(Button::kControlStateNormal)), Label::kTextAlignmentCenter, 1,
                 Label::kLineBreakByTruncatingTail, clips, alpha);
    else if (auto* field = dynamic_cast<const TextField*>(&view))
    {
        const bool empty = field->GetText().empty();
        // A margin of 8 points at each side; the width stops at 0 for a field narrower than 16.
        const Rect inset{8, 0, std::max(0.0, bounds.width - 16), bounds.height};
        Color grey{0.7, 0.7, 0.72, 1};
        DrawText(painter, map, inset, empty ? field->GetPlaceholder() : field->GetText(), kSystemFontName, 14,
                 FromColor(empty ? grey : Color{0, 0, 0, 1}), Label::kTextAlignmentLeft, 1,
                 Label::kLineBreakByTruncatingTail, clips, alpha);
    }

    const auto* scroll = dynamic_cast<const ScrollView*>(&view);
    // A scroll view shifts its subviews by its offset: with y 30, a child at 50 shows at 20.
    const Point offset = scroll != nullptr ? scroll->GetContentOffset() : Point{};
    // Later subviews paint over earlier ones. The clip stack is shared, and each call leaves it as
    // deep as it found it.
    for (const std::shared_ptr<View>& subview : view.GetSubviews())
        DrawView(painter, *subview, map * PlaceInSuperview(*subview, offset), clips, alpha);

    // Drawn after the subviews, so the border lies on top of them.
    if (layer.borderWidth > 0 && layer.borderColor.alpha > 0)
    {
        const double w = layer.borderWidth;
        const Rect inner{w, w, bounds.width - 2 * w, bounds.height - 2 * w};
        painter.Fill(
            map, bounds, clips, alpha, [&](double, double) { return FromColor(layer.borderColor); },
            [&](double x, double y) {
                // The ring is the outer shape less the inner one. The inner radius shrinks by the
                // width to keep the band even in the corners: radius 10 and width 2 give 8. A
                // border too thick to leave an inner rectangle fills the whole shape.
                const double outside = RoundedCoverage(x, y, bounds, layer.cornerRadius, soft);
                const double inside = inner.width > 0 && inner.height > 0
                                          ? RoundedCoverage(x, y, inner, std::max(0.0, layer.cornerRadius - w), soft)
                                          : 0;
                return outside * (1 - inside);
            });
    }
    // The condition must stay the same as at the push, or the siblings drawn next would get the
    // wrong clips.
    if (clipping && invertible)
        clips.pop_back();
}

const char* KindOf(const View& view)
{
    // The first match gives the name, so for a view that is of two of these kinds the order
    // decides.
    if (dynamic_cast<const Label*>(&view))
        return "Label";
    if (dynamic_cast<const Button*>(&view))
        return "Button";
    if (dynamic_cast<const TextField*>(&view))
        return "TextField";
    if (dynamic_cast<const ImageView*>(&view))
        return "ImageView";
    if (dynamic_cast<const PageControl*>(&view))
        return "PageControl";
    if (dynamic_cast<const ScrollView*>(&view))
        return "ScrollView";
    return "View";
}

void Dump(const View& view, int depth, std::string& out)
{
    // A hidden view takes its whole subtree out of the listing, while one with alpha 0 is still
    // listed.
    if (view.IsHidden())
        return;
    const Rect f = view.GetFrame();
    char line[256];
    // An empty string padded to depth * 2 columns makes the indent.
    std::snprintf(line, sizeof line, "%*s%s (%g, %g, %g, %g)", depth * 2, "", KindOf(view), f.x, f.y, f.width, f.height);
    out += line;
    if (view.GetTag() != 0)
        out += " tag " + std::to_string(view.GetTag());
    if (view.GetAlpha() < 1)
    {
        std::snprintf(line, sizeof line, " alpha %g", view.GetAlpha());
        out += line;
    }
    if (auto* label = dynamic_cast<const Label*>(&view); label != nullptr && !label->GetText().empty())
        out += " \"" + label->GetText() + "\"";
    if (auto* button = dynamic_cast<const Button*>(&view); button != nullptr && !button->GetTitle().empty())
        out += " \"" + button->GetTitle() + "\"";
    if (std::shared_ptr<const Image> picture = PictureOf(view); picture != nullptr && !picture->GetName().empty())
        out += " [" + picture->GetName() + "]";
    out += "\n";
    for (const std::shared_ptr<View>& subview : view.GetSubviews())
        Dump(*subview, depth + 1, out);
}
}

Canvas Composite(const View& root, double scale, const Color& background)
{
    Canvas canvas;
    // On a bad scale the canvas goes back as constructed, with no pixels. The negated test catches
    // NaN too.
    if (!(scale > 0) || !std::isfinite(scale))
        return canvas;
    // Rounded up so that a partial pixel keeps its place: 100.5 points at scale 1 give 101. A NaN
    // side fails the range check, as no comparison with it holds.
    const double width = std::ceil(root.GetBounds().width * scale), height = std::ceil(root.GetBounds().height * scale);
    // A screen-sized canvas: anything past 16,384 pixels a side is no screen.
    if (!(width >= 1 && height >= 1 && width <= 16384 && height <= 16384))
        return canvas;
    canvas.width = int(width);
    canvas.height = int(height);
    canvas.rgba.resize(size_t(canvas.width) * size_t(canvas.height) * 4);
    const uint8_t fill[4] = {uint8_t(std::lround(std::clamp(background.red, 0.0, 1.0) * 255)),
                             uint8_t(std::lround(std::clamp(background.green, 0.0, 1.0) * 255)),
                             uint8_t(std::lround(std::clamp(background.blue, 0.0, 1.0) * 255)),
                             uint8_t(std::lround(std::clamp(background.alpha, 0.0, 1.0) * 255))};
    // One row filled, then copied down (the vector starts zeroed: clear needs nothing).
    if (fill[0] != 0 || fill[1] != 0 || fill[2] != 0 || fill[3] != 0)
    {
        const size_t row = size_t(canvas.width) * 4;
        for (size_t i = 0; i < row; i += 4)
            std::memcpy(&canvas.rgba[i], fill, 4);
        for (int y = 1; y < canvas.height; ++y)
            std::memcpy(&canvas.rgba[size_t(y) * row], canvas.rgba.data(), row);
    }
    CompositeOnto(canvas, root, scale, 0, 0);
    return canvas;
}

// left and top are canvas pixels, because the translation acts after the scale: with scale 2 and
// left 10, a local x of 5 lands at 20. What the canvas already holds stays and is blended over.
void CompositeOnto(Canvas& canvas, const View& root, double scale, double left, double top)
{
    if (!(scale > 0) || !std::isfinite(scale) || !std::isfinite(left) || !std::isfinite(top) || canvas.rgba.empty())
        return;
    Painter painter(canvas);
    std::vector<Clip> clips;
    // The root fills its place: its own centre and layer do not move it.
    DrawView(painter, root, Homography::Translation(left, top) * Homography::Scale(scale), clips, 1);
}

bool EncodeCanvasPng(const Canvas& canvas, std::vector<uint8_t>& out)
{
    if (canvas.width <= 0 || canvas.height <= 0)
        return false;
    // Sized from width and height while the loop follows rgba, so the two must agree.
    std::vector<uint8_t> rgb(size_t(canvas.width) * size_t(canvas.height) * 3);
    for (size_t i = 0, j = 0; i < canvas.rgba.size(); i += 4, j += 3)
    {
        const unsigned a = canvas.rgba[i + 3];
        // The picture is laid over white, since the output has no alpha; 127 rounds the division
        // to the nearest. Black at alpha 128 gives (0 + 255 * 127 + 127) / 255 = 127.
        for (int k = 0; k < 3; ++k)
            rgb[j + size_t(k)] = uint8_t((canvas.rgba[i + size_t(k)] * a + 255 * (255 - a) + 127) / 255);
    }
    return EncodePng24(rgb.data(), canvas.width, canvas.height, size_t(canvas.width) * 3, out);
}

std::string DumpViewTree(const View& root)
{
    std::string out;
    Dump(root, 0, out);
    return out;
}
}
