/*
 * Makes grey camera frames of known textures seen under known poses, and the detector features of
 * those same textures, so that what a detector finds can be compared with the pose drawn. A pose
 * is twelve floats, a row-major rotation in m[0..8] and a translation in m[9..11], taking target
 * points to a camera with y down and z forward. RenderTargets (flat targets) and
 * TexturedBox::render walk the pixels, cast each back onto the surface and leave -1 where nothing
 * is hit; Finish then adds background, blur, occlusion and noise. The working buffers belong to
 * the thread and are reused by its next frame. TexturedBox::build has to run before render, since
 * it fills the faces that render reads.
 */
#include "tests/support/WarpedFrames.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Platform/UnrecordedLocalWork.h"
#include "Tracking/Geometry/CameraCalibration.h"
#include "Tracking/ImageTargets/DetectionKeypointExtractor.h"
#include "tests/support/DetectorImages.h"
#include "tests/support/DetectorTextures.h"

namespace orvex::test
{
namespace
{
constexpr double kDegrees = 3.14159265358979323846 / 180.0;
// Texture pixels per unit of box length. build places features with it and render looks pixels up
// with it, so both have to use the same value or the features slide off the drawn texture.
constexpr float kBoxPixelsPerUnit = 320.0f;

// Row-major product a * b. out must be neither a nor b, as it is written while both are still
// being read.
void Multiply(const double a[9], const double b[9], double out[9])
{
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            out[3 * i + j] = a[3 * i] * b[j] + a[3 * i + 1] * b[3 + j] + a[3 * i + 2] * b[6 + j];
}

// Inverse as adjugate over determinant. Returns false with out untouched when the determinant is
// exactly zero; a nearly singular matrix still passes and gives very large entries.
bool Invert3(const double m[9], double out[9])
{
    const double adj[9] = {m[4] * m[8] - m[5] * m[7], m[2] * m[7] - m[1] * m[8], m[1] * m[5] - m[2] * m[4],
                           m[5] * m[6] - m[3] * m[8], m[0] * m[8] - m[2] * m[6], m[2] * m[3] - m[0] * m[5],
                           m[3] * m[7] - m[4] * m[6], m[1] * m[6] - m[0] * m[7], m[0] * m[4] - m[1] * m[3]};
    const double det = m[0] * adj[0] + m[1] * adj[3] + m[2] * adj[6];
    if (det == 0.0)
        return false;
    for (int i = 0; i < 9; ++i)
        out[i] = adj[i] / det;
    return true;
}

// Bilinear value at (px, py). The right and lower neighbours are read too, so the last column and
// row count as outside. With p[0] = 100, p[1] = 120 and px = 2.25, the top value is 105. A NaN
// coordinate fails the comparisons and is outside as well.
double Sample(const std::vector<uint8_t>& texture, int32_t width, int32_t height, double px, double py, bool& inside)
{
    inside = px >= 0.0 && py >= 0.0 && px < width - 1 && py < height - 1;
    if (!inside)
        return 0.0;
    const int32_t ix = static_cast<int32_t>(px), iy = static_cast<int32_t>(py);
    const double fx = px - ix, fy = py - iy;
    const uint8_t* p = texture.data() + static_cast<size_t>(iy) * width + ix;
    const double top = p[0] + (p[1] - p[0]) * fx, bottom = p[width] + (p[width + 1] - p[width]) * fx;
    return top + (bottom - top) * fy;
}

// A frame's working values, kept by each thread from frame to frame: buffers
// of megabytes made afresh were mapped and faulted in again for every frame.
std::vector<double>& Scratch(int slot, size_t size, double fill)
{
    // Slot 0 holds the rendered values, slot 1 the depths, slot 2 the unblurred copy. A returned
    // reference stays usable until the same thread asks for that slot again, which overwrites its
    // contents.
    thread_local std::vector<double> buffers[3];
    buffers[slot].assign(size, fill);
    return buffers[slot];
}

// Background, noise, blur and occlusion over the rendered values (-1: no
// target there).
GreyFrame Finish(std::vector<double>& value, const WarpCamera& camera, const WarpOptions& options)
{
    GreyFrame frame;
    frame.width = camera.width;
    frame.height = camera.height;
    std::vector<uint8_t> background;
    if (options.clutter)
        background = DrawTexture(camera.width, camera.height, options.seed + 7919);
    // The -1 marks have to go before the blur, or they would be averaged into the pixels along a
    // target's edge.
    for (size_t i = 0; i < value.size(); ++i)
        if (value[i] < 0.0)
            value[i] = options.clutter ? background[i] : 128.0;
    if (options.blur)
    {
        // Size 0 empties the vector but keeps its memory for the assignment that follows. The blur
        // reads from this copy because averaging in place would take in neighbours already
        // blurred.
        std::vector<double>& copy = Scratch(2, 0, 0.0);
        copy = value;
        // The outermost ring of pixels lacks a full 3 x 3 neighbourhood and keeps its unblurred
        // value.
        for (int32_t y = 1; y + 1 < camera.height; ++y)
            for (int32_t x = 1; x + 1 < camera.width; ++x)
            {
                double sum = 0.0;
                for (int32_t dy = -1; dy <= 1; ++dy)
                    for (int32_t dx = -1; dx <= 1; ++dx)
                        sum += copy[static_cast<size_t>(y + dy) * camera.width + x + dx];
                value[static_cast<size_t>(y) * camera.width + x] = sum / 9.0;
            }
    }
    // Occlusion is a share of the width, covered from the left: 0.25 of 640 columns hides columns
    // 0 to 159. It comes after the blur, so its edge stays sharp, but it still receives noise.
    const int32_t band = static_cast<int32_t>(options.occlusion * camera.width);
    TextureRandom random(options.seed);
    frame.pixels.resize(value.size());
    for (int32_t y = 0; y < camera.height; ++y)
        for (int32_t x = 0; x < camera.width; ++x)
        {
            const size_t i = static_cast<size_t>(y) * camera.width + x;
            double v = x < band ? 100.0 : value[i];
            if (options.noise > 0)
                v += random.below(2 * options.noise + 1) - options.noise;
            // The added 0.5 makes the truncating cast round to nearest (99.6 becomes 100), and the
            // clamp keeps noisy values from wrapping around in the byte.
            frame.pixels[i] = static_cast<uint8_t>(std::clamp(v + 0.5, 0.0, 255.0));
        }
    return frame;
}
}

void WarpCamera::fill(VRIX::CameraCalibration& calibration) const
{
    // All zero to match the renderers, which use a plain pinhole: u = fx * x + cx, with no bending
    // of rays.
    const float none[8] = {};
    calibration.setParameters({static_cast<float>(width), static_cast<float>(height)}, {fx, fy}, {cx, cy}, none);
}

// A target point is turned in its plane first, then tilted about the x axis, then flipped into the
// camera's axes. With both angles zero the rotation is diag(1, -1, -1): the target's y points up
// in the image and its z towards the camera. The offsets are in camera axes, so a positive offsetY
// moves the target down.
WarpPose TargetPose(float inPlaneDegrees, float tiltDegrees, float distance, float offsetX, float offsetY)
{
    const double a = inPlaneDegrees * kDegrees, b = tiltDegrees * kDegrees;
    const double flip[9] = {1, 0, 0, 0, -1, 0, 0, 0, -1};
    const double tilt[9] = {1, 0, 0, 0, std::cos(b), -std::sin(b), 0, std::sin(b), std::cos(b)};
    const double turn[9] = {std::cos(a), -std::sin(a), 0, std::sin(a), std::cos(a), 0, 0, 0, 1};
    double ft[9], r[9];
    Multiply(flip, tilt, ft);
    Multiply(ft, turn, r);
    WarpPose pose;
    for (int i = 0; i < 9; ++i)
        pose.m[i] = static_cast<float>(r[i]);
    pose.m[9] = offsetX;
    pose.m[10] = offsetY;
    pose.m[11] = distance;
    return pose;
}

// Pose b is the reference: the translation error is divided by b's distance, so swapping the
// arguments can change the result. When b has no translation, the plain distance is returned.
void ComparePoses(const float a[12], const float b[12], float& degrees, float& relativeDistance)
{
    // Angle of R_a R_b^T from its trace.
    double trace = 0.0;
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 3; ++k)
            trace += static_cast<double>(a[3 * i + k]) * b[3 * i + k];
    // The trace is 1 + 2 cos(angle), so a trace of 1 means 90 degrees. Rounding can push the
    // cosine slightly past 1, where acos would give NaN, hence the clamp.
    degrees = static_cast<float>(std::acos(std::clamp((trace - 1.0) / 2.0, -1.0, 1.0)) / kDegrees);
    const double dx = a[9] - b[9], dy = a[10] - b[10], dz = a[11] - b[11];
    const double length = std::sqrt(static_cast<double>(b[9]) * b[9] + static_cast<double>(b[10]) * b[10] +
                                    static_cast<double>(b[11]) * b[11]);
    relativeDistance = static_cast<float>(std::sqrt(dx * dx + dy * dy + dz * dz) / (length > 0.0 ? length : 1.0));
}

GreyFrame RenderTargets(const std::vector<PlacedTarget>& targets, const WarpCamera& camera, const WarpOptions& options)
{
    // Drawn into memory of its own, handed out on return.
    const UnrecordedLocalWork unrecorded;
    std::vector<double>& value = Scratch(0, static_cast<size_t>(camera.width) * camera.height, -1.0);
    std::vector<double>& depth = Scratch(1, value.size(), 1e30);
    for (const PlacedTarget& target : targets)
    {
        const float* m = target.pose.m;
        // Normalised image point ~ [r1 r2 t] (X, Y, 1).
        const double map[9] = {m[0], m[1], m[9], m[3], m[4], m[10], m[6], m[7], m[11]};
        double inverse[9];
        // The map is singular when the target's plane passes through the camera centre; seen
        // edge-on like that, it covers no area and is left out.
        if (!Invert3(map, inverse))
            continue;
        // The longer side is one unit of target space: an 800 x 400 texture spans X from -0.5 to
        // 0.5 and Y from -0.25 to 0.25.
        const double side = std::max(target.width, target.height);
        for (int32_t v = 0; v < camera.height; ++v)
            for (int32_t u = 0; u < camera.width; ++u)
            {
                const double x = (u - camera.cx) / camera.fx, y = (v - camera.cy) / camera.fy;
                const double X = inverse[0] * x + inverse[1] * y + inverse[2];
                const double Y = inverse[3] * x + inverse[4] * y + inverse[5];
                const double W = inverse[6] * x + inverse[7] * y + inverse[8];
                // The inverse yields (X, Y, 1) divided by the depth, so W is one over the depth.
                // Zero or negative means the plane is not in front of the camera at this pixel.
                if (!(W > 0.0))
                    continue;
                const double lambda = 1.0 / W;
                const size_t i = static_cast<size_t>(v) * camera.width + u;
                // The depth test is made per pixel, so targets may be listed in any order and may
                // cross each other; at equal depth the earlier one stays.
                if (lambda >= depth[i])
                    continue;
                bool inside = false;
                // Y points up while texture rows run down, hence the minus. On an 800 x 400
                // texture, X = 0.25 and Y = 0.1 read the texture at (600, 120).
                const double s = Sample(*target.texture, target.width, target.height, X / W * side + target.width / 2.0,
                                        target.height / 2.0 - Y / W * side, inside);
                if (!inside)
                    continue;
                // Value and depth are stored together, and only after a hit inside the texture, so
                // a target's empty surroundings never hide another target behind it.
                value[i] = s;
                depth[i] = lambda;
            }
    }
    return Finish(value, camera, options);
}

// Fills up to four levels, each half the size of the one before: 640 x 480, 320 x 240, 160 x 120,
// 80 x 60. It stops early when a side reaches zero, so out.count may be less than levelCount.
void MakePyramid(const GreyFrame& frame, int32_t levelCount, WarpPyramid& out)
{
    out.count = 0;
    int32_t w = frame.width, h = frame.height;
    std::vector<uint8_t> pixels = frame.pixels;
    for (int32_t l = 0; l < levelCount && l < 4 && w > 0 && h > 0; ++l)
    {
        TextureImage image(w, h, pixels);
        out.levels[l].assign(image.image);
        // Points into out's own levels, so it holds as long as those stay in place.
        out.pointers[l] = &out.levels[l];
        ++out.count;
        // An odd last column or row is dropped: a width of 5 gives 2, read from columns 0 to 3,
        // which also keeps p[w + 1] within the image.
        const int32_t nw = w / 2, nh = h / 2;
        std::vector<uint8_t> half(static_cast<size_t>(nw) * nh);
        for (int32_t y = 0; y < nh; ++y)
            for (int32_t x = 0; x < nw; ++x)
            {
                const uint8_t* p = pixels.data() + static_cast<size_t>(2 * y) * w + 2 * x;
                half[static_cast<size_t>(y) * nw + x] = static_cast<uint8_t>((p[0] + p[1] + p[w] + p[w + 1]) / 4);
            }
        pixels.swap(half);
        w = nw;
        h = nh;
    }
}

std::vector<uint8_t> ToNV12(const GreyFrame& frame)
{
    std::vector<uint8_t> out(frame.pixels);
    // The grey bytes serve as the luma plane unchanged; the interleaved chroma plane of half the
    // rows is 128 throughout, which is neutral. A 640 x 480 frame grows from 307200 to 460800
    // bytes.
    out.resize(frame.pixels.size() + static_cast<size_t>(frame.width) * (frame.height / 2), 128);
    return out;
}

std::vector<VRIX::DetectorFeature> PlanarTargetFeatures(VRIX::DetectionKeypointExtractor& extractor,
                                                        const std::vector<uint8_t>& texture, int32_t width,
                                                        int32_t height, int32_t maxCount)
{
    // The texture as it is and at half size, as a target builder files its
    // levels: a target seen smaller than drawn matches the second.
    std::vector<VRIX::DetectorFeature> out;
    std::vector<uint8_t> pixels = texture;
    int32_t w = width, h = height;
    for (int32_t level = 0; level < 2; ++level)
    {
        TextureImage image(w, h, pixels);
        VRIX::KitVector<VRIX::TargetKeypoint> keypoints;
        // The half-size level may give at most half as many keypoints, so the result holds up to
        // about one and a half times maxCount if the extractor keeps to its limit.
        extractor.extractTargetKeypoints(image.image, keypoints, level, level == 0 ? maxCount : maxCount / 2, nullptr,
                                         nullptr);
        for (const VRIX::TargetKeypoint& k : keypoints)
        {
            // Zeroed first, so the normal and its valid flag stay unset for flat targets;
            // TexturedBox::build fills them in for its faces.
            VRIX::DetectorFeature f = {};
            std::memcpy(f.descriptor, k.descriptor, sizeof(f.descriptor));
            f.inverseNorm = k.inverseNorm;
            f.x = k.x;
            f.y = k.y;
            f.z = 0.0f;
            f.orientation = k.orientation;
            f.viewIndex = 0;
            f.wordIndex = -1;
            out.push_back(f);
        }
        const int32_t nw = w / 2, nh = h / 2;
        std::vector<uint8_t> half(static_cast<size_t>(nw) * nh);
        for (int32_t y = 0; y < nh; ++y)
            for (int32_t x = 0; x < nw; ++x)
            {
                const uint8_t* p = pixels.data() + static_cast<size_t>(2 * y) * w + 2 * x;
                // The added 2 rounds to nearest, unlike MakePyramid, which rounds down: four
                // pixels summing to 3 give 1 here and 0 there.
                half[static_cast<size_t>(y) * nw + x] = static_cast<uint8_t>((p[0] + p[1] + p[w] + p[w + 1] + 2) / 4);
            }
        pixels.swap(half);
        w = nw;
        h = nh;
    }
    return out;
}

void TexturedBox::build(VRIX::DetectionKeypointExtractor& extractor, uint32_t seed, int32_t perFace)
{
    const float hx = half[0], hy = half[1], hz = half[2];
    // Each face's centre, its texture axes u (right) and v (up), and its half extents along them.
    // The axes are ordered so that u x v points out of the box; render relies on that to skip the
    // faces turned away.
    const struct
    {
        float c[3], u[3], v[3], hu, hv;
    } layout[6] = {
        {{hx, 0, 0}, {0, 0, -1}, {0, 1, 0}, hz, hy},  {{-hx, 0, 0}, {0, 0, 1}, {0, 1, 0}, hz, hy},
        {{0, hy, 0}, {1, 0, 0}, {0, 0, -1}, hx, hz},  {{0, -hy, 0}, {1, 0, 0}, {0, 0, 1}, hx, hz},
        {{0, 0, hz}, {1, 0, 0}, {0, 1, 0}, hx, hy},   {{0, 0, -hz}, {-1, 0, 0}, {0, 1, 0}, hx, hy},
    };
    features.clear();
    for (int f = 0; f < 6; ++f)
    {
        Face& face = faces[f];
        for (int k = 0; k < 3; ++k)
        {
            face.centre[k] = layout[f].c[k];
            face.u[k] = layout[f].u[k];
            face.v[k] = layout[f].v[k];
        }
        face.normal[0] = face.u[1] * face.v[2] - face.u[2] * face.v[1];
        face.normal[1] = face.u[2] * face.v[0] - face.u[0] * face.v[2];
        face.normal[2] = face.u[0] * face.v[1] - face.u[1] * face.v[0];
        face.halfU = layout[f].hu;
        face.halfV = layout[f].hv;
        face.width = static_cast<int32_t>(2.0f * face.halfU * kBoxPixelsPerUnit + 0.5f);
        face.height = static_cast<int32_t>(2.0f * face.halfV * kBoxPixelsPerUnit + 0.5f);
        // Six faces fit within the step of 16, so neighbouring box seeds share no texture seed:
        // seed 1 uses 16 to 21, seed 2 uses 32 to 37.
        face.texture = DrawTexture(face.width, face.height, seed * 16 + static_cast<uint32_t>(f));
        const float side = static_cast<float>(std::max(face.width, face.height));
        for (VRIX::DetectorFeature feature : PlanarTargetFeatures(extractor, face.texture, face.width, face.height, perFace))
        {
            // Feature positions are shares of the texture's longer side: 0.25 on a 160-pixel side
            // is 40 pixels, or 0.125 box units from the face's centre.
            const float a = feature.x * side / kBoxPixelsPerUnit, b = feature.y * side / kBoxPixelsPerUnit;
            feature.x = face.centre[0] + a * face.u[0] + b * face.v[0];
            feature.y = face.centre[1] + a * face.u[1] + b * face.v[1];
            feature.z = face.centre[2] + a * face.u[2] + b * face.v[2];
            feature.nx = face.normal[0];
            feature.ny = face.normal[1];
            feature.nz = face.normal[2];
            feature.normalValid = 1;
            feature.viewIndex = static_cast<uint16_t>(f);
            features.push_back(feature);
        }
    }
}

GreyFrame TexturedBox::render(const WarpPose& pose, const WarpCamera& camera, const WarpOptions& options) const
{
    const float* m = pose.m;
    // Camera centre C = -R^T t; a pixel's ray direction R^T (x, y, 1).
    double c[3];
    for (int k = 0; k < 3; ++k)
        c[k] = -(m[k] * m[9] + m[3 + k] * m[10] + m[6 + k] * m[11]);
    std::vector<double>& value = Scratch(0, static_cast<size_t>(camera.width) * camera.height, -1.0);
    for (int32_t v = 0; v < camera.height; ++v)
        for (int32_t u = 0; u < camera.width; ++u)
        {
            const double x = (u - camera.cx) / camera.fx, y = (v - camera.cy) / camera.fy;
            double d[3];
            // The direction is deliberately left unnormalised: its camera z is 1, so the lambda
            // found below is the depth itself.
            for (int k = 0; k < 3; ++k)
                d[k] = m[k] * x + m[3 + k] * y + m[6 + k];
            double nearest = 1e30, shade = -1.0;
            for (const Face& face : faces)
            {
                const double denom = face.normal[0] * d[0] + face.normal[1] * d[1] + face.normal[2] * d[2];
                // Drops faces turned away or seen edge-on, and so keeps the division below from
                // meeting a zero.
                if (denom >= 0.0)
                    continue;
                double toCentre[3];
                for (int k = 0; k < 3; ++k)
                    toCentre[k] = face.centre[k] - c[k];
                const double lambda =
                    (face.normal[0] * toCentre[0] + face.normal[1] * toCentre[1] + face.normal[2] * toCentre[2]) / denom;
                if (!(lambda > 0.0) || lambda >= nearest)
                    continue;
                double rel[3];
                for (int k = 0; k < 3; ++k)
                    rel[k] = c[k] + lambda * d[k] - face.centre[k];
                const double a = rel[0] * face.u[0] + rel[1] * face.u[1] + rel[2] * face.u[2];
                const double b = rel[0] * face.v[0] + rel[1] * face.v[1] + rel[2] * face.v[2];
                if (std::fabs(a) > face.halfU || std::fabs(b) > face.halfV)
                    continue;
                bool inside = false;
                const double s = Sample(face.texture, face.width, face.height, a * kBoxPixelsPerUnit + face.width / 2.0,
                                        face.height / 2.0 - b * kBoxPixelsPerUnit, inside);
                nearest = lambda;
                // At the rim of a face Sample has no neighbour to blend with, though the ray did
                // hit the box. Plain grey is used there, since -1 would let Finish draw background
                // along the box's edges.
                shade = inside ? s : 128.0;
            }
            value[static_cast<size_t>(v) * camera.width + u] = shade;
        }
    return Finish(value, camera, options);
}

// Pose of a camera on a sphere around the origin, looking at its centre. Azimuth 0 places it on +z
// and azimuth 90 on +x; elevation lifts it towards +y. The distance must not be zero, and the
// elevation must stay short of 90 degrees either way, where the view runs along the world's y and
// leaves no direction for the camera's own.
WarpPose LookAtOrigin(float azimuthDegrees, float elevationDegrees, float distance, float rollDegrees)
{
    const double az = azimuthDegrees * kDegrees, el = elevationDegrees * kDegrees, roll = rollDegrees * kDegrees;
    const double centre[3] = {distance * std::sin(az) * std::cos(el), distance * std::sin(el),
                              distance * std::cos(az) * std::cos(el)};
    double z[3] = {-centre[0] / distance, -centre[1] / distance, -centre[2] / distance};
    // Camera y points down: against the world's y, made orthogonal to z.
    const double up = z[1];
    double y[3] = {-(0.0 - up * z[0]), -(1.0 - up * z[1]), -(0.0 - up * z[2])};
    const double ly = std::sqrt(y[0] * y[0] + y[1] * y[1] + y[2] * y[2]);
    for (double& v : y)
        v /= ly;
    // y x z completes a right-handed frame. With all angles zero the rows become diag(1, -1, -1),
    // the same rotation TargetPose gives for zero angles.
    const double x[3] = {y[1] * z[2] - y[2] * z[1], y[2] * z[0] - y[0] * z[2], y[0] * z[1] - y[1] * z[0]};
    const double base[9] = {x[0], x[1], x[2], y[0], y[1], y[2], z[0], z[1], z[2]};
    const double turn[9] = {std::cos(roll), -std::sin(roll), 0, std::sin(roll), std::cos(roll), 0, 0, 0, 1};
    double r[9];
    // The roll stands on the left, so it turns about the camera's own view axis and leaves the
    // origin in the middle of the view.
    Multiply(turn, base, r);
    WarpPose pose;
    for (int i = 0; i < 9; ++i)
        pose.m[i] = static_cast<float>(r[i]);
    // t = -R * centre, so that the camera's own position maps to zero and the origin lands at (0,
    // 0, distance), up to rounding.
    for (int i = 0; i < 3; ++i)
        pose.m[9 + i] = static_cast<float>(-(r[3 * i] * centre[0] + r[3 * i + 1] * centre[1] + r[3 * i + 2] * centre[2]));
    return pose;
}
}
