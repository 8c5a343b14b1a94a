// Keyframe ground images and cell observations: a keyframe's stored camera
// image seen from above over its footprint's cells (8 pixels a cell and a
// margin of 2), and one observation per footprint cell from the colour
// model's judgement of its window.
#include <algorithm>
#include <cmath>

#include "Platform/ImagePrimitives/PerspectiveWarp.h"
#include "Tracking/Base/PixelFormats.h"
#include "Tracking/Base/SharedImage.h"
#include "Tracking/Geometry/PoseMath.h"
#include "Tracking/SLAMMap/MapSnapshot.h"
#include "Tracking/SmartTerrain/Terrain/TerrainMap.h"

namespace VRIX
{
// Chains plane to keyframe and keyframe to camera: the rotation is keyframeRotation times the
// plane's 3x3, and the translation is the rotated plane origin plus keyframeTranslation. Both
// planePose and transform hold nine row-major rotation entries, then three of translation.
// transform must not overlap an input, since it is written while they are still read.
void PlaneToCameraTransform(const float keyframeRotation[9], const float keyframeTranslation[3],
                            const float planePose[12], float transform[12])
{
    for (int i = 0; i < 3; ++i)
    {
        for (int j = 0; j < 3; ++j)
            transform[3 * i + j] = keyframeRotation[3 * i] * planePose[j] + keyframeRotation[3 * i + 1] * planePose[3 + j] +
                                   keyframeRotation[3 * i + 2] * planePose[6 + j];
        transform[9 + i] = keyframeRotation[3 * i] * planePose[9] + keyframeRotation[3 * i + 1] * planePose[10] +
                           keyframeRotation[3 * i + 2] * planePose[11] + keyframeTranslation[i];
    }
    // Products of float rotations drift from orthonormal, and computeFootprint uses the transpose
    // of such a rotation as its inverse, which holds only for an orthonormal one.
    OrthonormalizeRotation(transform);
}

namespace
{
// The bytes an image holds from its first pixel: what is left of its own
// buffer, or (pixels owned elsewhere) its rows' extent.
uint64_t HeldBytes(const SharedImage& image)
{
    const KitMemoryBuffer* buffer = image.buffer();
    // Pixels may start inside the buffer: 200 bytes into a buffer of 1000 leaves 800. A pointer
    // exactly at the end gives 0.
    if (buffer != nullptr && image.pixels() >= buffer->data() && image.pixels() <= buffer->data() + buffer->size())
        return buffer->size() - static_cast<uint64_t>(image.pixels() - buffer->data());
    // With 0 bytes held, the size checks in SplitYUVPlanes fail and no pixel is read.
    if (image.stride() <= 0 || image.paddedHeight() <= 0)
        return 0;
    return static_cast<uint64_t>(image.stride()) * static_cast<uint64_t>(image.paddedHeight());
}

uint8_t Channel(float value)
{
    return static_cast<uint8_t>(value <= 0.0f ? 0.0f : value >= 255.0f ? 255.0f : value);
}

// Rows of four bytes (red, green, blue, one ignored) into the planes.
void SplitRGB8888(const uint8_t* pixels, int32_t stride, int32_t w, int32_t h, ImageBuffer& y, ImageBuffer& u,
                  ImageBuffer& v)
{
    for (int32_t row = 0; row < h; ++row)
    {
        const uint8_t* in = pixels + static_cast<int64_t>(row) * stride;
        uint8_t* out = y.row(row);
        for (int32_t x = 0; x < w; ++x)
        {
            const float r = in[4 * x], g = in[4 * x + 1], b = in[4 * x + 2];
            out[x] = Channel(0.299f * r + 0.587f * g + 0.114f * b);
        }
        // Chroma comes from the even rows and columns, the top left pixel of each 2x2 block,
        // without averaging. Five rows give chroma rows 0, 1 and 2, matching the rounded-up plane
        // height.
        if ((row & 1) != 0)
            continue;
        uint8_t* outU = u.row(row / 2);
        uint8_t* outV = v.row(row / 2);
        for (int32_t x = 0; x < w; x += 2)
        {
            const float r = in[4 * x], g = in[4 * x + 1], b = in[4 * x + 2];
            // The offset and scale stretch U over the whole byte: pure blue gives about 255.5, cut
            // to 255, yellow about 0.5, cut to 0, and a grey pixel lands near 128. The next line
            // does the same for V, and the 0.5 rounds, as Channel truncates.
            outU[x / 2] = Channel((-0.14713f * r - 0.28886f * g + 0.436f * b + 111.2f) * 1.1465827f + 0.5f);
            outV[x / 2] = Channel((0.615f * r - 0.51499f * g - 0.10001f * b + 156.9f) * 0.8126195f + 0.5f);
        }
    }
}
}

// Gives a full-size luma plane and two half-size chroma planes. For NV12 and NV21, y only views
// the image's own pixels, so it must not be written or outlive them; for the RGB formats all three
// planes are filled copies. After a false return the planes are not to be used.
bool SplitYUVPlanes(const SharedImage& image, ImageBuffer& y, ImageBuffer& u, ImageBuffer& v)
{
    const int32_t w = image.width(), h = image.height();
    const uint32_t format = image.format();
    if (w < 1 || h < 1 || image.pixels() == nullptr)
        return false;
    const uint64_t held = HeldBytes(image);
    // Half sizes round up, so a 5 by 3 image has 3 by 2 chroma. The sum is made in 64 bits, where
    // w + 1 cannot overflow.
    const int64_t cw = (static_cast<int64_t>(w) + 1) / 2, ch = (static_cast<int64_t>(h) + 1) / 2;
    const KitSize chroma{static_cast<int32_t>(cw), static_cast<int32_t>(ch)};
    if (format == kPixelFormatRGB8888 || format == kPixelFormatRGB565)
    {
        const int64_t pixelBytes = format == kPixelFormatRGB8888 ? 4 : 2;
        const int64_t stride = image.stride();
        // The last row needs only its pixels, not a whole stride: 10 by 4 pixels of RGB565 at
        // stride 32 need 3 * 32 + 20 = 116 bytes.
        if (stride < pixelBytes * w || static_cast<uint64_t>((h - 1) * stride + pixelBytes * w) > held)
            return false;
        // Declared outside the RGB565 branch because rgb points into it until SplitRGB8888 has
        // run.
        ImageBuffer32 widened;  // four bytes a pixel, whatever its element type
        const uint8_t* rgb = image.pixels();
        int32_t rgbStride = static_cast<int32_t>(stride);
        if (format == kPixelFormatRGB565)
        {
            if (!widened.resize(KitSize{w, h}, 16))
                return false;
            rgb = reinterpret_cast<const uint8_t*>(widened.pixels());
            rgbStride = widened.stride();
            if (orvex::ipp::ConvertRGB565ToRGB8888(image.pixels(), w, h, static_cast<int32_t>(stride),
                                                   reinterpret_cast<uint8_t*>(widened.pixels()), rgbStride) !=
                orvex::ipp::kOk)
                return false;
        }
        // A plane that views a camera image (an NV12 luma) would be
        // written through: it takes storage of its own.
        for (ImageBuffer* plane : {&y, &u, &v})
            if (!plane->ownsPixels())
                plane->release();
        if (!y.resize(KitSize{w, h}, 16) || !u.resize(chroma, 16) || !v.resize(chroma, 16))
            return false;
        SplitRGB8888(rgb, rgbStride, w, h, y, u, v);
        return true;
    }
    if (format != kPixelFormatNV12 && format != kPixelFormatNV21)
        return false;
    const uint64_t luma = static_cast<uint64_t>(w) * static_cast<uint64_t>(h);
    // Luma is taken as w bytes a row with the chroma pairs right behind it: 5 by 3 needs 15 + 2 *
    // 6 = 27 bytes.
    if (luma + 2 * static_cast<uint64_t>(cw * ch) > held)
        return false;
    // Only u and v are written here, so only they need storage of their own; y is merely pointed
    // at the image, and only once the chroma planes exist.
    for (ImageBuffer* plane : {&u, &v})
        if (!plane->ownsPixels())
            plane->release();
    if (!u.resize(chroma, 16) || !v.resize(chroma, 16))
        return false;
    y.release();
    y.wrap(image.pixels(), KitSize{w, h}, w);
    const uint8_t* pairs = image.pixels() + luma;
    // NV12 stores U before V in each pair and NV21 the reverse: first is U's place in the pair and
    // 1 - first is V's.
    const int32_t first = format == kPixelFormatNV12 ? 0 : 1;
    for (int64_t row = 0; row < ch; ++row)
    {
        uint8_t* outU = u.row(static_cast<int32_t>(row));
        uint8_t* outV = v.row(static_cast<int32_t>(row));
        const uint8_t* in = pairs + row * 2 * cw;
        for (int64_t x = 0; x < cw; ++x)
        {
            outU[x] = in[2 * x + first];
            outV[x] = in[2 * x + 1 - first];
        }
    }
    return true;
}

namespace
{
void Multiply3(const double a[9], const double b[9], double out[9])
{
    // The product is built in a local array, so out may be the same array as a or b.
    double m[9];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            m[3 * i + j] = a[3 * i] * b[j] + a[3 * i + 1] * b[3 + j] + a[3 * i + 2] * b[6 + j];
    std::copy(m, m + 9, out);
}

// The general inverse by cofactors; zeros when the matrix has none (a
// determinant of 0 or an entry that is not finite).
void Invert3(const double m[9], float out[9])
{
    // These are the cofactors already transposed, so c[i] / det is entry i of the inverse, and the
    // determinant is m's first row times c's first column.
    const double c[9] = {m[4] * m[8] - m[5] * m[7], m[2] * m[7] - m[1] * m[8], m[1] * m[5] - m[2] * m[4],
                         m[5] * m[6] - m[3] * m[8], m[0] * m[8] - m[2] * m[6], m[2] * m[3] - m[0] * m[5],
                         m[3] * m[7] - m[4] * m[6], m[1] * m[6] - m[0] * m[7], m[0] * m[4] - m[1] * m[3]};
    const double det = m[0] * c[0] + m[1] * c[3] + m[2] * c[6];
    bool usable = det != 0.0 && std::isfinite(det);
    float inverse[9];
    for (int i = 0; i < 9 && usable; ++i)
    {
        inverse[i] = static_cast<float>(c[i] / det);
        // An entry can leave the float range although the determinant passed. The loop then stops
        // with later entries unset, which is harmless because zeros are written instead.
        usable = std::isfinite(inverse[i]);
    }
    for (int i = 0; i < 9; ++i)
        out[i] = usable ? inverse[i] : 0.0f;
}

void ToFloat(const double m[9], float out[9])
{
    for (int i = 0; i < 9; ++i)
        out[i] = static_cast<float>(m[i]);
}

// The pixel width the keyframe's intrinsics refer to: its pyramid's first
// level, else its calibration's.
float CameraImageWidth(const SnapshotKeyframe& keyframe)
{
    if (keyframe.pyramid && keyframe.pyramid->levelCount() > 0)
        return static_cast<float>(keyframe.pyramid->level(0).width());
    return keyframe.calibration.width;
}

void Zero(ImageBuffer& image)
{
    // Clears the buffer's whole extent, not just the width by height part.
    for (int32_t row = 0; row < image.bufferHeight(); ++row)
        std::fill(image.row(row), image.row(row) + image.bufferWidth(), uint8_t(0));
}

// The matrix runs backwards, from a destination pixel to the source pixel it is read from.
void Warp(const ImageBuffer& source, ImageBuffer& destination, const float matrix[9])
{
    orvex::ipp::WarpPerspectiveBilinear(source.pixels(), source.width(), source.height(), source.bufferWidth(),
                                        destination.pixels(), destination.width(), destination.height(),
                                        destination.bufferWidth(), matrix);
}
}

// Renders the keyframe into the ground pictures for the inclusive cell rectangle, and sets
// cameraToGround and the cell-to-pixel origin that observeCells depends on. transform is plane to
// camera, as PlaneToCameraTransform makes it.
bool TerrainMap::warpKeyframeImages(const SnapshotKeyframe& keyframe, const float transform[12],
                                    GridCell minimumCell, GridCell maximumCell)
{
    if (!keyframe.colourImage)
        return false;
    // Each span is one less than the number of cells, and is taken in 64 bits because the
    // difference of two int32 values may not fit in one.
    const int64_t spanX = static_cast<int64_t>(maximumCell.x) - minimumCell.x;
    const int64_t spanY = static_cast<int64_t>(maximumCell.y) - minimumCell.y;
    const float cameraWidth = CameraImageWidth(keyframe);
    // A footprint lies in the grid: a rectangle past its limit is none.
    if (spanX < 0 || spanY < 0 || spanX >= static_cast<int64_t>(kMaxTerrainCells) ||
        spanY >= static_cast<int64_t>(kMaxTerrainCells) || (spanX + 1) * (spanY + 1) > static_cast<int64_t>(kMaxTerrainCells) ||
        !(cameraWidth > 0.0f))
        return false;
    ImageBuffer planeY, planeU, planeV;
    if (!SplitYUVPlanes(*keyframe.colourImage, planeY, planeU, planeV))
        return false;
    // The mask is all 255 and is remade only when the image size changes. Warped like the luma, it
    // marks the ground pixels the camera saw.
    if (cameraMask.width() != planeY.width() || cameraMask.height() != planeY.height())
        if (!cameraMask.createFilled(planeY.size(), 255))
            return false;
    // Eight pixels for each of span + 1 cells plus 2 on either side: cells 3 to 5 have span 2, so
    // 24 + 4 = 28 pixels.
    const int32_t w = static_cast<int32_t>(8 * spanX + 12), h = static_cast<int32_t>(8 * spanY + 12);
    for (ImageBuffer* image : {&groundLuma, &groundU, &groundV, &groundCoverage})
    {
        if (!image->resize(KitSize{w, h}, 16))
            return false;
        // Any pixel the warp does not write then reads as not covered.
        Zero(*image);
    }

    // M: (a, b, 1) to the camera point of the plane point (mx + A a, my + A b, 0).
    const double nx = static_cast<double>(spanX + 1);
    const double cellSize = grid->cellSize;
    // The rectangle's width scales both axes, so ground pixels stay square even when it is not.
    const double a = nx * cellSize;
    // Cell i spans i to i + 1 cell sizes, so the middle of cells 3 to 5 is (3 + 5 + 1) / 2 = 4.5
    // cells.
    const double mx = cellSize * (static_cast<double>(minimumCell.x) + maximumCell.x + 1) / 2.0;
    const double my = cellSize * (static_cast<double>(minimumCell.y) + maximumCell.y + 1) / 2.0;
    const float* r = transform;
    // Points on the plane have z = 0, so the rotation's third column drops out and the translation
    // column takes the rectangle's middle.
    const double m[9] = {a * r[0], a * r[1], r[0] * mx + r[1] * my + r[9],
                         a * r[3], a * r[4], r[3] * mx + r[4] * my + r[10],
                         a * r[6], a * r[7], r[6] * mx + r[7] * my + r[11]};
    // N^-1: a ground pixel to (a, b).
    const double step = 1.0 / (8.0 * nx);
    // Puts the picture's middle pixel at (0, 0). The integer halves are exact because w and h are
    // even: with w = 28, pixel 2 is 12 pixels, or 1.5 cells, left of 4.5, the start of cell 3.
    const double groundToUnit[9] = {step, 0, -(w / 2) * step, 0, step, -(h / 2) * step, 0, 0, 1};
    double mn[9];
    Multiply3(m, groundToUnit, mn);
    const CameraCalibration& c = keyframe.calibration;
    auto intrinsics = [&](double f, double out[9]) {
        const double k[9] = {f * c.focalX, 0, f * c.principalX, 0, f * c.focalY, f * c.principalY, 0, 0, 1};
        Multiply3(k, mn, out);
    };
    // The intrinsics refer to the camera's width while the stored image may be smaller: 320 pixels
    // stored of 640 gives 0.5, and the chroma planes take half of that again.
    const double l = static_cast<double>(planeY.width()) / cameraWidth;
    double lumaH[9], chromaH[9], cameraH[9];
    intrinsics(l, lumaH);
    intrinsics(l / 2.0, chromaH);
    intrinsics(1.0, cameraH);
    float luma[9], chroma[9];
    ToFloat(lumaH, luma);
    ToFloat(chromaH, chroma);
    // cameraH takes ground pixels to unscaled camera pixels, so its inverse leads from the camera
    // image back to the ground picture. It is all zeros when no inverse exists.
    Invert3(cameraH, cameraToGround);

    Warp(planeY, groundLuma, luma);
    Warp(planeU, groundU, chroma);
    Warp(planeV, groundV, chroma);
    Warp(cameraMask, groundCoverage, luma);
    // The pixel of cell 0's centre, so that cell c is centred at origin + 8 * c. With minimum cell
    // 3 the origin is -18 and cell 3 lands on 6: 2 of margin and half a cell.
    cellPixelOriginX = 6 - 8 * minimumCell.x;
    cellPixelOriginY = 6 - 8 * minimumCell.y;
    pixelsPerCell = 8;
    return true;
}

// Appends one observation for each corner, in order, where a corner is the top left pixel of an n
// by n window. Windows outside the picture or not covered still get an entry, so positions keep
// matching the input.
bool TerrainMap::evaluateCells(const KitVector<GridCell>& corners, KitVector<SmartPtr<CellObservation>>& out,
                               int32_t n)
{
    out.reserve(out.size() + corners.size());
    const int64_t w = groundCoverage.width(), h = groundCoverage.height();
    for (const GridCell& corner : corners)
    {
        SmartPtr<CellObservation> observation(new CellObservation());
        const int64_t x = corner.x, y = corner.y, last = n - 1;
        if (n > 0 && x >= 0 && y >= 0 && x + last < w && y + last < h && groundLuma.width() >= w &&
            groundLuma.height() >= h)
        {
            const int32_t x0 = corner.x, y0 = corner.y, x1 = corner.x + n - 1, y1 = corner.y + n - 1;
            // Only the window's four corner pixels are tested. They suffice because a rectangular
            // image seen on a plane bounds a convex area.
            const bool covered = groundCoverage.row(y0)[x0] != 0 && groundCoverage.row(y1)[x0] != 0 &&
                                 groundCoverage.row(y1)[x1] != 0 && groundCoverage.row(y0)[x1] != 0;
            if (covered)
            {
                float surface = 0.0f, other = 0.0f;
                colourModel->windowProbability(x0, y0, n, n, groundLuma, groundU, groundV, surface, other);
                observation->valid = 1;
                observation->surfaceProbability = surface;
            }
        }
        out.pushBack(observation);
    }
    return true;
}

void TerrainMap::observeCells(const KitAlignedVector<GridCell>& cells, KitVector<SmartPtr<CellObservation>>& out)
{
    KitVector<GridCell> corners;
    corners.reserve(cells.size());
    // The window starts 4 pixels before the cell's centre and is 9 wide, reaching 4 past it. Cell
    // 3 in the example of cells 3 to 5 reads pixels 2 to 10 and cell 5 reads 18 to 26, all within
    // 28. Needs the origin from the latest warpKeyframeImages.
    for (const GridCell& cell : cells)
        corners.pushBack(GridCell{cellPixelOriginX + 8 * cell.x - 4, cellPixelOriginY + 8 * cell.y - 4});
    evaluateCells(corners, out, 9);
}

void TerrainMap::projectKeyframe(const SnapshotKeyframe& keyframe, const float planePose[12],
                                 const KitAlignedVector<GridCell>& cells, GridCell pixelMinimum,
                                 GridCell pixelMaximum)
{
    if (cells.empty())
        return;
    // The pictures cover the cells' bounding rectangle, both ends included; the pixel bounds serve
    // segmentSurface alone.
    GridCell low = cells[0], high = cells[0];
    for (const GridCell& cell : cells)
    {
        low = GridCell{std::min(low.x, cell.x), std::min(low.y, cell.y)};
        high = GridCell{std::max(high.x, cell.x), std::max(high.y, cell.y)};
    }
    float transform[12];
    PlaneToCameraTransform(keyframe.pose.rotation, keyframe.pose.translation, planePose, transform);
    // A keyframe whose images cannot be made leaves the last keyframe's
    // pictures, labels and votes as they were.
    if (!warpKeyframeImages(keyframe, transform, low, high))
        return;
    segmentSurface(keyframe, transform, pixelMinimum, pixelMaximum);
    KitVector<SmartPtr<CellObservation>> observations;
    observeCells(cells, observations);
    for (uint64_t i = 0; i < cells.size() && i < observations.size(); ++i)
    {
        // The grid is asked before indexOf, so a cell outside it never becomes an index.
        if (observations[i]->valid == 0 || !grid->contains(cells[i].x, cells[i].y))
            continue;
        const uint64_t index = grid->indexOf(cells[i].x, cells[i].y);
        if (index >= cellObservations.size())
            continue;
        CellObservationList& list = cellObservations[index];
        // A list without observations starts its rejection count afresh, so rejections counted
        // earlier do not weigh on the new one.
        if (list.empty())
            list.rejections = 0;
        list.append(observations[i]);
    }
    // Set even if no cell gained an observation, since the pictures are new; the early returns
    // above leave it alone.
    changed = 1;
}
}
