/*
 * Renders synthetic views of a plane by casting a ray through the centre of each pixel, finding
 * where it meets the plane and evaluating an analytic colour there. The colour, grey and depth
 * images share one loop, Render, and differ just in the callback that writes a pixel, so they line
 * up pixel for pixel. A keyframe pairs these images with the matching pose, and the grid meshes
 * use the same world x and y, so Colour also gives the expected colour at a mesh vertex.
 */
#include "tests/support/TexturingPlane.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Tracking/Base/PixelFormats.h"
#include "Tracking/SLAMMap/KeyframePyramid.h"

using namespace VRIX;

namespace orvex::test
{
CameraCalibration TexturingPlane::Camera(int32_t width, int32_t height, float focal)
{
    CameraCalibration camera;
    const float coefficients[8] = {};
    camera.setParameters({static_cast<float>(width), static_cast<float>(height)}, {focal, focal},
                         {width * 0.5f, height * 0.5f}, coefficients);
    return camera;
}

// Red spans 0.2 to 0.9, green 0.2 to 0.8 and blue 0.15 to 0.65, so nothing clips at brightness 1;
// red peaks start to clip above about 1.11.
void TexturingPlane::Colour(double x, double y, float rgb[3])
{
    rgb[0] = static_cast<float>(0.55 + 0.35 * std::sin(3.0 * x));
    rgb[1] = static_cast<float>(0.5 + 0.3 * std::cos(2.0 * y));
    rgb[2] = static_cast<float>(0.4 + 0.25 * std::sin(1.5 * (x + y)));
}

namespace
{
template<class Pixel>
SmartPtr<SharedImage> Render(const TexturingPlane& plane, const float centre[3], uint32_t format, Pixel pixel)
{
    const int32_t width = static_cast<int32_t>(plane.camera.width), height = static_cast<int32_t>(plane.camera.height);
    SmartPtr<SharedImage> image(SharedImage::create(KitSize{width, height}, format, 16));
    // Camera z of the plane, which must be positive: the centre's z has to stay below depth.
    const double distance = plane.depth - centre[2];
    for (int32_t v = 0; v < height; ++v)
        for (int32_t u = 0; u < width; ++u)
        {
            // The half pixel aims at pixel centres. With the default camera at distance 2, u = 0
            // lands at -31.5 / 60 * 2 = -1.05 and u = 63 at +1.05, symmetric about the centre.
            const double x = centre[0] + (u + 0.5 - plane.camera.principalX) / plane.camera.focalX * distance;
            const double y = centre[1] + (v + 0.5 - plane.camera.principalY) / plane.camera.focalY * distance;
            pixel(image->pixels() + static_cast<int64_t>(v) * image->stride(), u, x, y);
        }
    return image;
}
}

SmartPtr<SharedImage> TexturingPlane::colourImage(const float centre[3]) const
{
    return Render(*this, centre, kPixelFormatRGB565, [&](uint8_t* row, int32_t u, double x, double y) {
        float rgb[3];
        Colour(x, y, rgb);
        for (float& c : rgb)
            c = std::clamp(c * brightness, 0.0f, 1.0f);
        // Factors just under 32 and 64 keep a full channel inside its bits: 1.0 truncates to 31 or
        // 63, where a factor of 32 would give 32 and spill out of the field.
        const uint16_t value = static_cast<uint16_t>(static_cast<int32_t>(rgb[0] * 31.999f) << 11 |
                                                     static_cast<int32_t>(rgb[1] * 63.999f) << 5 |
                                                     static_cast<int32_t>(rgb[2] * 31.999f));
        std::memcpy(row + 2 * u, &value, 2);
    });
}

SmartPtr<SharedImage> TexturingPlane::greyImage(const float centre[3]) const
{
    return Render(*this, centre, kPixelFormatGrayscale, [&](uint8_t* row, int32_t u, double x, double y) {
        float rgb[3];
        Colour(x, y, rgb);
        // Weighted from the unquantised colour and clamped after the sum, so once a channel clips,
        // this differs from the luma of colourImage.
        const float grey = std::clamp((0.299f * rgb[0] + 0.587f * rgb[1] + 0.114f * rgb[2]) * brightness, 0.0f, 1.0f);
        row[u] = static_cast<uint8_t>(grey * 255.0f);
    });
}

SmartPtr<SharedImage> TexturingPlane::depthImage(const float centre[3], float value) const
{
    // A negative value means not given, while 0 is written as is. Depth is measured along z, not
    // along the ray, so one number fits every pixel.
    const float z = value >= 0.0f ? value : depth - centre[2];
    return Render(*this, centre, kPixelFormatDepthFloat,
                  [&](uint8_t* row, int32_t u, double, double) { std::memcpy(row + 4 * u, &z, 4); });
}

KeyframeTexture TexturingPlane::keyframe(uint16_t id, const float centre[3], bool colour, bool withDepth) const
{
    KitVector<SmartPtr<SharedImage>> levels;
    levels.pushBack(greyImage(centre));
    SmartPtr<KeyframePyramid> pyramid = KeyframePyramid::wrap(levels);
    // Nine rotation entries, then the translation; the identity matches the unrotated rays in
    // Render.
    const float cameraToWorld[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, centre[0], centre[1], centre[2]};
    SmartPtr<SharedImage> colourImageOf = colour ? colourImage(centre) : SmartPtr<SharedImage>();
    SmartPtr<SharedImage> depthOf = withDepth ? depthImage(centre) : SmartPtr<SharedImage>();
    return KeyframeTexture::make(id, cameraToWorld, pyramid.get(), colourImageOf.get(), depthOf.get());
}

void TexturingPlane::grid(MeshChannels& mesh, float x0, float x1, float y0, float y1, int32_t columns,
                          int32_t rows) const
{
    mesh.clear();
    for (int32_t j = 0; j <= rows; ++j)
        for (int32_t i = 0; i <= columns; ++i)
        {
            // Both end columns and rows are included; columns and rows must be at least 1, since 0
            // would divide by zero.
            const float p[3] = {x0 + (x1 - x0) * i / columns, y0 + (y1 - y0) * j / rows, depth};
            mesh.positions.insert(mesh.positions.end(), p, p + 3);
            mesh.normals.insert(mesh.normals.end(), {0.0f, 0.0f, -1.0f});
        }
    for (int32_t j = 0; j < rows; ++j)
        for (int32_t i = 0; i < columns; ++i)
        {
            // With 2 columns a row holds 3 vertices, so cell i = 1, j = 0 has a = 1, b = 2, c = 4,
            // d = 5 and yields triangles 1 2 5 and 1 5 4.
            const uint32_t a = static_cast<uint32_t>(j * (columns + 1) + i), b = a + 1,
                           c = a + static_cast<uint32_t>(columns) + 1, d = c + 1;
            mesh.indices.insert(mesh.indices.end(), {a, b, d, a, d, c});
        }
}

void TexturingPlane::grid(TexturedMeshModel& model, float x0, float x1, float y0, float y1, int32_t columns,
                          int32_t rows) const
{
    MeshChannels mesh;
    grid(mesh, x0, x1, y0, y1, columns, rows);
    const uint64_t vertices = mesh.vertexCount();
    model.positions.resize(vertices);
    model.normals.resize(vertices);
    for (uint64_t v = 0; v < vertices; ++v)
        for (int c = 0; c < 3; ++c)
        {
            model.positions[v].data[c] = mesh.positions[3 * v + c];
            model.normals[v].data[c] = mesh.normals[3 * v + c];
        }
    // The first submesh must already exist; its old indices are dropped and other submeshes are
    // left alone.
    model.subMeshes[0].indices.truncate(0);
    for (uint32_t index : mesh.indices)
        model.subMeshes[0].indices.pushBack(index);
}
}
