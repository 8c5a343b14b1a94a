// Surface segmentation: every ground pixel of the last projected keyframe
// labelled surface (255), other (0) or undecided (128). The occluder box and
// the props' boxes are projected into the ground images so that what they
// cover never teaches the terrain model the surface's colours; the model
// learns from the pixels whose class geometry tells, props learn their own
// models from their crops, and the colour labels are opened at the end.
#include <algorithm>
#include <cmath>

#include "Platform/ImagePrimitives/MorphologyFilters.h"
#include "Tracking/Geometry/TrackingGeometry.h"
#include "Tracking/SLAMMap/MapSnapshot.h"
#include "Tracking/SmartTerrain/Hooks/PlaneGeometry.h"
#include "Tracking/SmartTerrain/Terrain/TerrainMap.h"
#include "Tracking/TextClassification/Hooks/AxisAngleRotation.h"

namespace VRIX
{
namespace
{
// A polygon coordinate as an integer: truncated, within +-2^20 (a clip that
// was refused leaves a polygon as far out as its projection).
int32_t TruncatePixel(float v)
{
    // Only NaN differs from itself. std::clamp would hand it through, and converting NaN to an
    // integer is undefined.
    if (!(v == v))
        return 0;
    return static_cast<int32_t>(std::clamp(v, -kCellCoordinateLimit, kCellCoordinateLimit));
}

KitVector<FloatPoint> ToFloatPoints(const KitVector<Vec2F>& points)
{
    KitVector<FloatPoint> out;
    out.reserve(points.size());
    for (const Vec2F& p : points)
        out.pushBack(FloatPoint{p.data[0], p.data[1]});
    return out;
}

// The polygon clipped to the rectangle when the clip succeeds.
void ClipInPlace(Polygon2F& polygon, float width, float height)
{
    KitVector<FloatPoint> clipped;
    // A refused clip leaves the polygon untouched, so callers must still bound its coordinates
    // before using them as pixels.
    if (!ClipPolygonToRect(ToFloatPoints(polygon.points), FloatPoint{0, 0}, FloatPoint{width, height}, clipped))
        return;
    polygon.points.truncate(0);
    for (const FloatPoint& p : clipped)
        polygon.points.pushBack(Vec2F{{p.x, p.y}});
    polygon.counterClockwise = false;
}

void Fill(ImageBuffer& image, uint8_t value)
{
    for (int32_t row = 0; row < image.height(); ++row)
        std::fill(image.row(row), image.row(row) + image.width(), value);
}

// image := filter(image), through a temporary.
template<class Filter>
void FilterInPlace(ImageBuffer& image, Filter filter)
{
    if (image.width() < 1 || image.height() < 1)
        return;
    // A 3 x 3 filter reads the neighbours of each pixel, so writing straight into the image would
    // feed finished pixels back into later ones. If the allocation or the filter fails, the image
    // keeps its old content.
    ImageBuffer filtered;
    if (!filtered.resize(image.size(), 16))
        return;
    if (filter(image.pixels(), image.width(), image.height(), image.bufferWidth(), filtered.pixels(),
               filtered.bufferWidth()) != orvex::ipp::kOk)
        return;
    // Copied row by row, since the two buffers may differ in row stride.
    for (int32_t row = 0; row < image.height(); ++row)
        std::copy(filtered.row(row), filtered.row(row) + image.width(), image.row(row));
}

// Pixel bounds used as a cheap test ahead of the polygon test. The maximum is exclusive where
// pixels are tested, so four zeros make an empty window.
struct PixelWindow
{
    int32_t minX, minY, maxX, maxY;
};

bool Inside(const Polygon2F& polygon, int32_t u, int32_t v)
{
    return ConvexPolygon::contains(polygon, Vec2F{{static_cast<float>(u), static_cast<float>(v)}});
}
}

// Carries a box into the ground image in two stages: its points go through the camera onto the
// keyframe, where their hull is clipped to the given pixel range, and the clipped corners go
// through cameraToGround. An empty polygon is the answer when either hull is too small or the clip
// is refused, so callers test the number of points before they use it.
Polygon2F TerrainMap::projectBoxHull(const Vec3F* points, uint64_t count, const SnapshotKeyframe& keyframe,
                                     const float transform[12], GridCell pixelMinimum, GridCell pixelMaximum)
{
    Polygon2F result;
    const float* r = transform;
    const CameraCalibration& camera = keyframe.calibration;
    KitVector<Vec2F> projected;
    projected.reserve(count);
    for (uint64_t i = 0; i < count; ++i)
    {
        const float* p = points[i].data;
        // The transform holds a row-major 3 x 3 rotation in entries 0 to 8 and the translation in
        // 9 to 11. Depth comes first because both image coordinates are divided by it.
        const float z = r[6] * p[0] + r[7] * p[1] + r[8] * p[2] + r[11];
        const float x = (r[0] * p[0] + r[1] * p[1] + r[2] * p[2] + r[9]) / z * camera.focalX + camera.principalX;
        const float y = (r[3] * p[0] + r[4] * p[1] + r[5] * p[2] + r[10]) / z * camera.focalY + camera.principalY;
        projected.pushBack(Vec2F{{x, y}});
    }
    const KitVector<int32_t> hull = ConvexHull2D(projected.data(), projected.size());
    // The loop below leaves out the hull's last entry, so 4 entries are the least that still give
    // a triangle.
    if (hull.size() < 4)
        return result;
    KitVector<FloatPoint> polygon, clipped;
    for (uint64_t i = 0; i + 1 < hull.size(); ++i)
        polygon.pushBack(FloatPoint{projected[hull[i]].data[0], projected[hull[i]].data[1]});
    const FloatPoint low{static_cast<float>(pixelMinimum.x), static_cast<float>(pixelMinimum.y)};
    const FloatPoint high{static_cast<float>(pixelMaximum.x), static_cast<float>(pixelMaximum.y)};
    // Clipping happens in the camera image, before the mapping, so that the ground polygon covers
    // only the part of the box within the pixel range.
    if (!ClipPolygonToRect(polygon, low, high, clipped))
        return result;
    const float* h = cameraToGround;
    KitVector<Vec2F> ground;
    for (const FloatPoint& p : clipped)
    {
        // Homogeneous divisor of the 3 x 3 mapping; it varies from corner to corner, so each point
        // needs its own division.
        const float w = h[6] * p.x + h[7] * p.y + h[8];
        ground.pushBack(Vec2F{{(h[0] * p.x + h[1] * p.y + h[2]) / w, (h[3] * p.x + h[4] * p.y + h[5]) / w}});
    }
    // The hull is taken again on the mapped points because Inside tests against a convex polygon.
    const KitVector<int32_t> groundHull = ConvexHull2D(ground.data(), ground.size());
    if (groundHull.size() < 4)
        return result;
    KitVector<Vec2F> corners;
    for (int32_t index : groundHull)
        corners.pushBack(ground[index]);
    OrderPointsByAngle(corners, result.points);
    result.counterClockwise = false;
    return result;
}

// Works in a fixed order. Geometry first gives provisional labels and the props' masks, the models
// then learn from these, and the colour verdicts of the updated models finally replace the labels.
// Learning must come after the masking, or the colours of the occluder and the props would be
// taught as surface.
void TerrainMap::segmentSurface(const SnapshotKeyframe& keyframe, const float transform[12], GridCell pixelMinimum,
                                GridCell pixelMaximum)
{
    const int32_t w = groundLuma.width(), h = groundLuma.height();
    if (w < 1 || h < 1 || !labels.resize(KitSize{w, h}, 16))
        return;
    // Undecided is the starting value, so a pixel that no later step reaches counts for neither
    // class in learning.
    Fill(labels, SurfaceColourModel::kUndecided);

    // The occluder box over the initial rectangle, from the ground to its
    // height.
    const float s = grid->cellSize;
    // initialCells holds cell numbers; times the cell size they become ground coordinates, the
    // units of the box corners.
    const float x0 = static_cast<float>(initialCells[0]) * s, y0 = static_cast<float>(initialCells[1]) * s;
    const float x1 = static_cast<float>(initialCells[2]) * s, y1 = static_cast<float>(initialCells[3]) * s;
    const Vec3F boxCorners[8] = {{{x0, y0, 0}}, {{x1, y0, 0}}, {{x1, y1, 0}}, {{x0, y1, 0}},
                                 {{x0, y0, occluderHeight}}, {{x1, y0, occluderHeight}},
                                 {{x1, y1, occluderHeight}}, {{x0, y1, occluderHeight}}};
    Polygon2F box = projectBoxHull(boxCorners, 8, keyframe, transform, pixelMinimum, pixelMaximum);
    PixelWindow boxWindow{0, 0, 0, 0};
    // Without a usable polygon the window stays empty and no pixel is taken for the occluder.
    if (box.points.size() >= 3)
    {
        ClipInPlace(box, static_cast<float>(w), static_cast<float>(h));
        // The bounds start inverted. If the clip leaves no points, minX stays w and maxX stays 0,
        // which no pixel satisfies.
        int32_t lowX = w, lowY = h, highX = 0, highY = 0;
        for (const Vec2F& p : box.points)
        {
            lowX = std::min(lowX, TruncatePixel(p.data[0]));
            lowY = std::min(lowY, TruncatePixel(p.data[1]));
            highX = std::max(highX, TruncatePixel(p.data[0]));
            highY = std::max(highY, TruncatePixel(p.data[1]));
        }
        boxWindow = PixelWindow{std::max(lowX, 0), std::max(lowY, 0), highX < w ? highX : w - 1,
                                highY < h ? highY : h - 1};
    }

    // The props' boxes, each with a window five pixels wider than its
    // polygon and a mask over it.
    KitVector<PropImageHull> hulls;
    for (uint64_t k = 0; k < props.size(); ++k)
    {
        TerrainProp& prop = props[k];
        const PropBox& b = prop.box;
        // The box turns about the z axis only, by the negative of its stored angle. Each corner
        // below is the centre plus the rotated, signed half extents.
        const float axis[3] = {0, 0, -b.rotation};
        float rz[9];
        RotationFromAxisAngle(axis, rz);
        Vec3F corners[8];
        static const float kSigns[8][3] = {{-1, -1, -1}, {1, -1, -1}, {1, 1, -1}, {-1, 1, -1},
                                           {-1, -1, 1},  {1, -1, 1},  {1, 1, 1},  {-1, 1, 1}};
        for (int c = 0; c < 8; ++c)
        {
            const float e[3] = {kSigns[c][0] * b.halfExtents[0], kSigns[c][1] * b.halfExtents[1],
                                kSigns[c][2] * b.halfExtents[2]};
            for (int i = 0; i < 3; ++i)
                corners[c].data[i] = b.centre[i] + rz[3 * i] * e[0] + rz[3 * i + 1] * e[1] + rz[3 * i + 2] * e[2];
        }
        Polygon2F polygon = projectBoxHull(corners, 8, keyframe, transform, pixelMinimum, pixelMaximum);
        // A prop without a polygon gets no entry in hulls and keeps the window and mask it came
        // with; the later loops over props still visit it.
        if (polygon.points.size() <= 2)
            continue;
        ClipInPlace(polygon, static_cast<float>(w), static_cast<float>(h));
        int32_t lowX = TruncatePixel(polygon.points[0].data[0]), highX = lowX;
        int32_t lowY = TruncatePixel(polygon.points[0].data[1]), highY = lowY;
        for (const Vec2F& p : polygon.points)
        {
            lowX = std::min(lowX, TruncatePixel(p.data[0]));
            lowY = std::min(lowY, TruncatePixel(p.data[1]));
            highX = std::max(highX, TruncatePixel(p.data[0]));
            highY = std::max(highY, TruncatePixel(p.data[1]));
        }
        // The margin gives the mask pixels outside the polygon, from which the prop's model learns
        // what is not the prop. A polygon from x = 40 to 60 in a wide enough image gives the
        // window 35 to 65 and a mask 30 wide, covering columns 35 to 64.
        prop.imageWindow[0] = std::max(lowX - 5, 0);
        prop.imageWindow[1] = std::max(lowY - 5, 0);
        prop.imageWindow[2] = std::min(highX + 5, w - 1);
        prop.imageWindow[3] = std::min(highY + 5, h - 1);
        // A window that lies wholly off the image can end before it starts; the bound at 0 then
        // makes the mask empty instead of negative in size.
        const int32_t maskW = std::max(prop.imageWindow[2] - prop.imageWindow[0], 0);
        const int32_t maskH = std::max(prop.imageWindow[3] - prop.imageWindow[1], 0);
        prop.propMask.createFilled(KitSize{maskW, maskH}, SurfaceColourModel::kUndecided);
        PropImageHull hull;
        hull.polygon = polygon;
        hull.polygon.counterClockwise = false;
        // The hull refers to its prop by index, so props must keep its order until the labelling
        // loop is done.
        hull.prop = k;
        hulls.pushBack(hull);
    }

    // Labels from geometry, over the 8 x 8 block of every cell but the
    // grid's last column and row.
    const bool trained = colourModel->trained != 0;
    // Counted in 64 bits, so that origin plus width cannot overflow.
    for (int64_t x = grid->originX; x <= static_cast<int64_t>(grid->originX) + grid->width - 2; ++x)
        for (int64_t y = grid->originY; y <= static_cast<int64_t>(grid->originY) + grid->height - 2; ++y)
        {
            // The block is centred on the cell's pixel position. With a pixel origin of 100 and x
            // = 3 it starts at 100 + 24 - 4 = 120 and ends at 127.
            const int64_t bx = cellPixelOriginX + 8 * x - 4, by = cellPixelOriginY + 8 * y - 4;
            // A block may hang over the right or bottom edge as long as its middle is inside, and
            // the pixel loops cut it there. One that starts left of or above the image is skipped
            // whole.
            if (bx < 0 || by < 0 || bx + 4 >= w || by + 4 >= h)
                continue;
            const int32_t cx = static_cast<int32_t>(x), cy = static_cast<int32_t>(y);
            const bool terrain = isTerrain(cx, cy);
            const bool ring = inRing(cx, cy);
            for (int32_t v = static_cast<int32_t>(by); v < by + 8 && v < h; ++v)
                for (int32_t u = static_cast<int32_t>(bx); u < bx + 8 && u < w; ++u)
                {
                    // Uncovered pixels are passed over here and in both colour passes, so only the
                    // 3 x 3 filters can change their label.
                    if (groundCoverage.row(v)[u] == 0)
                        continue;
                    uint8_t& label = labels.row(v)[u];
                    // The occluder comes before the props. Its pixels leave the loop here, so they
                    // stay undecided in the props' masks and teach those models neither class.
                    if (u >= boxWindow.minX && u < boxWindow.maxX && v >= boxWindow.minY && v < boxWindow.maxY &&
                        Inside(box, u, v))
                    {
                        label = SurfaceColourModel::kOther;
                        continue;
                    }
                    bool decided = false;
                    // There is no early exit, because windows may overlap and each mask needs its
                    // own entry for this pixel.
                    for (const PropImageHull& hull : hulls)
                    {
                        TerrainProp& prop = props[hull.prop];
                        const int32_t i = u - prop.imageWindow[0], j = v - prop.imageWindow[1];
                        if (i < 0 || j < 0 || i >= prop.propMask.width() || j >= prop.propMask.height())
                            continue;
                        if (Inside(hull.polygon, u, v))
                        {
                            // The two classes swap roles: a pixel on the prop is other for the
                            // terrain but surface for the prop's own model.
                            label = SurfaceColourModel::kOther;
                            prop.propMask.row(j)[i] = SurfaceColourModel::kSurface;
                            decided = true;
                        }
                        else
                            prop.propMask.row(j)[i] = SurfaceColourModel::kOther;
                    }
                    if (decided)
                        continue;
                    // A trained model has to agree with the geometry: the cell must be terrain and
                    // the colour must classify as surface. Before any training there is no colour
                    // evidence, so cells in the ring are taken as surface. Whatever fails its test
                    // stays undecided.
                    if (trained)
                    {
                        if (terrain && colourModel->classify(groundLuma.row(v)[u], groundU.row(v)[u],
                                                             groundV.row(v)[u]) == SurfaceColourModel::kSurface)
                            label = SurfaceColourModel::kSurface;
                    }
                    else if (ring)
                        label = SurfaceColourModel::kSurface;
                }
        }
    // Erosion takes the 3 x 3 minimum, so a surface pixel beside an undecided or other one loses
    // its label. Samples at the borders, where colours may mix, are thus kept out of the learning.
    FilterInPlace(labels, orvex::ipp::Erode3x3);

    // The props' crops of the ground images over their windows.
    for (TerrainProp& prop : props)
    {
        // The crops take the mask's size, so that one (i, j) means the same pixel in the mask and
        // in all three planes when the prop's model learns.
        const KitSize size = prop.propMask.size();
        const int32_t left = prop.imageWindow[0], top = prop.imageWindow[1];
        const bool fits = left >= 0 && top >= 0 && static_cast<int64_t>(left) + size.width <= w &&
                          static_cast<int64_t>(top) + size.height <= h;
        ImageBuffer* crops[3] = {&prop.propLuma, &prop.propU, &prop.propV};
        const ImageBuffer* sources[3] = {&groundLuma, &groundU, &groundV};
        for (int c = 0; c < 3; ++c)
        {
            if (!crops[c]->resize(size, 16) || !fits)
                continue;
            for (int32_t row = 0; row < size.height; ++row)
                std::copy(sources[c]->row(top + row) + left, sources[c]->row(top + row) + left + size.width,
                          crops[c]->row(row));
        }
    }

    // The terrain model: learned at 0.9 on the first keyframe after a reset,
    // then at falling rates, the other histogram never.
    SurfaceColourModel& model = *colourModel;
    if (!trained)
    {
        model.surfaceRate = 0.9f;
        // Rate 0 keeps the other histogram at its previous bins. Pixels labelled other still count
        // through the priors, which learn works out from both classes.
        model.otherRate = 0.0f;
        model.learn(labels, groundLuma, groundU, groundV);
        // Set again because the first learning step replaces the rates with its own defaults. The
        // next keyframe takes 0.1 off before it learns, so it uses 0.5.
        model.surfaceRate = 0.6f;
        model.otherRate = 0.0f;
    }
    else
    {
        const float rate = model.surfaceRate - 0.1f;
        // The rate falls by 0.1 a keyframe: 0.5, 0.4, 0.3 and so on. Once it drops below 0 both
        // rates become 0, and each later keyframe ends here again, so bins and priors stay fixed
        // until the model is reset.
        if (rate < 0.0f)
            model.surfaceRate = model.otherRate = 0.0f;
        else
        {
            // Stored before the call, since learn reads its rates from the model.
            model.surfaceRate = rate;
            model.otherRate = 0.0f;
            if (rate > 0.0f)
                model.learn(labels, groundLuma, groundU, groundV);
        }
    }
    // Each prop's model from scratch on its own crops.
    for (TerrainProp& prop : props)
    {
        // The reset brings back uniform bins and even priors but not the rates, so the learning
        // step blends into uniform bins at whatever rates the model holds.
        prop.colourModel->reset();
        prop.colourModel->learn(prop.propMask, prop.propLuma, prop.propU, prop.propV);
    }

    // The colour labels, then the pixels that look like a prop.
    for (int32_t v = 0; v < h; ++v)
        for (int32_t u = 0; u < w; ++u)
            if (groundCoverage.row(v)[u] != 0)
                labels.row(v)[u] = model.classify(groundLuma.row(v)[u], groundU.row(v)[u], groundV.row(v)[u]);
    // Runs after the terrain's colour labels, so that a prop's verdict can override them. Only a
    // surface verdict does so; other and undecided change the prop's mask and leave the terrain's
    // label alone.
    for (TerrainProp& prop : props)
    {
        const int32_t maskW = prop.propMask.width(), maskH = prop.propMask.height();
        // Skips props with an empty mask or with crops that do not match it in size, for example
        // after a failed resize.
        if (maskW <= 0 || prop.propLuma.width() < maskW || prop.propLuma.height() < maskH ||
            prop.propU.width() < maskW || prop.propV.width() < maskW)
            continue;
        for (int32_t j = 0; j < maskH; ++j)
            for (int32_t i = 0; i < maskW; ++i)
            {
                const int64_t u = static_cast<int64_t>(prop.imageWindow[0]) + i;
                const int64_t v = static_cast<int64_t>(prop.imageWindow[1]) + j;
                if (u < 0 || v < 0 || u >= w || v >= h || groundCoverage.row(static_cast<int32_t>(v))[u] == 0)
                    continue;
                const uint8_t c = prop.colourModel->classify(prop.propLuma.row(j)[i], prop.propU.row(j)[i],
                                                             prop.propV.row(j)[i]);
                // From here on the mask holds the colour verdict in place of the geometric one it
                // was taught from.
                uint8_t& mask = prop.propMask.row(j)[i];
                if (c == SurfaceColourModel::kOther)
                    mask = SurfaceColourModel::kOther;
                else if (c == SurfaceColourModel::kSurface)
                {
                    mask = SurfaceColourModel::kSurface;
                    labels.row(static_cast<int32_t>(v))[u] = SurfaceColourModel::kOther;
                }
                else
                    mask = SurfaceColourModel::kUndecided;
            }
    }
    // Opening: erosion then dilation.
    FilterInPlace(labels, orvex::ipp::Erode3x3);
    // The erosion removes surface specks and the dilation gives larger areas their extent back. A
    // single 255 among 128s is gone after the erosion, while a 3 x 3 block shrinks to its centre
    // and grows back to 3 x 3.
    FilterInPlace(labels, orvex::ipp::Dilate3x3);
}
}
