/*
 * Projects world points into camera images, converts depth images between metres and millimetres,
 * and averages surface samples per image cell. The projections share one path: the pose takes the
 * point into the camera, division by its depth gives normalised coordinates, distortion is applied
 * on request, and focal length and principal point turn them into a pixel that is tested against
 * the model's size. Both depth conversions run through one template that either wraps the source's
 * pixels or converts them into the output's own.
 */
#include "Tracking/SLAMReconstruction/DepthImages.h"

#include <cmath>
#include <cstring>

#include "Tracking/Base/PixelFormats.h"
#include "Tracking/Base/SharedImage.h"

namespace VRIX
{
namespace
{
// The point is read again for each row, so out must not be the same array.
void ToCamera(const float point[3], const float pose[12], float out[3])
{
    for (int r = 0; r < 3; ++r)
        out[r] = pose[3 * r] * point[0] + pose[3 * r + 1] * point[1] + pose[3 * r + 2] * point[2] + pose[9 + r];
}

// Takes the inverse depth rather than the depth, so that a point projected into two models is
// divided only once.
void ToPixel(const float camera[3], float inverseDepth, const CameraCalibration& model, bool distort, float pixel[2])
{
    Vec2 n{camera[0] * inverseDepth, camera[1] * inverseDepth};
    if (distort)
        n = model.distort(n);
    pixel[0] = n.x * model.focalX + model.principalX;
    pixel[1] = n.y * model.focalY + model.principalY;
}

// Half-open on both axes: with a width of 640, 639.9 is inside and 640 is not. A NaN fails the
// comparisons and counts as outside.
bool Inside(const float pixel[2], const CameraCalibration& model)
{
    return pixel[0] >= 0.0f && pixel[0] < model.width && pixel[1] >= 0.0f && pixel[1] < model.height;
}

bool HasPixels(const SharedImage& image)
{
    return image.pixels() != nullptr && image.width() > 0 && image.height() > 0;
}
}

bool isInFront(const float point[3], const float cameraToWorld[12])
{
    const float* t = cameraToWorld + 9;
    // Elements 2, 5 and 8 are the third column of the rotation, the camera's viewing axis in the
    // world; the sign of the offset along it decides. With no rotation and the camera at z = 1, a
    // point at z = 3 gives 2 and is in front.
    const float along = (point[0] - t[0]) * cameraToWorld[2] + (point[1] - t[1]) * cameraToWorld[5] +
                        (point[2] - t[2]) * cameraToWorld[8];
    return along > 0.0f;
}

bool projectToImage(const float point[3], const float worldToCamera[12], const CameraCalibration& model,
                    float pixel[2], float& depth, bool distort)
{
    float c[3];
    ToCamera(point, worldToCamera, c);
    depth = c[2];
    // A point behind the camera can still land inside the image because the signs cancel: (-1, 0,
    // -2) gives 0.5 just as (1, 0, 2) does. Callers that care must look at the depth.
    Vec2 n{c[0] / c[2], c[1] / c[2]};
    if (distort)
        n = model.distort(n);
    pixel[0] = n.x * model.focalX + model.principalX;
    pixel[1] = n.y * model.focalY + model.principalY;
    return Inside(pixel, model);
}

bool projectToTwoImages(const float point[3], const float worldToCamera[12], const CameraCalibration& modelA,
                        bool distortA, const CameraCalibration& modelB, bool distortB, float pixelA[2],
                        float pixelB[2], float& depth)
{
    float c[3];
    ToCamera(point, worldToCamera, c);
    depth = c[2];
    if (depth < 0.0f)
        return false;
    const float inverse = 1.0f / c[2];
    ToPixel(c, inverse, modelB, distortB, pixelB);
    // B is tested first, so a point outside it costs no projection into A and leaves pixelA
    // unwritten.
    if (!Inside(pixelB, modelB))
        return false;
    ToPixel(c, inverse, modelA, distortA, pixelA);
    return Inside(pixelA, modelA);
}

bool projectPoint(const float point[3], const float worldToCamera[12], const CameraCalibration& model, bool distort,
                  float pixel[2])
{
    float c[3];
    ToCamera(point, worldToCamera, c);
    ToPixel(c, 1.0f / c[2], model, distort, pixel);
    return Inside(pixel, model);
}

namespace
{
// The depth as Out elements: a view of the source when it is already in
// viewFormat (rows the source's own stride apart), converted element by
// element from the other depth format, nothing for an empty source, and no
// image for any other format (pixels of another size read as Out would run
// past the rows).
template<class In, class Out, class Convert>
void DepthImageAs(const SharedImage& depth, ImageBufferOf<Out>& out, uint32_t viewFormat, uint32_t convertedFormat,
                  Convert convert)
{
    // The output is not touched here, so it keeps whatever it held before the call.
    if (!HasPixels(depth))
        return;
    if (depth.format() == viewFormat)
    {
        // The view borrows the pixels, so the source image must outlive it.
        out.wrap(reinterpret_cast<Out*>(depth.pixels()), depth.size(), depth.stride());
        return;
    }
    if (depth.format() != convertedFormat)
    {
        // Drops what an earlier call left, which could otherwise pass for this image's depth.
        out.release();
        return;
    }
    if (!out.resize(depth.size(), 16))
        return;
    for (int32_t y = 0; y < depth.height(); ++y)
    {
        const uint8_t* in = depth.pixels() + static_cast<int64_t>(y) * depth.stride();
        Out* row = out.row(y);
        for (int32_t x = 0; x < depth.width(); ++x)
        {
            In value;
            // Copied bytewise because the source's stride need not keep its rows aligned for In.
            std::memcpy(&value, in + sizeof(In) * x, sizeof(In));
            row[x] = convert(value);
        }
    }
}
}

void DepthImageAsMetres(const SharedImage& depth, ImageBuffer32& out)
{
    DepthImageAs<uint16_t>(depth, out, kPixelFormatDepthFloat, kPixelFormatDepthUShort,
                           [](uint16_t millimetres) { return static_cast<float>(millimetres) * 0.001f; });
}

void DepthImageAsMillimetres(const SharedImage& depth, ImageBuffer16& out)
{
    DepthImageAs<float>(depth, out, kPixelFormatDepthUShort, kPixelFormatDepthFloat, [](float metres) {
        // For example 1.2346 m gives 1234.6 and is stored as 1234.
        const float millimetres = metres * 1000.0f;
        // The conversion to 16 bits is undefined outside its range (and for
        // NaN): such a depth is no depth.
        return millimetres >= 0.0f && millimetres < 65536.0f ? static_cast<uint16_t>(millimetres) : uint16_t{0};
    });
}

void computeCellMeans(int32_t width, int32_t height, const float worldToCamera[12], const CameraCalibration& model,
                      const KitVector<OrientedPoint>& samples, KitVector<Vec3F>& out)
{
    constexpr int kColumns = 16, kRows = 12;
    // Summed in double so that adding many samples does not wear away the small digits of a float
    // sum.
    double sums[kRows * kColumns][3] = {};
    int32_t counts[kRows * kColumns] = {};
    if (width > 0 && height > 0)
    {
        // For 640 x 480 both scales are 0.025: pixel (100, 50) gives column 2.5 and row 1.25,
        // hence cell 1 * 16 + 2 = 18.
        const float columnScale = static_cast<float>(kColumns) / static_cast<float>(width);
        const float rowScale = static_cast<float>(kRows) / static_cast<float>(height);
        for (uint64_t i = 0; i < samples.size(); ++i)
        {
            const float* p = samples[i].position;
            float pixel[2];
            float depth;
            projectToImage(p, worldToCamera, model, pixel, depth, true);
            const float column = columnScale * pixel[0];
            const float row = rowScale * pixel[1];
            // The range is tested against the width and height passed in, not the model's, which
            // is why the projection's result is ignored. The negation also drops a NaN, which must
            // not reach the casts.
            if (!(column >= 0.0f && column < kColumns && row >= 0.0f && row < kRows))
                continue;
            const int cell = static_cast<int>(row) * kColumns + static_cast<int>(column);
            for (int k = 0; k < 3; ++k)
                sums[cell][k] += p[k];
            ++counts[cell];
        }
    }
    // The means go behind what the output already holds. An image without area still adds all 192,
    // as zeros.
    out.reserve(out.size() + kRows * kColumns);
    for (int cell = 0; cell < kRows * kColumns; ++cell)
    {
        Vec3F mean{{0.0f, 0.0f, 0.0f}};
        if (counts[cell] > 0)
            for (int k = 0; k < 3; ++k)
                mean.data[k] = static_cast<float>(sums[cell][k] / counts[cell]);
        out.pushBack(mean);
    }
}
}
