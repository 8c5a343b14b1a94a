/*
 * Builds textured synthetic scenes, renders what a camera at a known pose sees of them, and scores
 * estimated trajectories and map points against that truth. A scene is a list of textured
 * parallelograms, drawn once and then just read, so the row threads share it without locks. A
 * frame runs from the camera's cached ray table through a caster that keeps the surfaces in view,
 * and a short plane list per image tile, to a nearest hit and a bilinear texel. Paths are plain
 * functions of time, from which inertial readings are differenced. Ray tables, rendered frames and
 * sequence files are kept process-wide behind mutexes and dropped oldest first.
 */
#include "SlamScenes.h"

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>

#include <unistd.h>

#include "KitImageFixtures.h"

namespace orvex::test
{
namespace
{
SlamVec3 Add(SlamVec3 a, SlamVec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
SlamVec3 Sub(SlamVec3 a, SlamVec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
SlamVec3 Scale(SlamVec3 a, double s) { return {a.x * s, a.y * s, a.z * s}; }
double Dot(SlamVec3 a, SlamVec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
SlamVec3 Cross(SlamVec3 a, SlamVec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double Length(SlamVec3 a) { return std::sqrt(Dot(a, a)); }
// The length must not be zero, or the division fills the result with infinities and NaNs that then
// travel into rotations and plane normals.
SlamVec3 Normalised(SlamVec3 a) { return Scale(a, 1.0 / Length(a)); }

// The first nine floats of a pose are the world-to-camera rotation row by row. They are copied
// entry by entry because an Eigen matrix is column-major by default, so a plain memory copy would
// give the transpose.
Eigen::Matrix3d RotationOf(const SlamPose& pose)
{
    Eigen::Matrix3d r;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r(i, j) = pose.m[3 * i + j];
    return r;
}

// The way back from RotationOf, with the translation in the last three entries. Values are
// narrowed to float here, so code that takes fine differences of a motion has to work before this
// step, as BodyAt does.
SlamPose PoseOf(const Eigen::Matrix3d& r, const Eigen::Vector3d& t)
{
    SlamPose pose;
    for (int i = 0; i < 3; ++i)
    {
        for (int j = 0; j < 3; ++j)
            pose.m[3 * i + j] = static_cast<float>(r(i, j));
        pose.m[9 + i] = static_cast<float>(t(i));
    }
    return pose;
}

Eigen::Vector3d Vec(SlamVec3 v) { return {v.x, v.y, v.z}; }

// World to camera of a camera at centre looking at target, y of the image
// towards the world's down as far as it can.
Eigen::Matrix3d LookAtRotation(SlamVec3 centre, SlamVec3 target)
{
    // The viewing direction becomes the camera's z axis. The two points must differ, as a zero
    // direction cannot be normalised.
    const SlamVec3 z = Normalised(Sub(target, centre));
    SlamVec3 down{0, 1, 0};
    // Within about 2.6 degrees of the vertical (cosine 0.999) the cross product below nearly
    // vanishes and its direction is mostly rounding, so world z stands in as the down direction.
    if (std::fabs(Dot(down, z)) > 0.999)
        down = {0, 0, 1};
    // Right-handed with x to the right and y down. Looking along +z, down (0, 1, 0) cross z (0, 0,
    // 1) gives x = (1, 0, 0), and z cross x gives y = (0, 1, 0).
    const SlamVec3 x = Normalised(Cross(down, z));
    const SlamVec3 y = Cross(z, x);
    Eigen::Matrix3d r;
    // The axes go in as rows, so multiplying a world offset by this matrix reads off its camera
    // coordinates.
    r << x.x, x.y, x.z, y.x, y.y, y.z, z.x, z.y, z.z;
    return r;
}

// Fills a grey texture from one random stream started by the seed. Each number drawn moves the
// stream on, so adding, removing or reordering a draw changes the pixels that follow it and with
// them the images tests were tuned on.
std::vector<uint8_t> DrawTexture(int32_t width, int32_t height, SlamTexture kind, uint32_t seed, uint8_t base)
{
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * height, base);
    std::mt19937 random(seed * 2654435761u + 17u);
    auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
    if (kind == SlamTexture::kFlat)
        return pixels;
    if (kind == SlamTexture::kRepeated)
    {
        // One 16 x 16 tile of blobs, repeated: every copy looks the same.
        uint8_t tile[16][16];
        for (auto& row : tile)
            for (auto& p : row)
                p = 110;
        // Five rectangles may overlap, the later ones winning. They start at 0 to 12 and are
        // cropped at the tile's edge instead of wrapping round it.
        for (int k = 0; k < 5; ++k)
        {
            const int x0 = uniform(0, 12), y0 = uniform(0, 12), w = uniform(2, 5), h = uniform(2, 5);
            const uint8_t grey = static_cast<uint8_t>(uniform(20, 235));
            for (int y = y0; y < std::min(16, y0 + h); ++y)
                for (int x = x0; x < std::min(16, x0 + w); ++x)
                    tile[y][x] = grey;
        }
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x)
                pixels[static_cast<size_t>(y) * width + x] = tile[y % 16][x % 16];
        // Returns before the grain is added: grain would differ from copy to copy, and the tiles
        // have to stay identical byte for byte.
        return pixels;
    }
    // Rectangles and disks of many sizes over a mid grey, then fine grain.
    const int64_t count = static_cast<int64_t>(width) * height / 220;
    // One shape per 220 texels of area: the floor of Room, 5.0 by 4.4 units at 160 texels a unit,
    // is 800 x 704 texels and gets 2560 shapes. Later shapes paint over earlier ones.
    for (int64_t k = 0; k < count; ++k)
    {
        // Seven sizes in ten are small (3 to 14 texels) and the rest large (15 to 60), which
        // leaves detail to find both near a surface and far from it.
        const int size = uniform(0, 9) < 7 ? uniform(3, 14) : uniform(15, 60);
        // Starting as far as one size outside the texture lets shapes be cut by the left and top
        // borders too; the loops below crop them to the texture.
        const int x0 = uniform(-size, width), y0 = uniform(-size, height);
        const uint8_t grey = static_cast<uint8_t>(uniform(0, 255));
        const bool disk = uniform(0, 1) == 1;
        const int w = disk ? size : uniform(std::max(2, size / 2), size);
        const int h = disk ? size : uniform(std::max(2, size / 2), size);
        for (int y = std::max(0, y0); y < std::min(height, y0 + h); ++y)
            for (int x = std::max(0, x0); x < std::min(width, x0 + w); ++x)
            {
                if (disk)
                {
                    // Offsets are measured between the texel's centre and the disk's centre. For w
                    // = 4 the corner texel is (-1.5, -1.5) away, 4.5 against a squared radius of
                    // 4, and is skipped; its neighbour at (-0.5, -1.5) gives 2.5 and is painted.
                    const double dx = x - x0 - w * 0.5 + 0.5, dy = y - y0 - h * 0.5 + 0.5;
                    if (dx * dx + dy * dy > w * w * 0.25)
                        continue;
                }
                pixels[static_cast<size_t>(y) * width + x] = grey;
            }
    }
    // The grain is added in int and clamped before narrowing, so a texel of 3 with grain -6 ends
    // at 0 and does not wrap round to 253.
    for (auto& p : pixels)
        p = static_cast<uint8_t>(std::clamp(static_cast<int>(p) + uniform(-6, 6), 0, 255));
    return pixels;
}
}

// ---- poses

SlamVec3 SlamPose::centre() const
{
    // The centre is the world point that maps to the camera's origin, -R^T t. The transpose is
    // taken by reading r down its columns: with no rotation and t = (0, 0, 2) the camera stands at
    // z = -2.
    const float* r = m;
    const float* t = m + 9;
    return {-(r[0] * t[0] + r[3] * t[1] + r[6] * t[2]), -(r[1] * t[0] + r[4] * t[1] + r[7] * t[2]),
            -(r[2] * t[0] + r[5] * t[1] + r[8] * t[2])};
}

SlamVec3 SlamPose::toCamera(SlamVec3 w) const
{
    return {m[0] * w.x + m[1] * w.y + m[2] * w.z + m[9], m[3] * w.x + m[4] * w.y + m[5] * w.z + m[10],
            m[6] * w.x + m[7] * w.y + m[8] * w.z + m[11]};
}

SlamPose SlamPose::inverse() const
{
    // The rotation is inverted by transposing it, which holds for a true rotation alone; a pose
    // whose nine entries have drifted or been scaled would not invert this way.
    const Eigen::Matrix3d r = RotationOf(*this);
    const Eigen::Vector3d t(m[9], m[10], m[11]);
    return PoseOf(r.transpose(), -r.transpose() * t);
}

// The map from a's camera coordinates to b's: b after the inverse of a. PoseOf is not needed, as
// the product is written straight into the pose's entries in single precision.
SlamPose RelativePose(const SlamPose& a, const SlamPose& b)
{
    const SlamPose ai = a.inverse();
    SlamPose r;
    for (int i = 0; i < 3; ++i)
    {
        for (int j = 0; j < 3; ++j)
            r.m[3 * i + j] = b.m[3 * i] * ai.m[j] + b.m[3 * i + 1] * ai.m[3 + j] + b.m[3 * i + 2] * ai.m[6 + j];
        r.m[9 + i] = b.m[3 * i] * ai.m[9] + b.m[3 * i + 1] * ai.m[10] + b.m[3 * i + 2] * ai.m[11] + b.m[9 + i];
    }
    return r;
}

SlamPose SlamPose::of(const float* values)
{
    // Twelve floats are read without a check, so the caller's array must hold the nine rotation
    // entries and then the translation.
    SlamPose pose;
    std::copy(values, values + 12, pose.m);
    return pose;
}

// Turns the camera about its own viewing axis by multiplying a z rotation onto both the rotation
// and the translation. Because both turn together the camera's centre stays where it was.
SlamPose SlamPose::rolled(double radians) const
{
    const float c = static_cast<float>(std::cos(radians)), s = static_cast<float>(std::sin(radians));
    SlamPose out = *this;
    for (int col = 0; col < 3; ++col)
    {
        // Both new rows are computed from m and not from out, as the first row would otherwise
        // already be changed when the second one needs it. For a quarter turn a point at camera
        // (1, 0, z) goes to (0, 1, z).
        out.m[col] = c * m[col] - s * m[3 + col];
        out.m[3 + col] = s * m[col] + c * m[3 + col];
    }
    out.m[9] = c * m[9] - s * m[10];
    out.m[10] = s * m[9] + c * m[10];
    return out;
}

SlamPose SlamPose::lookAt(SlamVec3 centre, SlamVec3 target)
{
    // The translation follows from the centre as -R c, which is what makes the centre land on the
    // camera's origin.
    const Eigen::Matrix3d r = LookAtRotation(centre, target);
    return PoseOf(r, -r * Vec(centre));
}

// ---- the scene

void SlamScene::addPlane(const std::string& name, SlamVec3 origin, SlamVec3 u, SlamVec3 v, SlamTexture texture,
                         uint32_t seed, double texelsPerUnit, uint8_t baseGrey)
{
    // A surface is the set of points origin + a u + b v with a and b from 0 to 1; a runs along the
    // texture's columns and b down its rows. Casting and shading both speak in these two
    // coordinates.
    SlamSurface surface;
    surface.name = name;
    surface.origin = origin;
    surface.u = u;
    surface.v = v;
    // Which of its two sides the normal points to does not matter for rendering: the caster
    // accepts a hit from either side of a plane.
    surface.normal = Normalised(Cross(u, v));
    // A side of 3.0 units at 60 texels a unit becomes 180 texels. The floor of 16 keeps thin faces
    // above the two texels a side that ShadeSurface needs for its bilinear corners.
    surface.textureWidth = std::max(16, static_cast<int32_t>(Length(u) * texelsPerUnit));
    surface.textureHeight = std::max(16, static_cast<int32_t>(Length(v) * texelsPerUnit));
    surface.texture = DrawTexture(surface.textureWidth, surface.textureHeight, texture, seed, baseGrey);
    m_Surfaces.push_back(std::move(surface));
    // Folds bytes into the scene's fingerprint by an xor and a multiply, so both the bytes and
    // their order count. RenderedFrames uses the fingerprint in place of the scene, hence whatever
    // changes a pixel must be mixed in here.
    const auto mix = [this](const void* bytes, size_t size) {
        for (size_t i = 0; i < size; ++i)
            m_Fingerprint = (m_Fingerprint ^ static_cast<const uint8_t*>(bytes)[i]) * 1099511628211ull;
    };
    const double numbers[] = {origin.x, origin.y, origin.z, u.x, u.y, u.z, v.x, v.y, v.z, texelsPerUnit};
    // The texels need no mixing of their own, as kind, seed, grey and size decide them. The name's
    // length goes in ahead of the name, so that two neighbouring names cannot trade letters
    // unnoticed.
    const uint32_t small[] = {static_cast<uint32_t>(texture), seed, baseGrey, static_cast<uint32_t>(name.size())};
    mix(numbers, sizeof numbers);
    mix(small, sizeof small);
    mix(name.data(), name.size());
}

void SlamScene::addPicture(const std::string& name, SlamVec3 origin, SlamVec3 u, SlamVec3 v,
                           const std::vector<uint8_t>& texels, int32_t width, int32_t height)
{
    // A frame's pixel loop reads the texels unchecked (their bilinear
    // corners clamped within a texture of 2 x 2 texels or more).
    if (width < 2 || height < 2 || texels.size() < static_cast<size_t>(width) * static_cast<size_t>(height))
        throw std::invalid_argument("addPicture: " + name + " needs width x height texels, 2 x 2 or more");
    // The picture is used as given, with row 0 at the origin and rows advancing along v. A caller
    // who wants the image upright therefore puts the origin at its top edge and lets v point down.
    SlamSurface surface;
    surface.name = name;
    surface.origin = origin;
    surface.u = u;
    surface.v = v;
    surface.normal = Normalised(Cross(u, v));
    surface.textureWidth = width;
    surface.textureHeight = height;
    surface.texture = texels;
    m_Surfaces.push_back(std::move(surface));
    const auto mix = [this](const void* bytes, size_t size) {
        for (size_t i = 0; i < size; ++i)
            m_Fingerprint = (m_Fingerprint ^ static_cast<const uint8_t*>(bytes)[i]) * 1099511628211ull;
    };
    const double numbers[] = {origin.x, origin.y, origin.z, u.x, u.y, u.z, v.x, v.y, v.z};
    const int32_t sides[] = {width, height};
    mix(numbers, sizeof numbers);
    mix(sides, sizeof sides);
    // No seed can stand for a given picture, so its texels are mixed in themselves: two sheets of
    // one size and place that differ in a single texel must not share cached frames.
    mix(texels.data(), texels.size());
    mix(name.data(), name.size());
}

void SlamScene::addBox(const std::string& name, SlamVec3 lo, SlamVec3 hi, uint32_t seed)
{
    const double dx = hi.x - lo.x, dy = hi.y - lo.y, dz = hi.z - lo.z;
    // In these room scenes y grows downwards, so the lid of the box lies at lo.y. Five faces are
    // added and no underside, since the boxes stand on the floor.
    addPlane(name + ".top", {lo.x, lo.y, lo.z}, {dx, 0, 0}, {0, 0, dz}, SlamTexture::kRich, seed + 1);
    // The faces take seeds seed + 1 to seed + 5, so no two look alike. Callers keep their boxes'
    // seeds ten apart to stay clear of each other.
    addPlane(name + ".front", {lo.x, lo.y, lo.z}, {dx, 0, 0}, {0, dy, 0}, SlamTexture::kRich, seed + 2);
    addPlane(name + ".back", {lo.x, lo.y, hi.z}, {dx, 0, 0}, {0, dy, 0}, SlamTexture::kRich, seed + 3);
    addPlane(name + ".left", {lo.x, lo.y, lo.z}, {0, 0, dz}, {0, dy, 0}, SlamTexture::kRich, seed + 4);
    addPlane(name + ".right", {hi.x, lo.y, lo.z}, {0, 0, dz}, {0, dy, 0}, SlamTexture::kRich, seed + 5);
}

namespace
{
// The room's furniture: the table top and two boxes.
void AddTableAndBoxes(SlamScene& scene, uint32_t seed)
{
    // The table is one sheet at y = 0.5 without legs or thickness, centred on (0, 0.5, 2.3). The
    // paths look at that same point through kTableCentre, so the two have to be moved together.
    scene.addPlane("table", {-0.6, 0.5, 1.9}, {1.2, 0, 0}, {0, 0, 0.8}, SlamTexture::kRich, seed + 50);
    // Both boxes reach down to y = 1.2, the height of the floor in both rooms, so they stand on it
    // with no gap.
    scene.addBox("box0", {0.8, 0.7, 2.4}, {1.3, 1.2, 2.9}, seed + 60);
    scene.addBox("box1", {-1.4, 0.9, 2.8}, {-0.9, 1.2, 3.2}, seed + 70);
}
}

SlamScene SlamScene::Room(uint32_t seed)
{
    // A room with neither ceiling nor a wall at z = -1: rays that leave that way hit nothing and
    // render black. Paths that turn far round need OrbitRoom.
    SlamScene scene;
    scene.addPlane("floor", {-2.5, 1.2, -1.0}, {5.0, 0, 0}, {0, 0, 4.4}, SlamTexture::kRich, seed + 10, 160.0);
    scene.addPlane("back", {-2.5, -1.5, 3.4}, {5.0, 0, 0}, {0, 2.7, 0}, SlamTexture::kRich, seed + 20, 160.0);
    scene.addPlane("left", {-2.5, -1.5, -1.0}, {0, 0, 4.4}, {0, 2.7, 0}, SlamTexture::kRich, seed + 30, 160.0);
    scene.addPlane("right", {2.5, -1.5, -1.0}, {0, 0, 4.4}, {0, 2.7, 0}, SlamTexture::kRich, seed + 40, 160.0);
    AddTableAndBoxes(scene, seed);
    return scene;
}

SlamScene SlamScene::OrbitRoom(uint32_t seed)
{
    // The orbit's circle: x from -2.3 to 2.3, z from 0 to 4.6.
    SlamScene scene;
    // Each wall lies outside the circle, the sides at 2.8 against 2.3 and the back at 5.6 against
    // 4.6, so a camera on the orbit does not pass through one.
    scene.addPlane("floor", {-2.8, 1.2, -1.0}, {5.6, 0, 0}, {0, 0, 6.6}, SlamTexture::kRich, seed + 10, 160.0);
    scene.addPlane("back", {-2.8, -1.5, 5.6}, {5.6, 0, 0}, {0, 2.7, 0}, SlamTexture::kRich, seed + 20, 160.0);
    scene.addPlane("left", {-2.8, -1.5, -1.0}, {0, 0, 6.6}, {0, 2.7, 0}, SlamTexture::kRich, seed + 30, 160.0);
    scene.addPlane("right", {2.8, -1.5, -1.0}, {0, 0, 6.6}, {0, 2.7, 0}, SlamTexture::kRich, seed + 40, 160.0);
    // The fourth wall, which Room does not have, closes the view towards -z. It takes seed + 80
    // because the furniture already uses seed + 50 to seed + 75.
    scene.addPlane("front", {-2.8, -1.5, -1.0}, {5.6, 0, 0}, {0, 2.7, 0}, SlamTexture::kRich, seed + 80, 160.0);
    AddTableAndBoxes(scene, seed);
    return scene;
}

namespace
{
// The table top (texels a unit as given) with its boxes.
SlamTableTop TableTopWithBoxes(uint32_t seed, double tableTexels)
{
    // Unlike the rooms above, this world has z pointing up, with the table's top at z = 0 and its
    // middle at the origin.
    SlamTableTop table;
    // The table's top itself carries the name "floor". MakeTableTopTrueMap finds the table by that
    // name and TableTopHue picks its colour by it, so it cannot be renamed alone.
    table.scene.addPlane("floor", {-1.5, -1.5, 0}, {3.0, 0, 0}, {0, 3.0, 0}, SlamTexture::kRich, seed + 10, tableTexels);
    // The three footprints do not overlap and all boxes stand on z = 0, which is why the faces
    // below can start from z = 0 without reading the minimum.
    table.boxes = {{{-0.55, -0.45, 0}, {-0.15, 0.05, 0.30}},
                   {{0.21, 0.11, 0}, {0.61, 0.51, 0.20}},
                   {{-0.41, 0.41, 0}, {-0.05, 0.71, 0.25}}};
    for (size_t i = 0; i < table.boxes.size(); ++i)
    {
        const SlamVec3 lo = table.boxes[i].minimum, hi = table.boxes[i].maximum;
        const double dx = hi.x - lo.x, dy = hi.y - lo.y, dz = hi.z - lo.z;
        // The index and the dot that follows it are what TableTopHue matches on; it knows box0 to
        // box2, and a further box would come out black there.
        const std::string name = "box" + std::to_string(i);
        // Steps of ten keep the five faces of each box on seeds of their own: 20 to 24, 30 to 34
        // and 40 to 44 above the base, away from the 10 and 90 of the flat planes.
        const uint32_t s = seed + 20 + 10 * static_cast<uint32_t>(i);
        table.scene.addPlane(name + ".top", {lo.x, lo.y, hi.z}, {dx, 0, 0}, {0, dy, 0}, SlamTexture::kRich, s);
        table.scene.addPlane(name + ".south", {lo.x, lo.y, 0}, {dx, 0, 0}, {0, 0, dz}, SlamTexture::kRich, s + 1);
        table.scene.addPlane(name + ".north", {lo.x, hi.y, 0}, {dx, 0, 0}, {0, 0, dz}, SlamTexture::kRich, s + 2);
        table.scene.addPlane(name + ".west", {lo.x, lo.y, 0}, {0, dy, 0}, {0, 0, dz}, SlamTexture::kRich, s + 3);
        table.scene.addPlane(name + ".east", {hi.x, lo.y, 0}, {0, dy, 0}, {0, 0, dz}, SlamTexture::kRich, s + 4);
    }
    return table;
}
}

SlamTableTop MakeTableTopScene(uint32_t seed)
{
    // At 60 texels a unit the table's texture is 180 x 180.
    return TableTopWithBoxes(seed, 60.0);
}

SlamTableTop MakeTableTopRoom(uint32_t seed)
{
    // The same layout with a finer table, 660 x 660 texels, standing over a second and larger
    // plane.
    SlamTableTop room = TableTopWithBoxes(seed, 220.0);
    // The name "room.floor" is what sets this plane apart from the table called "floor": the true
    // map skips it by that name and the colours differ by it.
    room.scene.addPlane("room.floor", {-3.0, -3.0, -0.72}, {6.0, 0, 0}, {0, 6.0, 0}, SlamTexture::kRich, seed + 90,
                        120.0);
    return room;
}

SlamPose TableTopTarget::cameraFromTarget(const SlamPose& cameraFromWorld) const
{
    // Target to world to camera: the relative pose inverts targetFromWorld and applies the
    // camera's pose after it.
    return RelativePose(targetFromWorld, cameraFromWorld);
}

TableTopTarget PlaceTableTopTarget(SlamTableTop& table, const std::vector<uint8_t>& texels, int32_t width,
                                   int32_t height, double x, double y, double printedWidth)
{
    TableTopTarget target;
    target.width = printedWidth;
    // The height follows from the image's aspect, so texels stay square: a 400 x 300 image printed
    // 0.2 wide is 0.15 high.
    target.height = printedWidth * height / width;
    // Lifted off the table because two planes at one depth would tie, and the caster keeps the
    // first of them in scene order, which is the table. The lift is carried into the target's pose
    // below.
    constexpr double kLift = 0.001;
    // Texel rows run from the top edge (+y) down.
    table.scene.addPicture("target", {x - target.width / 2, y + target.height / 2, kLift}, {target.width, 0, 0},
                           {0, -target.height, 0}, texels, width, height);
    // Only the translation is written. The target's origin is the middle of the picture, so a
    // world point at (x, y, kLift) becomes its zero.
    target.targetFromWorld.m[9] = float(-x);
    target.targetFromWorld.m[10] = float(-y);
    target.targetFromWorld.m[11] = float(-kLift);
    return target;
}

SlamPose ObjectScanScene::cameraFromTarget(const SlamPose& cameraFromWorld) const
{
    // The scene is in metres while this target's own units are millimetres. The rotation has no
    // unit, so scaling the three translation entries is the whole conversion.
    SlamPose pose = target.cameraFromTarget(cameraFromWorld);
    for (int i = 9; i < 12; ++i)
        pose.m[i] *= 1000.0f;
    return pose;
}

// The point is given in the target's millimetres, like box, and not in the world units of
// table.boxes.
double ObjectScanScene::distanceToBox(SlamVec3 p) const
{
    const SlamVec3 lo = box.minimum, hi = box.maximum;
    // Outside: the distance to the box; inside: to its nearest face.
    const double dx = std::max({lo.x - p.x, 0.0, p.x - hi.x}), dy = std::max({lo.y - p.y, 0.0, p.y - hi.y}),
                 dz = std::max({lo.z - p.z, 0.0, p.z - hi.z});
    // A coordinate within the box's range contributes 0, so this one formula covers points facing
    // a side, an edge or a corner.
    if (dx > 0 || dy > 0 || dz > 0)
        return std::sqrt(dx * dx + dy * dy + dz * dz);
    // The base is left out, since no face is drawn there. A point at (75, 52, 1), just above the
    // base, therefore measures 27 to the side at y = 25 and not 1.
    return std::min({p.x - lo.x, hi.x - p.x, p.y - lo.y, hi.y - p.y, hi.z - p.z});
}

ObjectScanScene MakeObjectScanScene(uint32_t seed, const std::vector<uint8_t>& texels, int32_t width, int32_t height,
                                    SlamVec3 centre)
{
    // Paints marks onto a copy of the given sheet, lays it on a plain table and stands a textured
    // box on it. Sheet, marks and box are described in millimetres about the sheet's middle; the
    // scene gets the same things divided by 1000.
    ObjectScanScene out;
    out.printedWidth = 340.0;
    // Texels per millimetre follow from the sheet's 340 mm width: a sheet 1700 texels wide has 5
    // of them to the millimetre.
    const double heightMm = out.printedWidth * height / width, perMm = width / out.printedWidth;
    out.sheet = texels;
    out.sheetWidth = width;
    out.sheetHeight = height;
    // Texel (c, r) covers target x from c / perMm - 170, y down from the top.
    auto paint = [&](double x0, double y0, double x1, double y1, auto&& inside) {
        // The ranges are rounded outwards and clipped to the sheet, so a rectangle may reach past
        // the paper; the exact test on texel centres follows in the loop. With 5 texels a
        // millimetre, x from 0 to 3 scans columns 850 to 865.
        const int32_t c0 = std::max(0, int32_t(std::floor((x0 + out.printedWidth / 2) * perMm)));
        const int32_t c1 = std::min(width - 1, int32_t(std::ceil((x1 + out.printedWidth / 2) * perMm)));
        const int32_t r0 = std::max(0, int32_t(std::floor((heightMm / 2 - y1) * perMm)));
        const int32_t r1 = std::min(height - 1, int32_t(std::ceil((heightMm / 2 - y0) * perMm)));
        for (int32_t r = r0; r <= r1; ++r)
            for (int32_t c = c0; c <= c1; ++c)
            {
                // The texel's centre decides. In the same example column 850 lies at 0.1 mm and is
                // painted, while column 865 lies at 3.1 mm and is left alone.
                const double x = (c + 0.5) / perMm - out.printedWidth / 2, y = heightMm / 2 - (r + 0.5) / perMm;
                if (x >= x0 && x <= x1 && y >= y0 && y <= y1)
                    if (const int value = inside(x, y); value >= 0)
                        out.sheet[size_t(r) * size_t(width) + size_t(c)] = uint8_t(value);
            }
    };
    // Wraps a constant grey as a shape that fills its whole rectangle.
    auto all = [](uint8_t value) { return [value](double, double) { return int(value); }; };
    // The rectangle starts at the sheet's middle and reaches far past its edge, so clipping leaves
    // the pale ground on the upper right quarter. It has to come first, as the marks are painted
    // over it.
    paint(0, 0, out.printedWidth, heightMm, all(235));
    // A disk of radius 1.5 mm, hence the 2.25 it is compared with.
    auto dot = [&](double cx, double cy) {
        paint(cx - 1.5, cy - 1.5, cx + 1.5, cy + 1.5, [&](double x, double y) {
            return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= 2.25 ? 20 : -1;
        });
    };
    // Columns 10 mm apart from 10 to 140, rows from 10 to 90, and one more row at 95 that breaks
    // the even spacing.
    for (int i = 1; i <= 14; ++i)
    {
        for (int j = 1; j <= 9; ++j)
            dot(10.0 * i, 10.0 * j);
        dot(10.0 * i, 95.0);
    }
    // A single dot off the grid, beyond its last column and last row.
    dot(144.0, 100.0);
    // Two dark bars along the lower and left sides of the pale quarter. They overlap in the
    // corner, and being painted last they win over the ground.
    paint(-5, -4, 141, 0, all(20));
    paint(-4, -13, 0, 103, all(20));

    constexpr double kLift = 0.001;
    // The table is one flat grey, so the detail in these frames comes from the sheet and the box.
    out.table.scene.addPlane("table", {-1.5, -1.5, 0}, {3.0, 0, 0}, {0, 3.0, 0}, SlamTexture::kFlat, seed, 60.0);
    out.target.width = out.printedWidth / 1000.0;
    out.target.height = heightMm / 1000.0;
    out.table.scene.addPicture("target", {centre.x - out.target.width / 2, centre.y + out.target.height / 2, kLift},
                               {out.target.width, 0, 0}, {0, -out.target.height, 0}, out.sheet, width, height);
    out.target.targetFromWorld.m[9] = float(-centre.x);
    out.target.targetFromWorld.m[10] = float(-centre.y);
    out.target.targetFromWorld.m[11] = float(-kLift);

    // The box's size is 70 x 55 x 60 mm and its base lies on the sheet. This copy stays in
    // millimetres for distanceToBox.
    out.box = {{40, 25, 0}, {110, 80, 60}};
    // The same box in world units: shifted to the sheet's middle, divided by 1000 and raised by
    // the sheet's lift, so that it stands on the paper and not in it.
    const SlamVec3 lo{centre.x + out.box.minimum.x / 1000, centre.y + out.box.minimum.y / 1000, kLift};
    const SlamVec3 hi{centre.x + out.box.maximum.x / 1000, centre.y + out.box.maximum.y / 1000,
                      kLift + out.box.maximum.z / 1000};
    out.table.boxes.push_back({lo, hi});
    const double dx = hi.x - lo.x, dy = hi.y - lo.y, dz = hi.z - lo.z;
    // Four texels a millimetre: a close camera resolves the box's texture.
    constexpr double kBoxTexels = 4000.0;
    // The five faces take seed + 20 to seed + 24, apart from the table's plain seed.
    const uint32_t s = seed + 20;
    out.table.scene.addPlane("box.top", {lo.x, lo.y, hi.z}, {dx, 0, 0}, {0, dy, 0}, SlamTexture::kRich, s, kBoxTexels);
    out.table.scene.addPlane("box.south", {lo.x, lo.y, lo.z}, {dx, 0, 0}, {0, 0, dz}, SlamTexture::kRich, s + 1,
                             kBoxTexels);
    out.table.scene.addPlane("box.north", {lo.x, hi.y, lo.z}, {dx, 0, 0}, {0, 0, dz}, SlamTexture::kRich, s + 2,
                             kBoxTexels);
    out.table.scene.addPlane("box.west", {lo.x, lo.y, lo.z}, {0, dy, 0}, {0, 0, dz}, SlamTexture::kRich, s + 3,
                             kBoxTexels);
    out.table.scene.addPlane("box.east", {hi.x, lo.y, lo.z}, {0, dy, 0}, {0, 0, dz}, SlamTexture::kRich, s + 4,
                             kBoxTexels);
    return out;
}

// Makes the map a perfect mapper would have built of the table: keyframes on a circle, points
// scattered over the surfaces by area, and the straight edges as lines, with optional noise.
// Points, their surface names and the lines come out in a fixed order: floor, table, then boxes.
TableTopTrueMap MakeTableTopTrueMap(const SlamTableTop& table, const TableTopMapOptions& options)
{
    TableTopTrueMap out;
    std::mt19937 random(options.seed * 2654435761u + 5u);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    // A normal distribution needs a positive deviation, so 1.0 fills in when no noise is asked
    // for; jitter then returns 0 without touching the random stream.
    std::normal_distribution<double> noise(0.0, options.noise > 0 ? options.noise : 1.0);
    auto jitter = [&]() { return options.noise > 0 ? noise(random) : 0.0; };

    std::vector<SlamVec3> centres;
    for (int32_t k = 0; k < options.keyframes; ++k)
    {
        // The circle is divided by the number of keyframes and not by one less, so a full turn
        // does not repeat its start: four keyframes with one turn stand at 0, 90, 180 and 270
        // degrees.
        const double angle = 2.0 * M_PI * options.turns * k / std::max(options.keyframes, 1);
        const SlamVec3 centre{options.orbitRadius * std::cos(angle), options.orbitRadius * std::sin(angle),
                              options.orbitHeight};
        TrueMapKeyframe keyframe;
        const SlamPose pose = SlamPose::lookAt(centre, {0, 0, 0});
        std::copy(pose.m, pose.m + 12, keyframe.pose);
        // Stamps are in nanoseconds, one second apart and starting at one second, so none is zero.
        keyframe.stamp = static_cast<int64_t>(k + 1) * 1000000000;
        out.map.keyframes.push_back(keyframe);
        centres.push_back(centre);
    }

    uint32_t nextId = 0;
    auto addPoint = [&](SlamVec3 p, const std::string& surface) {
        TrueMapPoint point;
        point.id = nextId++;
        // The jitter goes into q alone. The direction below is worked out from q as well, so that
        // position and direction agree with each other.
        const SlamVec3 q{p.x + jitter(), p.y + jitter(), p.z + jitter()};
        point.position[0] = float(q.x), point.position[1] = float(q.y), point.position[2] = float(q.z);
        if (!centres.empty())
        {
            // The point's direction is the unit vector towards the nearest keyframe. With no
            // keyframes it keeps its initial value.
            const SlamVec3* nearest = &centres[0];
            for (const SlamVec3& c : centres)
                if (Length(Sub(c, q)) < Length(Sub(*nearest, q)))
                    nearest = &c;
            const SlamVec3 d = Normalised(Sub(*nearest, q));
            point.direction[0] = float(d.x), point.direction[1] = float(d.y), point.direction[2] = float(d.z);
        }
        point.uncertainty = 2;
        // The noise is the same along each axis, so the covariance is the squared deviation on the
        // diagonal (entries 0, 4 and 8) and nothing elsewhere.
        const float variance = float(options.noise * options.noise);
        point.covariance[0] = point.covariance[4] = point.covariance[8] = variance;
        out.map.points.push_back(point);
        // Runs parallel to the map's points: entry i names the surface that point i was drawn on,
        // so the two pushes must stay together.
        out.pointSurfaces.push_back(surface);
    };
    auto addLine = [&](SlamVec3 a, SlamVec3 b) {
        TrueMapLine line;
        // Both ends are jittered independently, so a noisy line also tilts and changes its length
        // a little.
        const SlamVec3 ends[2] = {a, b};
        float* into[2] = {line.start, line.end};
        for (int e = 0; e < 2; ++e)
        {
            into[e][0] = float(ends[e].x + jitter());
            into[e][1] = float(ends[e].y + jitter());
            into[e][2] = float(ends[e].z + jitter());
        }
        out.map.lines.push_back(line);
    };
    auto under = [&](SlamVec3 p) {
        // Strict comparisons: a point exactly on a box's outline does not count as under it.
        for (const SlamBox& box : table.boxes)
            if (p.x > box.minimum.x && p.x < box.maximum.x && p.y > box.minimum.y && p.y < box.maximum.y)
                return true;
        return false;
    };
    // Scatters points evenly over a parallelogram, in number its area times the density: a 3 x 3
    // table at a density of 10 draws 90. Points that keep refuses are not replaced, so what
    // remains still has the asked density.
    auto draw = [&](const SlamSurface& s, double density, auto keep, const std::string& name) {
        const double area = Length(Cross(s.u, s.v));
        const int64_t count = std::llround(area * density);
        for (int64_t i = 0; i < count; ++i)
        {
            const SlamVec3 p = Add(s.origin, Add(Scale(s.u, unit(random)), Scale(s.v, unit(random))));
            if (keep(p))
                addPoint(p, name);
        }
    };

    // The table is found by its name, so the scene must contain a plane called "floor"; the code
    // below reads it without asking again.
    const SlamSurface* top = nullptr;
    for (const SlamSurface& s : table.scene.surfaces())
        if (s.name == "floor")
            top = &s;
    const SlamVec3 lo = top->origin, hi = Add(top->origin, Add(top->u, top->v));
    out.tableHeight = lo.z;
    // The corners go round in order, so that successive ones bound an edge of the table.
    out.tablePolygon = {lo, {hi.x, lo.y, lo.z}, {hi.x, hi.y, lo.z}, {lo.x, hi.y, lo.z}};
    // A stand-alone surface for sampling, which is never added to the scene and needs no texture.
    // The ground is sampled this way even when the scene has no such plane.
    SlamSurface floor;
    floor.origin = {-3.0, -3.0, out.floorHeight};
    floor.u = {6.0, 0, 0};
    floor.v = {0, 6.0, 0};
    // Ground points straight below the table are refused. With the ground 6 x 6 and the table 3 x
    // 3, that is about a quarter of them.
    auto outsideTable = [&](SlamVec3 p) { return p.x < lo.x || p.x > hi.x || p.y < lo.y || p.y > hi.y; };
    draw(floor, options.density, outsideTable, "floor");
    // Points below a box are refused just when the map has boxes; a map without them shows the
    // table as if it were empty.
    draw(*top, options.density, [&](SlamVec3 p) { return options.withBoxes ? !under(p) : true; }, "table");
    // The remainder closes the outline with an edge from the last corner to the first.
    for (size_t i = 0; i < 4; ++i)
        addLine(out.tablePolygon[i], out.tablePolygon[(i + 1) % 4]);
    if (!options.withBoxes)
        return out;
    for (const SlamSurface& s : table.scene.surfaces())
    {
        // The room's floor of a room scene has its points drawn above.
        if (&s == top || s.name == "room.floor")
            continue;
        // Side faces have a horizontal normal, and they get half the density of the lids.
        const bool side = std::fabs(s.normal.z) < 0.5;
        draw(s, side ? options.density / 2 : options.density, [](SlamVec3) { return true; }, s.name);
    }
    for (const SlamBox& box : table.boxes)
    {
        const double xs[2] = {box.minimum.x, box.maximum.x}, ys[2] = {box.minimum.y, box.maximum.y},
                     zs[2] = {box.minimum.z, box.maximum.z};
        // Four edges round the bottom and four round the top; the loop after it adds the four
        // uprights, making the box's twelve.
        for (double z : zs)
        {
            addLine({xs[0], ys[0], z}, {xs[1], ys[0], z});
            addLine({xs[1], ys[0], z}, {xs[1], ys[1], z});
            addLine({xs[1], ys[1], z}, {xs[0], ys[1], z});
            addLine({xs[0], ys[1], z}, {xs[0], ys[0], z});
        }
        for (double x : xs)
            for (double y : ys)
                addLine({x, y, zs[0]}, {x, y, zs[1]});
    }
    return out;
}

SlamScene SlamScene::Wall(uint32_t seed, double depth, SlamTexture texture)
{
    SlamScene scene;
    // A single plane square to the z axis, centred on it, 8 x 6 units with 1600 x 1200 texels.
    // Whatever lies past its borders renders black.
    scene.addPlane("wall", {-4.0, -3.0, depth}, {8.0, 0, 0}, {0, 6.0, 0}, texture, seed, 200.0);
    return scene;
}

namespace
{
// Rays from one origin against every surface: what a surface's test needs
// beyond the ray (its plane's distance term from the origin, its axes'
// products) worked out once, as the rays of a frame share their camera
// centre. The same sums in the same order as a single cast.
// The slopes every ray of a camera's table lies within: x in [minX, maxX]
// and y in [minY, maxY] at camera z = 1.
struct RayBounds
{
    double minX = 0, maxX = 0, minY = 0, maxY = 0;
};

// Four doubles (a pixel's four rays), and the lanes' comparisons.
typedef double Lanes __attribute__((vector_size(32)));
// Comparing two Lanes gives one of these, with all bits set in a lane where the comparison holds
// and none where it does not. Masks can thus be joined with bit operators and can choose between
// values lane by lane.
typedef int64_t LaneMask __attribute__((vector_size(32)));

// Made once per camera centre and then asked for many rays. Three ways in: cast tries all kept
// planes, while hitOver and hitsOver try a list of places such as planesInView writes, for one ray
// or for four. A place counts within the kept planes; the surface reported in a hit counts within
// the scene.
class OriginCaster
{
public:
    // The planes of a scene of up to kInline surfaces live in the caster
    // itself: a single cast (a point's visibility test) allocates nothing.
    // With a view (the camera's world-to-camera rotation, row by row, and
    // the bounds of every ray it will cast), the surfaces wholly outside that
    // view are left out: no ray of it can meet them, so every cast answers
    // as it would with all of them (a frame sees a few of a room's faces).
    OriginCaster(const std::vector<SlamSurface>& surfaces, SlamVec3 origin, const double* toCamera = nullptr,
                 const RayBounds* view = nullptr)
        : m_Origin(origin)
    {
        Plane* planes = reinterpret_cast<Plane*>(m_Inline);
        // The total number of surfaces decides, before any are left out by the view test, so the
        // chosen storage is large enough whatever that test keeps.
        if (surfaces.size() > kInline)
        {
            m_Heap.resize(surfaces.size());
            planes = m_Heap.data();
        }
        int32_t index = 0;
        for (const SlamSurface& s : surfaces)
        {
            // What does not depend on the ray is worked out here: the distance term and the
            // products of the axes. The index goes up for surfaces that are then left out too, so
            // it still names the right one in the scene.
            Plane p{s.normal, s.origin, s.u, s.v, Dot(Sub(s.origin, origin), s.normal), Dot(s.u, s.u), Dot(s.u, s.v),
                    Dot(s.v, s.v), 0, index++};
            // The determinant of the axes' products, by which the hit coordinates are divided; it
            // is zero when u and v are parallel.
            p.det = p.uu * p.vv - p.uv * p.uv;
            if (toCamera != nullptr && view != nullptr && !InView(p, origin, toCamera, *view))
                continue;
            new (planes + m_Count++) Plane(p);
        }
        m_Planes = planes;
    }
    // Not copyable because m_Planes may point into the object's own inline storage, and a copy
    // would go on pointing into the original.
    OriginCaster(const OriginCaster&) = delete;
    OriginCaster& operator=(const OriginCaster&) = delete;

    // Every pixel's samples run through here: unchecked by the sanitizers
    // (plain arithmetic on the caster's own planes, whose count bounds the
    // walk, made before any thread casts with it: ThreadSanitizer's checks
    // of these loads were nine tenths of a road's time in its build), and
    // written out without the vector helpers, which would not be inlined
    // into it. A plane the ray leaves behind (its distance term and the
    // ray's slope of opposite signs, or a zero term) is passed over before
    // the division, which would give t <= 0.
    __attribute__((no_sanitize("address", "undefined", "thread"))) double cast(SlamVec3 direction, int32_t* hit,
                                                                      double* hitA, double* hitB) const
    {
        // A null list stands for all the kept planes in their order.
        return castOver(m_Count, nullptr, direction, hit, hitA, hitB);
    }
    // The places of the caster's planes that part of a view may meet (as
    // the constructor's view test), in order, written to which (room for
    // planeCount()); their count.
    size_t planesInView(const double* toCamera, const RayBounds& view, uint16_t* which) const
    {
        // Places are stored in 16 bits to keep the tile lists small, which bounds a caster to
        // 65536 planes.
        size_t n = 0;
        for (size_t i = 0; i < m_Count; ++i)
            if (InView(m_Planes[i], m_Origin, toCamera, view))
                which[n++] = static_cast<uint16_t>(i);
        return n;
    }
    size_t planeCount() const { return m_Count; }

private:
    struct Plane
    {
        SlamVec3 normal, origin, u, v;
        double toPlane, uu, uv, vv, det;
        int32_t index;  // the surface's in the scene
    };
    __attribute__((always_inline, no_sanitize("address", "undefined", "thread"))) inline double castOver(
        size_t count, const uint16_t* which, SlamVec3 direction, int32_t* hit, double* hitA, double* hitB) const
    {
        // The outputs are written on a hit and left as they were on a miss, so a caller tells the
        // two apart by the returned t, which is -1 for a miss.
        const RayHit found = hitOver(count, which, direction);
        if (found.t >= 0)
        {
            if (hit != nullptr)
                *hit = found.surface;
            if (hitA != nullptr)
                *hitA = found.a;
            if (hitB != nullptr)
                *hitB = found.b;
        }
        return found.t;
    }

public:
    // The nearest hit among the planes at the places given, by value: a
    // frame's pixel loop takes it inline, its values kept in registers (out
    // parameters made every sample's locals a guarded stack slot under
    // AddressSanitizer, a third of a frame's time).
    struct RayHit
    {
        // Negative means nothing was hit; it also serves as the empty value of the search for the
        // nearest plane.
        double t = -1.0;
        int32_t surface = -1;
        double a = 0, b = 0;
    };
    __attribute__((always_inline, no_sanitize("address", "undefined", "thread"))) inline RayHit hitOver(
        size_t count, const uint16_t* which, SlamVec3 direction) const
    {
        RayHit found;
        // A second name for the result's t, so updating the nearest distance updates the result
        // itself.
        double& best = found.t;
        const Plane* planes = m_Planes;
        for (size_t k = 0; k < count; ++k)
        {
            const Plane& s = planes[which != nullptr ? which[k] : k];
            const double denominator = direction.x * s.normal.x + direction.y * s.normal.y + direction.z * s.normal.z;
            // Drops a ray parallel to the plane, an eye lying in the plane, and a plane behind the
            // ray. With a distance term of 3 and a slope of -0.5, t would be -6, and the differing
            // signs tell that without dividing.
            if (std::fabs(denominator) < 1e-12 || s.toPlane == 0 || (s.toPlane > 0) != (denominator > 0))
                continue;
            const double t = s.toPlane / denominator;
            // An equal distance does not replace an earlier hit, so of two planes in the same
            // place the first in the scene wins.
            if (t <= 1e-6 || (best >= 0 && t >= best))
                continue;
            // The hit's coordinates on the parallelogram, from the u and v axes.
            const double dx = (m_Origin.x + direction.x * t) - s.origin.x;
            const double dy = (m_Origin.y + direction.y * t) - s.origin.y;
            const double dz = (m_Origin.z + direction.z * t) - s.origin.z;
            // u and v need not be at right angles, so the coordinates come from solving a 2 x 2
            // system. When they are, a is simply du / uu: half a unit along an axis of length 2
            // gives du = 1, uu = 4 and a = 0.25.
            const double du = dx * s.u.x + dy * s.u.y + dz * s.u.z, dv = dx * s.v.x + dy * s.v.y + dz * s.v.z;
            const double a = (du * s.vv - dv * s.uv) / s.det, b = (dv * s.uu - du * s.uv) / s.det;
            // Both borders count as inside, so two faces that share an edge leave no gap between
            // them for a ray to slip through.
            if (a < 0 || a > 1 || b < 0 || b > 1)
                continue;
            // Recorded after the border test: a plane met outside its parallelogram must not hide
            // the surfaces further away.
            best = t;
            found.surface = s.index;
            found.a = a;
            found.b = b;
        }
        return found;
    }

    // Four rays at once (a pixel's samples), lane by lane the same sums, in
    // the same order, and the same tests as hitOver: each lane's nearest hit.
    // A plane none of the four can meet is passed over before the division.
    struct RayHits
    {
        Lanes t{-1.0, -1.0, -1.0, -1.0};
        LaneMask surface{-1, -1, -1, -1};
        Lanes a{0, 0, 0, 0}, b{0, 0, 0, 0};
    };
    __attribute__((always_inline, no_sanitize("address", "undefined", "thread"))) inline RayHits hitsOver(
        size_t count, const uint16_t* which, const Lanes& x, const Lanes& y, const Lanes& z) const
    {
        RayHits found;
        Lanes& best = found.t;
        const Plane* planes = m_Planes;
        for (size_t k = 0; k < count; ++k)
        {
            // A list is required here, whereas hitOver also takes a null one.
            const Plane& s = planes[which[k]];
            // The distance term belongs to the plane and not to the ray, so one test settles it
            // for all four lanes.
            if (s.toPlane == 0)
                continue;
            const Lanes denominator = x * s.normal.x + y * s.normal.y + z * s.normal.z;
            // |d| < 1e-12 as two comparisons (false for a NaN, as fabs's).
            LaneMask live = ~((denominator < 1e-12) & (denominator > -1e-12)) &
                            (s.toPlane > 0 ? denominator > 0 : ~(denominator > 0));
            if (!Any(live))
                continue;
            // Lanes already out may divide by zero here. They get an infinity or a NaN, which does
            // no harm because the mask keeps those lanes out of the result.
            const Lanes t = s.toPlane / denominator;
            // Rejections are gathered and then negated, instead of asking for the opposite
            // comparisons, so that a NaN takes the same way as in hitOver, where it fails each
            // skip test.
            live &= ~((t <= 1e-6) | ((best >= 0) & (t >= best)));
            if (!Any(live))
                continue;
            const Lanes dx = (m_Origin.x + x * t) - s.origin.x;
            const Lanes dy = (m_Origin.y + y * t) - s.origin.y;
            const Lanes dz = (m_Origin.z + z * t) - s.origin.z;
            const Lanes du = dx * s.u.x + dy * s.u.y + dz * s.u.z, dv = dx * s.v.x + dy * s.v.y + dz * s.v.z;
            const Lanes a = (du * s.vv - dv * s.uv) / s.det, b = (dv * s.uu - du * s.uv) / s.det;
            live &= ~((a < 0) | (a > 1) | (b < 0) | (b > 1));
            // Lane by lane choice: rays that hit this plane nearer take the new values and the
            // others keep theirs. best names the result's t, so t, surface, a and b change under
            // the same mask and stay one consistent hit.
            best = live ? t : best;
            found.surface = live ? LaneMask{s.index, s.index, s.index, s.index} : found.surface;
            found.a = live ? a : found.a;
            found.b = live ? b : found.b;
        }
        return found;
    }

private:
    __attribute__((always_inline)) static inline bool Any(const LaneMask& m) { return (m[0] | m[1] | m[2] | m[3]) != 0; }
    // Whether any part of the parallelogram lies in the view's pyramid (the
    // camera's z > 0 and the rays' slopes), its corners in camera
    // coordinates clipped against the pyramid's five sides. The slopes are
    // widened a little: the table's rays and the poses are floats.
    static bool InView(const Plane& s, SlamVec3 eye, const double* r, const RayBounds& view)
    {
        // The corners are listed going round the parallelogram, as the clipping joins each one
        // with the next.
        const SlamVec3 world[4] = {s.origin, Add(s.origin, s.u), Add(Add(s.origin, s.u), s.v), Add(s.origin, s.v)};
        // Cutting a convex polygon with a plane adds at most one corner, so four corners and five
        // cuts give at most nine, and twelve places are enough.
        SlamVec3 polygon[12], clipped[12];
        int32_t count = 0;
        for (const SlamVec3& w : world)
        {
            const SlamVec3 d = Sub(w, eye);
            // Rotated into camera axes about the eye, where the view is a pyramid with its tip at
            // the origin.
            polygon[count++] = {r[0] * d.x + r[1] * d.y + r[2] * d.z, r[3] * d.x + r[4] * d.y + r[5] * d.z,
                                r[6] * d.x + r[7] * d.y + r[8] * d.z};
        }
        // Moves a bound outwards, down for side -1 and up for side 1: a slope of 0.6 becomes
        // 0.6016. Erring outwards costs a few needless tests, while erring inwards would lose
        // surfaces at the view's border.
        const auto widen = [](double slope, double side) { return slope + side * (1e-3 + 1e-3 * std::fabs(slope)); };
        // Each side as a x + b y + c z >= 0.
        const double sides[5][3] = {{0, 0, 1},
                                    {1, 0, -widen(view.minX, -1)},
                                    {-1, 0, widen(view.maxX, 1)},
                                    {0, 1, -widen(view.minY, -1)},
                                    {0, -1, widen(view.maxY, 1)}};
        for (const double* side : sides)
        {
            // Cuts the polygon with one side of the pyramid after another, keeping the part on the
            // positive side.
            int32_t kept = 0;
            for (int32_t i = 0; i < count; ++i)
            {
                const SlamVec3 p = polygon[i], q = polygon[(i + 1) % count];
                const double fp = side[0] * p.x + side[1] * p.y + side[2] * p.z;
                const double fq = side[0] * q.x + side[1] * q.y + side[2] * q.z;
                if (fp >= 0)
                    clipped[kept++] = p;
                // The edge crosses the side where the signed distance reaches zero: from 1 to -3
                // that is a quarter of the way along.
                if ((fp >= 0) != (fq >= 0))
                    clipped[kept++] = Add(p, Scale(Sub(q, p), fp / (fp - fq)));
            }
            // Nothing is left inside, so no ray within the bounds can meet the surface and the
            // remaining sides need no look.
            if (kept == 0)
                return false;
            std::copy(clipped, clipped + kept, polygon);
            count = kept;
        }
        return true;
    }
    // More surfaces than this go to the heap; below it, making a caster allocates nothing.
    static constexpr size_t kInline = 48;
    SlamVec3 m_Origin;
    // Left unwritten until a plane is made in it.
    alignas(Plane) unsigned char m_Inline[sizeof(Plane) * kInline];
    std::vector<Plane> m_Heap;
    // Points at m_Inline or into m_Heap, as the constructor chose, so readers need not know which.
    const Plane* m_Planes = nullptr;
    // Counts the planes kept after the view test, which may be fewer than the scene's surfaces.
    size_t m_Count = 0;
};
}

double SlamScene::cast(SlamVec3 origin, SlamVec3 direction, int32_t* hit, double* hitA, double* hitB) const
{
    // No view is given, so all surfaces are tried. The direction need not have unit length: the
    // result counts in lengths of that vector, and is a distance only for a unit one.
    return OriginCaster(m_Surfaces, origin).cast(direction, hit, hitA, hitB);
}

double SlamScene::distanceToSurfaces(SlamVec3 p) const
{
    // A scene without surfaces returns this large value.
    double best = 1e30;
    for (const SlamSurface& s : m_Surfaces)
    {
        const double uu = Dot(s.u, s.u), uv = Dot(s.u, s.v), vv = Dot(s.v, s.v);
        const SlamVec3 d = Sub(p, s.origin);
        const double du = Dot(d, s.u), dv = Dot(d, s.v), det = uu * vv - uv * uv;
        // Projects the point into the plane and clamps each coordinate to the parallelogram on its
        // own. That is the nearest point when u and v are at right angles, as in the scenes built
        // here.
        const double a = std::clamp((du * vv - dv * uv) / det, 0.0, 1.0);
        const double b = std::clamp((dv * uu - du * uv) / det, 0.0, 1.0);
        best = std::min(best, Length(Sub(p, Add(s.origin, Add(Scale(s.u, a), Scale(s.v, b))))));
    }
    return best;
}

namespace
{
// The bilinear texture value of a surface at (a, b). Taken inline by a
// frame's pixel loop as by SlamScene::shade; written out without helpers (a
// function left unwatched by ThreadSanitizer does not take watched ones
// inline, and a call per texel doubled its time).
__attribute__((always_inline, no_sanitize("thread"))) inline double ShadeSurface(const SlamSurface& s, double a,
                                                                                 double b)
{
    const int32_t width = s.textureWidth, height = s.textureHeight;
    // Texel centres lie half a texel in from their borders, hence the half: across 16 texels a =
    // 0.5 gives 7.5, halfway between texels 7 and 8.
    double x = a * width - 0.5, y = b * height - 0.5;
    // Clamped so that a NaN (a degenerate ray) lands on texel 0 too.
    x = x >= 0.0 ? (x <= width - 1.0 ? x : width - 1.0) : 0.0;
    y = y >= 0.0 ? (y <= height - 1.0 ? y : height - 1.0) : 0.0;
    // The left texel stops one short of the last, so that its right neighbour exists. At the right
    // border of 16 texels x is 15, x0 is 14 and fx is 1, which yields exactly the last texel.
    const int32_t x0 = static_cast<int32_t>(x) < width - 2 ? static_cast<int32_t>(x) : width - 2;
    const int32_t y0 = static_cast<int32_t>(y) < height - 2 ? static_cast<int32_t>(y) : height - 2;
    const double fx = x - x0, fy = y - y0;
    const uint8_t* row = s.texture.data() + static_cast<size_t>(y0) * width + x0;
    // Blends along the row above and the row below, then between the two; row[width] is the texel
    // just under row[0].
    const double top = row[0] + (double(row[1]) - row[0]) * fx;
    const double bottom = row[width] + (double(row[width + 1]) - row[width]) * fx;
    return top + (bottom - top) * fy;
}
}

// The textures are written only while the scene is made: the rendering
// threads' loads of them go unwatched by ThreadSanitizer (their bounds are
// still checked by AddressSanitizer).
__attribute__((no_sanitize("thread"))) double SlamScene::shade(int32_t index, double a, double b) const
{
    return ShadeSurface(m_Surfaces[static_cast<size_t>(index)], a, b);
}

// ---- cameras and rendering

VRIX::CameraCalibration SlamCamera(bool distorted)
{
    VRIX::CameraCalibration camera;
    // All eight coefficients start at zero, so the plain camera is a pure pinhole; the distorted
    // one sets the first two.
    float coefficients[8] = {};
    if (distorted)
    {
        coefficients[0] = -0.08f;
        coefficients[1] = 0.02f;
    }
    camera.setParameters({640, 480}, {500, 500}, {320, 240}, coefficients);
    return camera;
}

VRIX::CameraCalibration SlamHalfCamera(const VRIX::CameraCalibration& full)
{
    // Starts as a copy, so the distortion carries over unchanged. That is right because distortion
    // acts on normalised coordinates, which do not depend on the image's size.
    VRIX::CameraCalibration half(full);
    half.width = full.width / 2;
    half.height = full.height / 2;
    half.principalX = full.principalX * 0.5f;
    half.principalY = full.principalY * 0.5f;
    half.focalX = full.focalX * 0.5f;
    half.focalY = full.focalY * 0.5f;
    // The fields were written directly and not through setParameters, so what the camera derives
    // from them has to be brought up to date, and after the last of them.
    half.updateDerived();
    return half;
}

namespace
{
// A camera's rays (camera coordinates, z = 1) at the given offsets of every
// pixel, made once per camera model: undoing the distortion costs more than
// casting.
constexpr int32_t kRayTile = 32;

// Which rays of each pixel a table holds: the grey frames' (the camera's
// distortion undone, at the supersampling offsets, or at the pixel), the
// colour frames' through the camera without its distortion (at the
// supersampling offsets, or at the pixel itself: a chroma block's corners),
// and the distortion undone at the pixel's centre (RGB565). Each as its
// renderer worked the ray out before it was kept in a table, to the bit.
enum class RayKind
{
    kDistortedQuarters,
    kDistortedPixel,
    kPinholeQuarters,
    kPinholePixel,
    kDistortedCentre
};

struct RayTable
{
    // Six lens values followed by the eight distortion coefficients, compared for equality to find
    // a table again.
    float key[14];
    RayKind kind;
    int32_t samples;
    // Ordered by row, pixel and sample: sample k of pixel (x, y) starts at ((y * width + x) *
    // samples + k) * 2. The renderers step through it by that layout.
    std::vector<float> rays;  // x, y per ray
    RayBounds bounds;
    // The bounds of each square of kRayTile x kRayTile pixels, row by row.
    int32_t tileColumns = 0, tileRows = 0;
    std::vector<RayBounds> tiles;
};

// The centres of the four quarters of a pixel; averaging rays through them softens edges and fine
// texture.
constexpr double kQuarterOffsets[4][2] = {{-0.25, -0.25}, {0.25, -0.25}, {-0.25, 0.25}, {0.25, 0.25}};

// One ray of a pixel (x, y), sample k, of the kind.
VRIX::Vec2 RayOf(const VRIX::CameraCalibration& camera, RayKind kind, int32_t x, int32_t y, int32_t k)
{
    const bool quarters = kind == RayKind::kDistortedQuarters || kind == RayKind::kPinholeQuarters;
    // Worked out in double and narrowed to float when stored in n. Changing the precision or the
    // order of these steps shifts rays by their last bit, and with them the odd grey level.
    const double u = x + (quarters ? kQuarterOffsets[k][0] : 0.0);
    const double v = y + (quarters ? kQuarterOffsets[k][1] : 0.0);
    const VRIX::Vec2 n{static_cast<float>((u - camera.principalX) / camera.focalX),
                       static_cast<float>((v - camera.principalY) / camera.focalY)};
    switch (kind)
    {
    case RayKind::kDistortedQuarters:
    case RayKind::kDistortedPixel:
        return camera.undistort(n);
    case RayKind::kPinholeQuarters:
        return n;
    case RayKind::kPinholePixel:
        // In single precision, as the chroma pass worked it out.
        return {(x - camera.principalX) / camera.focalX, (y - camera.principalY) / camera.focalY};
    case RayKind::kDistortedCentre:
        // Half a pixel is added here, so these rays differ from the other kinds, which take the
        // pixel's integer coordinate itself as the place to look through.
        return camera.undistort({(x + 0.5f - camera.principalX) / camera.focalX,
                                 (y + 0.5f - camera.principalY) / camera.focalY});
    }
    return n;
}

std::shared_ptr<const RayTable> RaysOf(const VRIX::CameraCalibration& camera, RayKind kind)
{
    // One cache for the process. Frames of one camera share a table, as it holds camera
    // coordinates and does not depend on the pose.
    static std::mutex lock;
    static std::vector<std::shared_ptr<const RayTable>> cache;
    float key[14] = {camera.width, camera.height, camera.focalX, camera.focalY, camera.principalX, camera.principalY};
    std::copy(camera.distortion, camera.distortion + 8, key + 6);
    const int32_t samples = kind == RayKind::kDistortedQuarters || kind == RayKind::kPinholeQuarters ? 4 : 1;
    // Held while a table is being made as well, so a second thread asking for the same camera
    // waits for it and does not make its own.
    std::lock_guard<std::mutex> hold(lock);
    for (const auto& table : cache)
        if (table->kind == kind && std::equal(key, key + 14, table->key))
            return table;
    auto table = std::make_shared<RayTable>();
    std::copy(key, key + 14, table->key);
    table->kind = kind;
    table->samples = samples;
    const int32_t width = static_cast<int32_t>(camera.width), height = static_cast<int32_t>(camera.height);
    table->rays.reserve(static_cast<size_t>(width) * height * samples * 2);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
            for (int32_t k = 0; k < samples; ++k)
            {
                const VRIX::Vec2 n = RayOf(camera, kind, x, y, k);
                table->rays.push_back(n.x);
                table->rays.push_back(n.y);
            }
    // Rounded up so a partial tile at the border gets its place: 640 x 480 makes 20 x 15 tiles,
    // and 641 columns would make 21.
    table->tileColumns = (width + kRayTile - 1) / kRayTile;
    table->tileRows = (height + kRayTile - 1) / kRayTile;
    table->tiles.resize(static_cast<size_t>(table->tileColumns) * table->tileRows);
    // Tiles start with bounds of 0 to 0, which would wrongly stretch each one to the image's
    // middle. The first ray of a tile therefore sets its bounds and later ones widen them.
    std::vector<bool> seen(table->tiles.size(), false);
    const auto widen = [](RayBounds& b, bool first, double x, double y) {
        b.minX = first ? x : std::min(b.minX, x);
        b.maxX = first ? x : std::max(b.maxX, x);
        b.minY = first ? y : std::min(b.minY, y);
        b.maxY = first ? y : std::max(b.maxY, y);
    };
    for (size_t i = 0; i < table->rays.size(); i += 2)
    {
        // Two floats a ray and samples rays a pixel lead from the float's place back to the pixel,
        // and from there to the tile.
        const size_t pixel = i / 2 / static_cast<size_t>(samples);
        const int32_t x = static_cast<int32_t>(pixel % static_cast<size_t>(width));
        const int32_t y = static_cast<int32_t>(pixel / static_cast<size_t>(width));
        const size_t tile = static_cast<size_t>(y / kRayTile) * table->tileColumns + x / kRayTile;
        widen(table->bounds, i == 0, table->rays[i], table->rays[i + 1]);
        widen(table->tiles[tile], !seen[tile], table->rays[i], table->rays[i + 1]);
        seen[tile] = true;
    }
    cache.push_back(table);
    // Dropping the oldest does not disturb a frame still using it, as that frame holds its own
    // shared pointer to the table.
    if (cache.size() > 16)
        cache.erase(cache.begin());
    return table;
}

std::shared_ptr<const RayTable> RaysOf(const VRIX::CameraCalibration& camera, bool supersampled)
{
    return RaysOf(camera, supersampled ? RayKind::kDistortedQuarters : RayKind::kDistortedPixel);
}

// The planes each square of a frame's rays may meet (a caster's places), for
// the caster and its camera's rotation: a ray is cast among its square's
// few rather than among every plane the frame sees.
struct TilePlanes
{
    // One flat array with stride places per tile, enough for all the caster's planes. The stride
    // is at least 1, so that taking the address of a tile's first place stays valid when no plane
    // is in view.
    TilePlanes(const OriginCaster& caster, const double* toCamera, const RayTable& table)
        : stride(std::max<size_t>(1, caster.planeCount())), columns(table.tileColumns),
          which(table.tiles.size() * stride), counts(table.tiles.size())
    {
        // The places written refer to this caster's kept planes, so the lists are of no use with
        // any other caster or rotation.
        for (size_t t = 0; t < table.tiles.size(); ++t)
            counts[t] = caster.planesInView(toCamera, table.tiles[t], &which[t * stride]);
    }
    size_t stride;
    size_t columns;
    std::vector<uint16_t> which;
    std::vector<size_t> counts;
};

// Rows split over a few threads: the frames of one test are many.
template<class Row>
void ForRows(int32_t height, Row row)
{
    // Between one and four threads; hardware_concurrency may answer 0 when it does not know, and
    // the clamp turns that into 1.
    const int32_t threads = static_cast<int32_t>(std::clamp(std::thread::hardware_concurrency(), 1u, 4u));
    std::vector<std::thread> workers;
    for (int32_t t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            // Rows are dealt out in turn, thread 1 of 4 taking rows 1, 5, 9 and so on, which
            // spreads the costly parts of an image. The row function runs on several threads at
            // once, so it may write nothing but its own row's data, and an exception leaving it
            // would end the program.
            for (int32_t y = t; y < height; y += threads)
                row(y);
        });
    // All rows are done when this returns, and the caller's locals captured by reference are no
    // longer in use.
    for (std::thread& worker : workers)
        worker.join();
}

// Whether this processor has four-double lanes (AVX2): the rows below then
// cast four rays at a time (OriginCaster::hitsOver), each lane to the bit
// what the one-ray cast gives; elsewhere one at a time.
bool WideLanes()
{
    // Asked once and remembered. A row function compiled for AVX2 must not run when this is false,
    // as the processor would stop at its first unknown instruction.
    static const bool wide = __builtin_cpu_supports("avx2");
    return wide;
}

// One row of a grey frame's sub-frame added into sum: each pixel's four
// rays (the table's supersampled offsets) cast among their square's planes
// and shaded, their mean. One function with the cast and the shading
// inline: most of every SLAM test's time is spent here, and it runs
// unchecked by the sanitizers, as the caster's own loop does (their checks
// of the planes and texels inlined here were half its time). It reads only
// the planes, the ray table and the textures, read-only while frames are
// rendered, and within bounds: each texel read is clamped into its texture
// (ShadeSurface; pictures are checked when added, the scene's own textures
// are 16 x 16 or more), each ray and sum is the row's pixel's. Each row's
// sums are its thread's. Wide: a pixel's four rays in the four lanes.
template<bool kWide>
__attribute__((always_inline, no_sanitize("address", "undefined", "thread"))) inline void AddGreyRowOf(
    const SlamSurface* surfaces, const OriginCaster& caster, const TilePlanes& tiles, const Eigen::Matrix3d& toWorld,
    const float* rays, int32_t y, int32_t width, double* sum)
{
    // The rotation's entries: a ray's world direction is toWorld (x, y, 1).
    const double m00 = toWorld(0, 0), m01 = toWorld(0, 1), m02 = toWorld(0, 2), m10 = toWorld(1, 0),
                 m11 = toWorld(1, 1), m12 = toWorld(1, 2), m20 = toWorld(2, 0), m21 = toWorld(2, 1),
                 m22 = toWorld(2, 2);
    // The first tile of the row that y falls in; rows 0 to 31 share the first tile row.
    const size_t tileRow = static_cast<size_t>(y / kRayTile) * tiles.columns;
    for (int32_t x0 = 0; x0 < width; x0 += kRayTile)
    {
        const size_t tile = tileRow + static_cast<size_t>(x0 / kRayTile);
        // The tile's own plane list, looked up once for its 32 pixels of this row.
        const uint16_t* which = &tiles.which[tile * tiles.stride];
        const size_t count = tiles.counts[tile];
        const int32_t end = std::min(width, x0 + kRayTile);
        for (int32_t x = x0; x < end; ++x)
        {
            const size_t pixel = static_cast<size_t>(y) * width + x;
            // Eight floats a pixel, an x and a y for each of four samples, so the table must be
            // one of the supersampled kinds.
            const float* ray = rays + pixel * 8;
            double value = 0;
            if constexpr (kWide)
            {
                // The table alternates x and y; here the four x go into one vector and the four y
                // into the other.
                const Lanes rx{ray[0], ray[2], ray[4], ray[6]}, ry{ray[1], ray[3], ray[5], ray[7]};
                const OriginCaster::RayHits hits = caster.hitsOver(
                    count, which, m00 * rx + m01 * ry + m02, m10 * rx + m11 * ry + m12, m20 * rx + m21 * ry + m22);
                // Added one after another in the order of the samples, as in the one-ray branch,
                // so that both branches round alike. A ray that hit nothing adds nothing and so
                // counts as black.
                for (int32_t s = 0; s < 4; ++s)
                    if (hits.t[s] > 0)
                        value += ShadeSurface(surfaces[hits.surface[s]], hits.a[s], hits.b[s]);
            }
            else
                for (int32_t s = 0; s < 4; ++s)
                {
                    const double rx = ray[2 * s], ry = ray[2 * s + 1];
                    const SlamVec3 direction{m00 * rx + m01 * ry + m02, m10 * rx + m11 * ry + m12,
                                             m20 * rx + m21 * ry + m22};
                    const OriginCaster::RayHit hit = caster.hitOver(count, which, direction);
                    if (hit.t > 0)
                        value += ShadeSurface(surfaces[hit.surface], hit.a, hit.b);
                }
            // Divided by four whatever the number of hits: two hits of 200 and two misses give
            // 100. It adds to sum because a blurred frame passes over the same rows once per
            // sub-frame.
            sum[pixel] += value * 0.25;
        }
    }
}

// The target attribute lets the compiler use AVX2 inside this function and what is inlined into
// it, while the rest of the program still runs on processors without it. AddGreyRow is the gate in
// front of it.
__attribute__((target("avx2"), no_sanitize("address", "undefined", "thread"))) void AddGreyRowWide(
    const SlamSurface* surfaces, const OriginCaster& caster, const TilePlanes& tiles, const Eigen::Matrix3d& toWorld,
    const float* rays, int32_t y, int32_t width, double* sum)
{
    AddGreyRowOf<true>(surfaces, caster, tiles, toWorld, rays, y, width, sum);
}

__attribute__((no_sanitize("address", "undefined", "thread"))) void AddGreyRowNarrow(
    const SlamSurface* surfaces, const OriginCaster& caster, const TilePlanes& tiles, const Eigen::Matrix3d& toWorld,
    const float* rays, int32_t y, int32_t width, double* sum)
{
    AddGreyRowOf<false>(surfaces, caster, tiles, toWorld, rays, y, width, sum);
}

void AddGreyRow(const SlamSurface* surfaces, const OriginCaster& caster, const TilePlanes& tiles,
                const Eigen::Matrix3d& toWorld, const float* rays, int32_t y, int32_t width, double* sum)
{
    (WideLanes() ? AddGreyRowWide : AddGreyRowNarrow)(surfaces, caster, tiles, toWorld, rays, y, width, sum);
}

// The nearest hit of each ray of row y of the table (its samples a pixel, in
// order) among its square's planes, into hits (width x samples): unchecked,
// as AddGreyRow and for its reasons, reading only the planes and the ray
// table, each hit the row's own. Wide: four rays of a square at a time.
template<bool kWide>
__attribute__((always_inline, no_sanitize("address", "undefined", "thread"))) inline void CastRowOf(
    const OriginCaster& caster, const TilePlanes& tiles, const Eigen::Matrix3d& toWorld, const RayTable& table,
    int32_t y, int32_t width, OriginCaster::RayHit* hits)
{
    const double m00 = toWorld(0, 0), m01 = toWorld(0, 1), m02 = toWorld(0, 2), m10 = toWorld(1, 0),
                 m11 = toWorld(1, 1), m12 = toWorld(1, 2), m20 = toWorld(2, 0), m21 = toWorld(2, 1),
                 m22 = toWorld(2, 2);
    const size_t samples = static_cast<size_t>(table.samples);
    // Rays before row y: y rows of width pixels, samples rays each, two floats a ray.
    const float* rays = table.rays.data() + static_cast<size_t>(y) * width * samples * 2;
    const size_t tileRow = static_cast<size_t>(y / kRayTile) * tiles.columns;
    for (int32_t x0 = 0; x0 < width; x0 += kRayTile)
    {
        const size_t tile = tileRow + static_cast<size_t>(x0 / kRayTile);
        const uint16_t* which = &tiles.which[tile * tiles.stride];
        const size_t count = tiles.counts[tile];
        // Counted in rays and not in pixels, like i and the places in hits.
        const size_t end = static_cast<size_t>(std::min(width, x0 + kRayTile)) * samples;
        size_t i = static_cast<size_t>(x0) * samples;
        // With one sample a pixel the four lanes are four neighbouring pixels of the same tile,
        // which may share one plane list. What does not fill four lanes, such as a last tile two
        // pixels wide, is left to the loop below.
        if constexpr (kWide)
            for (; i + 4 <= end; i += 4)
            {
                const float* ray = rays + 2 * i;
                const Lanes rx{ray[0], ray[2], ray[4], ray[6]}, ry{ray[1], ray[3], ray[5], ray[7]};
                const OriginCaster::RayHits four = caster.hitsOver(
                    count, which, m00 * rx + m01 * ry + m02, m10 * rx + m11 * ry + m12, m20 * rx + m21 * ry + m22);
                // Lanes are unpacked into the same record hitOver returns, so callers cannot tell
                // which way a ray was cast.
                for (size_t k = 0; k < 4; ++k)
                    hits[i + k] = {four.t[k], static_cast<int32_t>(four.surface[k]), four.a[k], four.b[k]};
            }
        for (; i < end; ++i)
        {
            const double rx = rays[2 * i], ry = rays[2 * i + 1];
            const SlamVec3 direction{m00 * rx + m01 * ry + m02, m10 * rx + m11 * ry + m12, m20 * rx + m21 * ry + m22};
            hits[i] = caster.hitOver(count, which, direction);
        }
    }
}

__attribute__((target("avx2"), no_sanitize("address", "undefined", "thread"))) void CastRowWide(
    const OriginCaster& caster, const TilePlanes& tiles, const Eigen::Matrix3d& toWorld, const RayTable& table,
    int32_t y, int32_t width, OriginCaster::RayHit* hits)
{
    CastRowOf<true>(caster, tiles, toWorld, table, y, width, hits);
}

__attribute__((no_sanitize("address", "undefined", "thread"))) void CastRowNarrow(
    const OriginCaster& caster, const TilePlanes& tiles, const Eigen::Matrix3d& toWorld, const RayTable& table,
    int32_t y, int32_t width, OriginCaster::RayHit* hits)
{
    CastRowOf<false>(caster, tiles, toWorld, table, y, width, hits);
}

void CastRow(const OriginCaster& caster, const TilePlanes& tiles, const Eigen::Matrix3d& toWorld,
             const RayTable& table, int32_t y, int32_t width, OriginCaster::RayHit* hits)
{
    (WideLanes() ? CastRowWide : CastRowNarrow)(caster, tiles, toWorld, table, y, width, hits);
}

// A frame's casts at the pose through a table of rays: its caster, culled to
// the view, and the planes of each square.
struct FrameCasts
{
    // Sets up everything for one frame that does not change from row to row; afterwards row may be
    // called from several threads, as it writes to the caller's vector alone.
    FrameCasts(const SlamScene& scene, const SlamPose& pose, const VRIX::CameraCalibration& camera, RayKind kind)
        : toWorld(RotationOf(pose).transpose()), rays(RaysOf(camera, kind)),
          toCamera{toWorld(0, 0), toWorld(1, 0), toWorld(2, 0), toWorld(0, 1), toWorld(1, 1),
                   toWorld(2, 1), toWorld(0, 2), toWorld(1, 2), toWorld(2, 2)},
          caster(scene.surfaces(), pose.centre(), toCamera, &rays->bounds), tiles(caster, toCamera, *rays),
          width(static_cast<int32_t>(camera.width))
    {
    }
    // Row y's hits, width x the table's samples.
    void row(int32_t y, std::vector<OriginCaster::RayHit>& hits) const
    {
        // The vector is sized here, so a caller may pass an empty one or use one again.
        hits.resize(static_cast<size_t>(width) * static_cast<size_t>(rays->samples));
        CastRow(caster, tiles, toWorld, *rays, y, width, hits.data());
    }
    // Members are initialised in the order declared here: the rotation, then the ray table,
    // toCamera, the caster and the tiles, each built from those before it. Reordering them would
    // make the constructor read values not yet set.
    const Eigen::Matrix3d toWorld;
    // Keeps the table alive for this frame even if the cache drops it meanwhile.
    const std::shared_ptr<const RayTable> rays;
    // The transpose of toWorld written row by row, the form the caster's view test reads.
    const double toCamera[9];
    const OriginCaster caster;
    const TilePlanes tiles;
    const int32_t width;
};
}

namespace
{
// Frames rendered before in the process, by everything that decides their
// pixels: the SLAM tests of one program render the same orbits of the same
// rooms again and again, and casting is most of their time. Bounded, the
// oldest going first; the pixels are kept as plain bytes (an image's block
// is the kit's counted memory).
class RenderedFrames
{
public:
    static std::string KeyOf(const SlamScene& scene, const VRIX::CameraCalibration& camera, const SlamPose& pose,
                             const RenderOptions& options)
    {
        // The key is the raw bytes of the values, so two frames match when their inputs agree to
        // the bit. Values are added one by one and not as whole structures, because padding bytes
        // between fields are undefined and would spoil the match.
        std::string key;
        const auto add = [&key](const void* bytes, size_t size) {
            key.append(static_cast<const char*>(bytes), size);
        };
        // Stands in for the scene and its textures, which would be far too large for a key.
        const uint64_t fingerprint = scene.fingerprint();
        const float lens[] = {camera.width, camera.height, camera.focalX, camera.focalY, camera.principalX,
                              camera.principalY};
        add(&fingerprint, sizeof fingerprint);
        add(lens, sizeof lens);
        add(camera.distortion, sizeof camera.distortion);
        add(&camera.model, sizeof camera.model);
        add(pose.m, sizeof pose.m);
        add(&options.noise, sizeof options.noise);
        add(&options.noiseSeed, sizeof options.noiseSeed);
        add(&options.blurSamples, sizeof options.blurSamples);
        add(&options.covered, sizeof options.covered);
        // The pose pointed at goes in and not the pointer, whose address says nothing about the
        // picture. A key without it is shorter by those bytes, so blurred and sharp frames cannot
        // be confused.
        if (options.blurTo != nullptr)
            add(options.blurTo->m, sizeof options.blurTo->m);
        return key;
    }
    static bool Find(const std::string& key, std::vector<uint8_t>& pixels)
    {
        std::lock_guard<std::mutex> hold(Lock());
        const auto found = Frames().find(key);
        if (found == Frames().end())
            return false;
        // Copied while the lock is held, since another thread's Keep may erase this entry as soon
        // as it is released.
        pixels = found->second;
        return true;
    }
    static void Keep(const std::string& key, std::vector<uint8_t> pixels)
    {
        std::lock_guard<std::mutex> hold(Lock());
        // Another thread may have kept the same frame in the meantime. Leaving without a second
        // entry in Order keeps both containers in step, one key in each.
        if (!Frames().emplace(key, std::move(pixels)).second)
            return;
        Order().push_back(key);
        if (Order().size() > kFrames)
        {
            // The frame is erased before the key is popped, because the erase still reads the key
            // from the front of the queue.
            Frames().erase(Order().front());
            Order().pop_front();
        }
    }

private:
    // About 40 MB of 640 x 480 frames: a test program's orbit keyframes and
    // located frames.
    static constexpr size_t kFrames = 128;
    // The lock and both containers live in functions, so they are made on first use and do not
    // depend on the order in which static objects elsewhere start up.
    static std::mutex& Lock()
    {
        static std::mutex lock;
        return lock;
    }
    static std::map<std::string, std::vector<uint8_t>>& Frames()
    {
        static std::map<std::string, std::vector<uint8_t>> frames;
        return frames;
    }
    static std::deque<std::string>& Order()
    {
        static std::deque<std::string> order;
        return order;
    }
};
}

// Looks for the frame among those already rendered; otherwise casts it, once per sub-frame when
// blurred, into a sum of doubles, then adds noise, rounds and keeps the bytes. Both ways out
// return an image of their own.
VRIX::ImageBuffer RenderGrey(const SlamScene& scene, const VRIX::CameraCalibration& camera, const SlamPose& pose,
                             const RenderOptions& options)
{
    const int32_t width = static_cast<int32_t>(camera.width), height = static_cast<int32_t>(camera.height);
    const std::string key = RenderedFrames::KeyOf(scene, camera, pose, options);
    std::vector<uint8_t> pixels;
    if (RenderedFrames::Find(key, pixels))
    {
        VRIX::ImageBuffer image;
        image.resize(VRIX::KitSize{width, height}, 16);
        // Copied row by row, as the image's rows are aligned and may be longer than the width,
        // while the kept bytes are packed.
        for (int32_t y = 0; y < height; ++y)
            std::copy(pixels.begin() + static_cast<ptrdiff_t>(y) * width,
                      pixels.begin() + static_cast<ptrdiff_t>(y + 1) * width, image.row(y));
        return image;
    }
    pixels.resize(static_cast<size_t>(width) * height);
    std::vector<double> sum(static_cast<size_t>(width) * height, 0.0);
    // blurSamples has an effect only when there is a pose to blur towards; a count of zero or less
    // is taken as one.
    const int32_t samples = options.blurTo != nullptr ? std::max(1, options.blurSamples) : 1;
    const std::shared_ptr<const RayTable> rays = RaysOf(camera, true);
    if (!options.covered)
        for (int32_t k = 0; k < samples; ++k)
        {
            // Sub-frame poses between the two, the rotation interpolated on
            // its geodesic.
            SlamPose sub = pose;
            // With a single sample the frame is simply the start pose, and the division by samples
            // - 1 below is never reached with zero.
            if (samples > 1)
            {
                // Runs from 0 to 1 with both ends included: three samples lie at 0, 0.5 and 1, the
                // last being the pose blurred towards.
                const double f = static_cast<double>(k) / (samples - 1);
                const Eigen::Quaterniond q0(RotationOf(pose)), q1(RotationOf(*options.blurTo));
                // The camera's centre is interpolated and not the translation entry, which depends
                // on the rotation as well and would bend the path.
                const Eigen::Vector3d c = Vec(pose.centre()) * (1 - f) + Vec(options.blurTo->centre()) * f;
                const Eigen::Matrix3d r = q0.slerp(f, q1).toRotationMatrix();
                sub = PoseOf(r, -r * c);
            }
            const Eigen::Matrix3d toWorld = RotationOf(sub).transpose();
            // World to camera again, row by row, taken from the transposed matrix by swapping its
            // indices.
            const double toCamera[9] = {toWorld(0, 0), toWorld(1, 0), toWorld(2, 0), toWorld(0, 1), toWorld(1, 1),
                                        toWorld(2, 1), toWorld(0, 2), toWorld(1, 2), toWorld(2, 2)};
            // Each sub-frame sees from its own centre, so planes and tile lists are made anew; the
            // ray table is the camera's and is shared.
            const OriginCaster caster(scene.surfaces(), sub.centre(), toCamera, &rays->bounds);
            const TilePlanes tiles(caster, toCamera, *rays);
            // Threads write to separate rows of sum, and one sub-frame is finished before the next
            // begins, so the sums are added in the same order however many threads run.
            ForRows(height, [&](int32_t y) {
                AddGreyRow(scene.surfaces().data(), caster, tiles, toWorld, rays->rays.data(), y, width, sum.data());
            });
        }
    VRIX::ImageBuffer image;
    image.resize(VRIX::KitSize{width, height}, 16);
    // Noise is added on one thread in row order after casting, which makes it depend on the seed
    // alone and not on how the threads were scheduled.
    std::mt19937 random(options.noiseSeed);
    std::normal_distribution<double> noise(0.0, options.noise > 0 ? options.noise : 1.0);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
        {
            // A covered lens sees an even dark grey of 8, with noise on top when asked for;
            // nothing was cast for it.
            double value = options.covered ? 8.0 : sum[static_cast<size_t>(y) * width + x] / samples;
            if (options.noise > 0)
                value += noise(random);
            // Rounded and clamped after the noise, so bright pixels stop at 255 and dark ones at 0
            // instead of wrapping round.
            image.row(y)[x] = static_cast<uint8_t>(std::clamp(std::lround(value), 0L, 255L));
            pixels[static_cast<size_t>(y) * width + x] = image.row(y)[x];
        }
    // The image is already filled, so the pixel buffer can be handed over without a copy.
    RenderedFrames::Keep(key, std::move(pixels));
    return image;
}

std::vector<float> RenderDepth(const SlamScene& scene, const VRIX::CameraCalibration& camera, const SlamPose& pose)
{
    const int32_t width = static_cast<int32_t>(camera.width), height = static_cast<int32_t>(camera.height);
    // Zero marks pixels that see no surface; NoisyDepth and DepthToMillimetres carry that meaning
    // on.
    std::vector<float> depth(static_cast<size_t>(width) * height, 0.0f);
    const FrameCasts casts(scene, pose, camera, RayKind::kDistortedPixel);
    ForRows(height, [&](int32_t y) {
        // The buffer belongs to the call, so rows running at the same time do not share it.
        std::vector<OriginCaster::RayHit> hits;
        casts.row(y, hits);
        for (int32_t x = 0; x < width; ++x)
        {
            // The ray's camera z is 1, so its distance parameter is the depth.
            const double t = hits[static_cast<size_t>(x)].t;
            depth[static_cast<size_t>(y) * width + x] = t > 0 ? static_cast<float>(t) : 0.0f;
        }
    });
    return depth;
}

std::vector<float> TrueOrientedPoints(const SlamScene& scene, const VRIX::CameraCalibration& camera,
                                      const SlamPose& pose, int32_t step)
{
    // Six floats a point: its position and then its unit normal, both in camera coordinates.
    // Pixels that see no surface add nothing, so the number of points is not known from the
    // image's size.
    std::vector<float> points;
    const int32_t width = static_cast<int32_t>(camera.width), height = static_cast<int32_t>(camera.height);
    const SlamVec3 eye = pose.centre();
    const float* r = pose.m;
    // The grid starts half a step in: a step of 4 reads pixels 2, 6, 10 and so on. The step has to
    // be at least 1 for the loops to advance.
    for (int32_t y = step / 2; y < height; y += step)
        for (int32_t x = step / 2; x < width; x += step)
        {
            // The pixel's centre where RenderDepth casts its ray.
            const VRIX::Vec2 n = camera.undistort({(x - camera.principalX) / camera.focalX,
                                                   (y - camera.principalY) / camera.focalY});
            // The camera ray (z = 1) in the world: R^T d.
            const SlamVec3 ray{r[0] * n.x + r[3] * n.y + r[6], r[1] * n.x + r[4] * n.y + r[7],
                               r[2] * n.x + r[5] * n.y + r[8]};
            int32_t surface = -1;
            const double t = scene.cast(eye, ray, &surface);
            if (t <= 0 || surface < 0)
                continue;
            const SlamVec3 w = scene.surfaces()[static_cast<size_t>(surface)].normal;
            double c[3] = {r[0] * w.x + r[1] * w.y + r[2] * w.z, r[3] * w.x + r[4] * w.y + r[5] * w.z,
                           r[6] * w.x + r[7] * w.y + r[8] * w.z};
            // The ray has z = 1, so scaling it by t gives the point itself, with t as its depth.
            const double p[3] = {t * n.x, t * n.y, t};
            // A positive product means the normal points the same way as the ray, away from the
            // camera. It is flipped, since a surface's own normal may face either side.
            if (c[0] * p[0] + c[1] * p[1] + c[2] * p[2] > 0)
                for (double& v : c)
                    v = -v;
            for (double v : p)
                points.push_back(static_cast<float>(v));
            for (double v : c)
                points.push_back(static_cast<float>(v));
        }
    return points;
}

namespace
{
// SurfaceColour's tint and brightness of a surface's shade.
void TintColour(int32_t surface, double shade, float rgb[3])
{
    static const float kTints[6][3] = {{1.0f, 0.62f, 0.38f}, {0.45f, 0.92f, 0.55f}, {0.5f, 0.7f, 1.0f},
                                       {1.0f, 0.95f, 0.45f}, {0.85f, 0.5f, 0.95f}, {0.55f, 1.0f, 0.95f}};
    const float grey = static_cast<float>(shade / 255.0);
    // Six tints are used in turn, so surfaces 0 and 6 look alike in hue.
    const float* tint = kTints[static_cast<size_t>(surface) % 6];
    for (int c = 0; c < 3; ++c)
        rgb[c] = std::clamp(grey * tint[c], 0.0f, 1.0f);
}
}

void SurfaceColour(const SlamScene& scene, int32_t surface, double a, double b, float rgb[3])
{
    // Colours a single hit the way RenderColour565 does a whole frame, so a test can compute the
    // colour it ought to find at a point.
    TintColour(surface, scene.shade(surface, a, b), rgb);
}

std::vector<uint16_t> RenderColour565(const SlamScene& scene, const VRIX::CameraCalibration& camera,
                                      const SlamPose& pose)
{
    const int32_t width = static_cast<int32_t>(camera.width), height = static_cast<int32_t>(camera.height);
    std::vector<uint16_t> image(static_cast<size_t>(width) * height, 0);
    const FrameCasts casts(scene, pose, camera, RayKind::kDistortedCentre);
    const SlamSurface* surfaces = scene.surfaces().data();
    ForRows(height, [&](int32_t y) {
        std::vector<OriginCaster::RayHit> hits;
        casts.row(y, hits);
        for (int32_t x = 0; x < width; ++x)
        {
            const OriginCaster::RayHit& hit = hits[static_cast<size_t>(x)];
            // Left at 0, which is black, where the ray meets nothing.
            if (hit.t <= 0)
                continue;
            float rgb[3];
            TintColour(hit.surface, ShadeSurface(surfaces[hit.surface], hit.a, hit.b), rgb);
            // The factors lie just under 32 and 64 so that a channel of 1.0 gives 31 or 63. A full
            // 32 would spill into the neighbouring channel's bits. Red takes the top five bits,
            // green six and blue five.
            image[static_cast<size_t>(y) * width + x] = static_cast<uint16_t>(
                static_cast<int32_t>(rgb[0] * 31.999f) << 11 | static_cast<int32_t>(rgb[1] * 63.999f) << 5 |
                static_cast<int32_t>(rgb[2] * 31.999f));
        }
    });
    return image;
}

namespace
{
// A table-top room's surface's colour family, by its name.
const float* TableTopHue(const std::string& name)
{
    static const float kOrange[3] = {1.0f, 0.55f, 0.2f}, kBlue[3] = {0.25f, 0.4f, 1.0f},
                       kGreen[3] = {0.2f, 0.9f, 0.25f}, kMagenta[3] = {0.9f, 0.2f, 0.85f},
                       kYellow[3] = {0.95f, 0.95f, 0.3f}, kBlack[3] = {0, 0, 0};
    // The dot is part of the prefix, so "box1." would not also match a "box10.top". Names known to
    // none of the cases come out black. The returned arrays are static, so pointers to them stay
    // valid.
    return name == "floor"                ? kOrange
           : name == "room.floor"         ? kBlue
           : name.rfind("box0.", 0) == 0 ? kGreen
           : name.rfind("box1.", 0) == 0 ? kMagenta
           : name.rfind("box2.", 0) == 0 ? kYellow
                                          : kBlack;
}

void HueColour(const float* hue, double shade, float rgb[3])
{
    // Brightness runs from 0.45 for a black texel to 1.0 for a white one, so the texture stays
    // visible and the darkest texel still shows its hue.
    const float brightness = static_cast<float>(0.45 + 0.55 * shade / 255.0);
    for (int c = 0; c < 3; ++c)
        rgb[c] = std::clamp(hue[c] * brightness, 0.0f, 1.0f);
}

// Every surface's hue, looked up once a frame rather than by name a ray.
std::vector<const float*> TableTopHues(const SlamScene& room)
{
    // Indexed like the scene's surfaces, so the surface number in a hit picks its hue directly.
    std::vector<const float*> hues;
    for (const SlamSurface& s : room.surfaces())
        hues.push_back(TableTopHue(s.name));
    return hues;
}
}

void TableTopColour(const SlamScene& room, int32_t surface, double a, double b, float rgb[3])
{
    HueColour(TableTopHue(room.surfaces()[static_cast<size_t>(surface)].name), room.shade(surface, a, b), rgb);
}

std::vector<uint8_t> RenderTableTopRGB8888(const SlamTableTop& room, const VRIX::CameraCalibration& camera,
                                           const SlamPose& pose)
{
    const int32_t width = static_cast<int32_t>(camera.width), height = static_cast<int32_t>(camera.height);
    std::vector<uint8_t> image(static_cast<size_t>(width) * height * 4, 0);
    // These rays ignore the camera's distortion, so the picture is that of an ideal pinhole with
    // the same focal lengths.
    const FrameCasts casts(room.scene, pose, camera, RayKind::kPinholeQuarters);
    const std::vector<const float*> hues = TableTopHues(room.scene);
    const SlamSurface* surfaces = room.scene.surfaces().data();
    ForRows(height, [&](int32_t y) {
        std::vector<OriginCaster::RayHit> hits;
        casts.row(y, hits);
        for (int32_t x = 0; x < width; ++x)
        {
            float sum[3] = {0, 0, 0};
            for (size_t k = 0; k < 4; ++k)
            {
                // The four samples of a pixel lie next to each other in the row's hits.
                const OriginCaster::RayHit& hit = hits[static_cast<size_t>(x) * 4 + k];
                if (hit.t <= 0)
                    continue;
                float rgb[3];
                HueColour(hues[static_cast<size_t>(hit.surface)], ShadeSurface(surfaces[hit.surface], hit.a, hit.b),
                          rgb);
                for (int c = 0; c < 3; ++c)
                    sum[c] += rgb[c];
            }
            uint8_t* out = &image[(static_cast<size_t>(y) * width + x) * 4];
            // The mean of the four samples scaled to 0 to 255. Samples that hit nothing were not
            // added but still count in the mean, so a surface's edge against emptiness darkens.
            for (int c = 0; c < 3; ++c)
                out[c] = static_cast<uint8_t>(std::lround(std::clamp(sum[c] * 0.25f * 255.0f, 0.0f, 255.0f)));
            out[3] = 255;
        }
    });
    return image;
}

namespace
{
// The (U, V) pair of a mean colour (0..255 a channel): BT.601, offset 128.
void ChromaPair(const double m[3], uint8_t* pair)
{
    auto byte = [](double v) { return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L)); };
    // Each row's weights add up to zero, so a grey of any brightness gives 128 and 128. Pure red
    // would give 255.5 for the second byte, which rounds to 256 and is why the clamp is needed.
    pair[0] = byte(-0.168736 * m[0] - 0.331264 * m[1] + 0.5 * m[2] + 128.0);
    pair[1] = byte(0.5 * m[0] - 0.418688 * m[1] - 0.081312 * m[2] + 128.0);
}
}

std::vector<uint8_t> RGB8888ToNV12(const std::vector<uint8_t>& rgb, int32_t width, int32_t height)
{
    // One byte of brightness a pixel followed by half as many bytes of chroma. Starting at 128
    // leaves neutral chroma wherever no full block is written.
    std::vector<uint8_t> out(static_cast<size_t>(width) * height * 3 / 2, 128);
    // The input has four bytes a pixel, of which the fourth is not read.
    auto at = [&](int32_t x, int32_t y, int c) { return static_cast<double>(rgb[(static_cast<size_t>(y) * width + x) * 4 + c]); };
    auto byte = [](double v) { return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L)); };
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
            out[static_cast<size_t>(y) * width + x] = byte(0.299 * at(x, y, 0) + 0.587 * at(x, y, 1) + 0.114 * at(x, y, 2));
    uint8_t* pairs = out.data() + static_cast<size_t>(width) * height;
    for (int32_t y = 0; y + 1 < height; y += 2)
        for (int32_t x = 0; x + 1 < width; x += 2)
        {
            double m[3];
            for (int c = 0; c < 3; ++c)
                m[c] = (at(x, y, c) + at(x + 1, y, c) + at(x, y + 1, c) + at(x + 1, y + 1, c)) / 4.0;
            // A block two pixels wide takes two bytes, so x serves as the byte offset as it
            // stands: the block at (6, 4) writes bytes 6 and 7 of chroma row 2.
            ChromaPair(m, pairs + static_cast<size_t>(y / 2) * width + x);
        }
    return out;
}

std::vector<uint8_t> RenderTableTopNV12(const SlamTableTop& room, const VRIX::CameraCalibration& camera,
                                        const SlamPose& pose)
{
    // The brightness comes from the plain grey render and not from the coloured surfaces, so the
    // luma plane equals what RenderGrey gives for this pose.
    const VRIX::ImageBuffer grey = RenderGrey(room.scene, camera, pose);
    const int32_t width = grey.width(), height = grey.height();
    std::vector<uint8_t> out(static_cast<size_t>(width) * height * 3 / 2, 128);
    for (int32_t y = 0; y < height; ++y)
        std::copy(grey.row(y), grey.row(y) + width, out.begin() + static_cast<ptrdiff_t>(y) * width);
    // Each 2 x 2 block's chroma: the mean colour of its four pixel centres'
    // surfaces, as RGB8888ToNV12 takes it.
    const FrameCasts casts(room.scene, pose, camera, RayKind::kPinholePixel);
    const std::vector<const float*> hues = TableTopHues(room.scene);
    const SlamSurface* surfaces = room.scene.surfaces().data();
    uint8_t* pairs = out.data() + static_cast<size_t>(width) * height;
    // Counts chroma rows, each covering two pixel rows; the threads therefore write to separate
    // parts of the chroma plane.
    ForRows(height / 2, [&](int32_t row) {
        std::vector<OriginCaster::RayHit> hits[2];
        casts.row(2 * row, hits[0]);
        casts.row(2 * row + 1, hits[1]);
        for (int32_t x = 0; x + 1 < width; x += 2)
        {
            double m[3] = {0, 0, 0};
            for (int32_t k = 0; k < 4; ++k)
            {
                // k walks the block row by row: 0 and 1 are the upper pixels, 2 and 3 the lower.
                const OriginCaster::RayHit& hit = hits[k / 2][static_cast<size_t>(x + k % 2)];
                float rgb[3] = {0, 0, 0};
                if (hit.t > 0)
                    HueColour(hues[static_cast<size_t>(hit.surface)],
                              ShadeSurface(surfaces[hit.surface], hit.a, hit.b), rgb);
                // A missed ray adds black, so a block that sees no surface comes out as the
                // neutral pair 128, 128.
                for (int c = 0; c < 3; ++c)
                    m[c] += 255.0 * rgb[c] / 4.0;
            }
            ChromaPair(m, pairs + static_cast<size_t>(row) * width + x);
        }
    });
    return out;
}

VRIX::ImageBuffer LumaOfNV12(const std::vector<uint8_t>& nv12, int32_t width, int32_t height)
{
    VRIX::ImageBuffer image;
    image.resize(VRIX::KitSize{width, height}, 16);
    // Takes just the first width x height bytes; the chroma behind them is left alone.
    for (int32_t y = 0; y < height; ++y)
        std::copy(nv12.begin() + static_cast<ptrdiff_t>(y) * width, nv12.begin() + static_cast<ptrdiff_t>(y + 1) * width,
                  image.row(y));
    return image;
}

TableTopTruth TableTopTruthAt(const SlamTableTop& table, double x, double y)
{
    // The same 1.5 on all sides as the table plane made in TableTopWithBoxes; the two must be
    // changed together.
    if (x < -1.5 || x > 1.5 || y < -1.5 || y > 1.5)
        return TableTopTruth::kOffTable;
    // The outline of a box counts as under it here, whereas the point sampling of the true map
    // leaves the outline free.
    for (const SlamBox& box : table.boxes)
        if (x >= box.minimum.x && x <= box.maximum.x && y >= box.minimum.y && y <= box.maximum.y)
            return TableTopTruth::kUnderBox;
    return TableTopTruth::kFreeTable;
}

// Asks whether nothing stands between the camera and a point on a surface. It does not ask whether
// the point falls inside the image, or in front of the lens.
bool SeesPoint(const SlamScene& scene, const SlamPose& pose, SlamVec3 point)
{
    const SlamVec3 eye = pose.centre();
    const SlamVec3 d = Sub(point, eye);
    const double distance = Length(d);
    // The direction is scaled to unit length, so the result is a distance and can be compared with
    // the point's own.
    const double t = scene.cast(eye, Scale(d, 1.0 / distance));
    // A smaller t means something stands in front, and a larger one that the point floats before a
    // surface; neither counts as seen. The tolerance grows with distances beyond 1 unit.
    return t > 0 && std::fabs(t - distance) < 1e-6 * std::max(1.0, distance);
}

std::vector<float> NoisyDepth(const std::vector<float>& depth, double fraction, uint32_t seed)
{
    std::mt19937 random(seed);
    std::normal_distribution<double> normal;
    std::vector<float> out(depth.size());
    // The deviation grows with depth: a fraction of 0.01 gives 2 cm at 2 m. Empty pixels stay 0
    // and draw no random number.
    for (size_t i = 0; i < depth.size(); ++i)
        out[i] = depth[i] > 0 ? static_cast<float>(depth[i] * (1 + fraction * normal(random))) : 0.0f;
    return out;
}

std::vector<uint16_t> DepthToMillimetres(const std::vector<float>& depth)
{
    std::vector<uint16_t> out(depth.size());
    for (size_t i = 0; i < depth.size(); ++i)
    {
        const double mm = std::lround(depth[i] * 1000.0);
        // Depths past 65.535 m do not fit 16 bits and become 0, the mark for no reading, instead
        // of wrapping round to a false short distance.
        out[i] = mm > 0 && mm <= 65535 ? static_cast<uint16_t>(mm) : 0;
    }
    return out;
}

VRIX::ImagePyramid RenderPyramid(const SlamScene& scene, const VRIX::CameraCalibration& camera, const SlamPose& pose,
                                 const RenderOptions& options)
{
    return PyramidOf(RenderGrey(scene, camera, pose, options));
}

VRIX::ImagePyramid PyramidOf(const VRIX::ImageBuffer& image, int32_t levels)
{
    VRIX::ImagePyramid pyramid(levels);
    pyramid.build(image, true, 16);
    return pyramid;
}

// Divides the image into cells and takes the strongest corner of each, so seeds spread over the
// picture instead of crowding on one rich patch. Strength is the smaller eigenvalue of the
// gradient tensor over a 7 x 7 window: it is large only if the grey changes in two directions.
std::vector<VRIX::Vec2> CornerSeeds(const VRIX::ImageBuffer& image, int32_t cellSize, double minimum, int32_t margin)
{
    std::vector<VRIX::Vec2> seeds;
    const int32_t width = image.width(), height = image.height();
    // Smaller images have no pixel with neighbours on all sides, so they have no gradients at all.
    if (width < 3 || height < 3)
        return seeds;
    // The tensor's sums over each 7 x 7 window from summed-area tables of
    // the central differences' products, in whole numbers: each product is
    // a quarter of an integer, so the sums are exactly those of adding the
    // window's 49 products one by one.
    const size_t stride = static_cast<size_t>(width) + 1;
    // One extra row and column of zeros at the top and left, so a window touching the border needs
    // no special case.
    std::vector<int64_t> sxx(stride * (height + 1), 0), sxy(sxx.size(), 0), syy(sxx.size(), 0);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
        {
            // Border pixels lack a neighbour and count as having no gradient.
            int64_t gx = 0, gy = 0;
            if (x > 0 && x + 1 < width && y > 0 && y + 1 < height)
            {
                // The difference is not halved, which keeps it whole. Products come out four times
                // too large, and the 0.25 in window makes up for it.
                gx = int64_t(image.row(y)[x + 1]) - image.row(y)[x - 1];
                gy = int64_t(image.row(y + 1)[x]) - image.row(y - 1)[x];
            }
            const size_t at = (y + 1) * stride + (x + 1), up = y * stride + (x + 1);
            // The usual running sum: left plus above minus the part counted twice. Each entry then
            // holds the total of the rectangle up to its pixel.
            sxx[at] = gx * gx + sxx[at - 1] + sxx[up] - sxx[up - 1];
            sxy[at] = gx * gy + sxy[at - 1] + sxy[up] - sxy[up - 1];
            syy[at] = gy * gy + syy[at - 1] + syy[up] - syy[up - 1];
        }
    const auto window = [&](const std::vector<int64_t>& table, int32_t x, int32_t y) {
        // The window reaches 3 pixels back and, with its exclusive end, 4 ahead. The margin must
        // therefore be at least 3, or the indices leave the table.
        const size_t x0 = x - 3, x1 = x + 4, y0 = y - 3, y1 = y + 4;
        return static_cast<double>(table[y1 * stride + x1] - table[y0 * stride + x1] - table[y1 * stride + x0] +
                                   table[y0 * stride + x0]) *
               0.25;
    };
    // Only whole cells are searched; a strip narrower than cellSize at the right or bottom gives
    // no seed.
    for (int32_t cy = margin; cy + cellSize <= height - margin; cy += cellSize)
        for (int32_t cx = margin; cx + cellSize <= width - margin; cx += cellSize)
        {
            // Starting from the minimum makes it the threshold too: a cell in which nothing
            // exceeds it yields no seed.
            double best = minimum;
            VRIX::Vec2 chosen{-1, -1};
            for (int32_t y = cy; y < cy + cellSize; ++y)
                for (int32_t x = cx; x < cx + cellSize; ++x)
                {
                    const double xx = window(sxx, x, y), xy = window(sxy, x, y), yy = window(syy, x, y);
                    const double trace = (xx + yy) / 49.0, det = (xx * yy - xy * xy) / (49.0 * 49.0);
                    // Half the trace minus the root is the smaller eigenvalue: a trace of 10 and a
                    // determinant of 16 give 5 - 3 = 2. The max guards the root against a slightly
                    // negative value from rounding when both eigenvalues are equal.
                    const double smaller = trace * 0.5 - std::sqrt(std::max(0.0, trace * trace * 0.25 - det));
                    // A tie keeps the pixel met first, row by row, so the choice is repeatable.
                    if (smaller > best)
                    {
                        best = smaller;
                        chosen = {static_cast<float>(x), static_cast<float>(y)};
                    }
                }
            if (chosen.x >= 0)
                seeds.push_back(chosen);
        }
    return seeds;
}

// ---- paths

namespace
{
// The middle of the table in the room scenes, which most of the paths below look at or circle.
const SlamVec3 kTableCentre{0.0, 0.5, 2.3};

// A path's camera at a time: where it is and where it looks.
struct PathCamera
{
    SlamVec3 centre, target;
    Eigen::Matrix3d rotation() const { return LookAtRotation(centre, target); }  // world to camera
};

// Gives the camera for any time, with no state and no randomness, so callers may ask for times
// between frames or slightly outside the path to take differences. The number of frames and the
// rate matter for the two loops alone.
PathCamera CameraOnPath(SlamPathKind kind, double t, int32_t frames, double rate)
{
    const double duration = frames / rate;
    switch (kind)
    {
    case SlamPathKind::kFastShake:
    {
        // Three unrelated frequencies, so the shake does not settle into one repeating line. The
        // centre moves by 2 cm at most while the target swings far more, so most of the image
        // motion is rotation.
        const SlamVec3 c{0.02 * std::sin(2 * M_PI * 3.0 * t), 0.015 * std::sin(2 * M_PI * 3.7 * t + 1.0),
                         0.01 * std::sin(2 * M_PI * 2.3 * t)};
        const SlamVec3 target{0.15 * std::sin(2 * M_PI * 4.0 * t), 0.12 * std::cos(2 * M_PI * 3.1 * t) + 0.5, 2.3};
        return {c, target};
    }
    case SlamPathKind::kPureRotation:
    {
        // The centre stays put while the view turns at 0.25 rad/s, so there is no parallax from
        // which depth could be found.
        const double yaw = 0.25 * t, pitch = 0.05 * std::sin(2 * M_PI * 0.5 * t);
        const SlamVec3 d{std::sin(yaw) * std::cos(pitch), std::sin(pitch) + 0.2, std::cos(yaw) * std::cos(pitch)};
        return {{0, 0, 0}, d};
    }
    case SlamPathKind::kLoop:
    {
        // The last frame is at (frames - 1) / rate, which is exactly this divisor, so the path
        // closes on it: 300 frames at 30 a second come full circle at frame 299. The path needs
        // more than one frame.
        const double a = 2 * M_PI * t / (duration - 1.0 / rate);
        // An ellipse through the origin, 0.6 wide and 0.3 high, seen always towards the table.
        const SlamVec3 c{0.3 * std::sin(a), 0.15 * (1 - std::cos(a)), 0.0};
        return {c, kTableCentre};
    }
    case SlamPathKind::kWideLoop:
    {
        // The loop's widest baseline (0.35 m) gives at most 13% of the
        // scene more than the two-view start's 8 degrees of parallax; twice
        // the size gives most of it that.
        const double a = 2 * M_PI * t / (duration - 1.0 / rate);
        const SlamVec3 c{0.6 * std::sin(a), 0.3 * (1 - std::cos(a)), 0.0};
        return {c, kTableCentre};
    }
    case SlamPathKind::kTableTop:
    {
        // Slides along x at 0.15 a second, 0.9 above the table. The target lies a little aside,
        // which tilts the view about 16 degrees off the vertical and keeps LookAtRotation on its
        // usual down direction.
        const SlamVec3 c{-0.2 + 0.15 * t, -0.4, 2.1};
        return {c, {c.x + 0.05, 0.5, 2.35}};
    }
    case SlamPathKind::kTableArc:
    {
        // 0.7 from the table's centre and 0.7 above its top at 0.5 rad/s
        // (0.35 m/s): a point's rays turn 20 degrees in about a second.
        const double a = 0.5 * t;
        // The height stays fixed while the camera circles at radius 0.7, starting on the near side
        // of the table at z = 1.6.
        const SlamVec3 c{0.7 * std::sin(a), kTableCentre.y - 0.7, kTableCentre.z - 0.7 * std::cos(a)};
        return {c, {kTableCentre.x + 0.01 * std::sin(2 * M_PI * 0.9 * t), kTableCentre.y, kTableCentre.z}};
    }
    case SlamPathKind::kOrbitSwing:
    {
        // The slow orbit's arc (0.3 rad/s at its fastest) out to 0.9 rad and
        // back every 19 s: the slow orbit itself leaves the room through
        // its back wall after about 7 s.
        const SlamVec3 arm = Sub(SlamVec3{0, 0, 0}, kTableCentre);
        // The angle's fastest change is 0.9 / 3 = 0.3 rad/s, in the middle of the swing, and one
        // full swing takes 6 pi, about 18.8 s.
        const double a = 0.9 * std::sin(t / 3.0);
        // The arm from the table to the start is turned about the vertical axis; at a = 0 the
        // camera is at the origin, up to the tremor.
        const SlamVec3 c{kTableCentre.x + arm.x * std::cos(a) + arm.z * std::sin(a),
                         kTableCentre.y + arm.y + 0.003 * std::sin(2 * M_PI * 1.3 * t),
                         kTableCentre.z - arm.x * std::sin(a) + arm.z * std::cos(a)};
        return {c, {kTableCentre.x + 0.01 * std::sin(2 * M_PI * 0.9 * t), kTableCentre.y, kTableCentre.z}};
    }
    // The covered path moves exactly like the slow orbit; what sets it apart are the frames
    // MakeSlamPath marks as covered.
    case SlamPathKind::kSlowOrbit:
    case SlamPathKind::kCovered:
    default:
    {
        // An arc about the table at 0.3 rad/s (0.72 m/s) with a small hand
        // tremor.
        const SlamVec3 start{0, 0, 0};
        const SlamVec3 arm = Sub(start, kTableCentre);
        const double a = 0.3 * t;
        const SlamVec3 c{kTableCentre.x + arm.x * std::cos(a) + arm.z * std::sin(a),
                         kTableCentre.y + arm.y + 0.003 * std::sin(2 * M_PI * 1.3 * t),
                         kTableCentre.z - arm.x * std::sin(a) + arm.z * std::cos(a)};
        // The point looked at trembles sideways by 1 cm at 0.9 Hz, a frequency apart from the 1.3
        // Hz of the height.
        const SlamVec3 target{kTableCentre.x + 0.01 * std::sin(2 * M_PI * 0.9 * t), kTableCentre.y, kTableCentre.z};
        return {c, target};
    }
    }
}

SlamPose PathPose(SlamPathKind kind, double t, int32_t frames, double rate)
{
    const PathCamera camera = CameraOnPath(kind, t, frames, rate);
    return SlamPose::lookAt(camera.centre, camera.target);
}
}

SlamPath MakeSlamPath(SlamPathKind kind, int32_t frames, uint32_t seed, double pace)
{
    // Indexed by the kind's numeric value, so the names must stand in the order of SlamPathKind.
    static const char* const kNames[] = {"slow-orbit", "fast-shake", "pure-rotation", "loop",       "table-top",
                                         "covered",    "wide-loop",  "table-arc",     "orbit-swing"};
    SlamPath path;
    path.name = kNames[static_cast<int>(kind)];
    for (int32_t i = 0; i < frames; ++i)
    {
        // The pace stretches the time asked of the path and not the frames' spacing: at a pace of
        // 2 the camera moves twice as fast past a film that still runs at the same rate.
        path.poses.push_back(PathPose(kind, pace * i / path.frameRate, frames, path.frameRate));
        // Ten frames, 10 to 19, are covered, leaving some clear frames ahead of them to start
        // from.
        path.covered.push_back(kind == SlamPathKind::kCovered && i >= 10 && i < 20);
    }
    std::mt19937 random(seed);
    std::normal_distribution<double> gyroNoise(0.0, 0.003), accelNoise(0.0, 0.03);
    // The biases are fixed for the whole path; MakeSlamInertialRun is the one that lets them
    // drift.
    const SlamVec3 gyroBias{0.002, -0.001, 0.0015}, accelBias{0.02, -0.03, 0.01};
    const double h = 1e-3;
    const double duration = (frames - 1) / path.frameRate;
    // The small allowance keeps the last sample although the time is a sum of many rounded steps.
    for (double t = 0; t <= duration + 1e-9; t += 1.0 / path.imuRate)
    {
        // The pace sits inside the time here too, so the faster motion shows in the rates and
        // accelerations as it does in the frames.
        const SlamPose p0 = PathPose(kind, pace * t, frames, path.frameRate);
        const SlamPose p1 = PathPose(kind, pace * (t + h), frames, path.frameRate);
        const SlamPose pm = PathPose(kind, pace * (t - h), frames, path.frameRate);
        // Body rates: exp([w] h) = R_cw(t) R_cw(t + h)^T.
        const Eigen::Matrix3d d = RotationOf(p0) * RotationOf(p1).transpose();
        const Eigen::AngleAxisd axis(d);
        // The turn over one step as an axis times an angle, divided by the step, gives the angular
        // rate in the camera's own axes.
        const Eigen::Vector3d w = axis.axis() * axis.angle() / h;
        const Eigen::Vector3d acceleration =
            (Vec(p1.centre()) - 2.0 * Vec(p0.centre()) + Vec(pm.centre())) / (h * h);
        // An accelerometer feels the acceleration minus gravity, turned into its own axes. A
        // camera at rest thus reads the opposite of gravity and not zero.
        const Eigen::Vector3d force = RotationOf(p0) * (acceleration - Vec(path.gravity));
        path.gyroscope.push_back({t, {w(0) + gyroBias.x + gyroNoise(random), w(1) + gyroBias.y + gyroNoise(random),
                                      w(2) + gyroBias.z + gyroNoise(random)}});
        path.accelerometer.push_back({t, {force(0) + accelBias.x + accelNoise(random),
                                          force(1) + accelBias.y + accelNoise(random),
                                          force(2) + accelBias.z + accelNoise(random)}});
    }
    return path;
}

// ---- inertial runs

namespace
{
constexpr int64_t kImuStep = 5000000;  // ns: 200 Hz

Eigen::Matrix3d Rodrigues(const Eigen::Vector3d& w)
{
    const double angle = w.norm();
    // A zero vector has no axis, and dividing by its length would give NaNs, so it maps to no
    // rotation.
    return angle > 0.0 ? Eigen::AngleAxisd(angle, w / angle).toRotationMatrix() : Eigen::Matrix3d::Identity();
}

// The path's time at a run's time: still, then easing in (the speed a
// quintic smoothstep over the half second after the still start).
double PathTime(double t, double still)
{
    // The path stays at its start, which gives a stretch of readings from a body at rest.
    if (t <= still)
        return 0.0;
    const double u = (t - still) / 0.5;
    // After the half second of easing the path's clock runs at full speed, a quarter second
    // behind. With still = 1, t = 2 gives 0.25 + 0.5 = 0.75.
    if (u >= 1.0)
        return 0.25 + (t - still - 0.5);
    // The integral of the easing speed. At u = 1 it is 0.5 * (2.5 - 3 + 1) = 0.25, which meets the
    // straight part above without a jump.
    return 0.5 * (u * u * u * u * (2.5 + u * (-3.0 + u)));
}

struct BodyMotion
{
    Eigen::Matrix3d rotation;  // body into world
    Eigen::Vector3d position;
};

BodyMotion BodyAt(const SlamInertialRun& run, double t)
{
    const int32_t frames = 1 << 20;  // only the loop's period reads it
    const PathCamera camera = CameraOnPath(run.kind, PathTime(t, run.stillSeconds), frames, 30.0);
    // Stays in double and does not pass through a SlamPose. MotionAt divides by a step of 1e-4
    // squared, so a float's rounding of about 1e-7 would turn up as an acceleration of about 10.
    const Eigen::Matrix3d Rcw = camera.rotation();
    const Eigen::Matrix3d Rbc = Rodrigues(Eigen::Vector3d(run.ombc[0], run.ombc[1], run.ombc[2]));
    BodyMotion body;
    // Body to camera to world. The transposes undo the world-to-camera rotation and the
    // camera-to-body one.
    body.rotation = Rcw.transpose() * Rbc.transpose();
    // tbc is where the camera sits in body coordinates; turned into the world and taken off the
    // camera's centre it leaves the body's position.
    body.position = Vec(camera.centre) - body.rotation * Eigen::Vector3d(run.tbc[0], run.tbc[1], run.tbc[2]);
    return body;
}

// Velocity, body rate and specific force by central differences of the
// double-precision motion.
void MotionAt(const SlamInertialRun& run, double t, BodyMotion& body, Eigen::Vector3d& velocity,
              Eigen::Vector3d& rate, Eigen::Vector3d& force)
{
    body = BodyAt(run, t);
    // Positions are differenced over the wider step and rotations over the narrower one. Shrinking
    // the first would let rounding swamp the second difference, which divides by its square.
    const double h = 1e-4, k = 1e-5;
    const BodyMotion before = BodyAt(run, t - h), after = BodyAt(run, t + h);
    velocity = (after.position - before.position) / (2 * h);
    const Eigen::Vector3d acceleration = (after.position - 2.0 * body.position + before.position) / (h * h);
    force = body.rotation.transpose() * (acceleration - Vec(run.gravity));
    // The turn from just before t to just after it, expressed in the body's axes as a gyroscope on
    // it would feel it.
    const Eigen::AngleAxisd turn(BodyAt(run, t - k).rotation.transpose() * BodyAt(run, t + k).rotation);
    rate = turn.axis() * turn.angle() / (2 * k);
}

// Writes the motion and leaves the biases as they are; SlamBodyStateAt relies on that.
void Store(const BodyMotion& body, const Eigen::Vector3d& velocity, SlamBodyState& state)
{
    for (int i = 0; i < 3; ++i)
    {
        for (int j = 0; j < 3; ++j)
            state.rotation[3 * i + j] = body.rotation(i, j);
        state.position[i] = body.position(i);
        state.velocity[i] = velocity(i);
    }
}
}

SlamInertialRun MakeSlamInertialRun(SlamPathKind kind, double seconds, const SlamImuNoise& noise, uint32_t seed)
{
    SlamInertialRun run;
    run.kind = kind;
    std::mt19937 random(seed);
    std::normal_distribution<double> normal(0.0, 1.0);
    Eigen::Vector3d gyroscopeBias(0.004, -0.003, 0.002), accelerometerBias(0.05, -0.08, 0.03);
    const int64_t end = static_cast<int64_t>(seconds * 1e9);
    // The step is a whole number of nanoseconds, 33333333, so frame 30 comes 10 ns short of a full
    // second. Times are therefore to be read from frameTimes and not worked out from a frame
    // number.
    for (int64_t t = 0; t <= end; t += 1000000000 / 30)
        run.frameTimes.push_back(run.origin + t);
    // The clocks of camera and sensor differ by this offset. It goes into the samples' stamps
    // below and not into the motion, so sample and truth of one index describe the same instant.
    const int64_t shift = static_cast<int64_t>(std::llround(run.offset * 1e9));
    for (int64_t t = 0; t <= end; t += kImuStep)
    {
        const double dt = kImuStep * 1e-9;
        // The first sample has the starting biases; each later one adds a small random step to
        // them, so the drift builds up over the run.
        if (t > 0)
            for (int i = 0; i < 3; ++i)
            {
                gyroscopeBias(i) += noise.gyroscopeBiasWalk * dt * normal(random);
                accelerometerBias(i) += noise.accelerometerBiasWalk * dt * normal(random);
            }
        BodyMotion body;
        Eigen::Vector3d velocity, rate, force;
        MotionAt(run, t * 1e-9, body, velocity, rate, force);
        SlamBodyState state;
        Store(body, velocity, state);
        SlamImuSample sample;
        sample.time = run.origin + t + shift;
        for (int i = 0; i < 3; ++i)
        {
            // The truth records the biases of this very step, so an estimator's bias can be
            // compared sample by sample.
            state.gyroscopeBias[i] = gyroscopeBias(i);
            state.accelerometerBias[i] = accelerometerBias(i);
            sample.rate[i] = rate(i) + gyroscopeBias(i) + noise.gyroscope * normal(random);
            // The sign is turned and the value scaled, so a reader has to undo both to get back to
            // the specific force. The bias and the noise are added before that and are in the
            // force's own units.
            sample.acceleration[i] =
                -(force(i) + accelerometerBias(i) + noise.accelerometer * normal(random)) / kMotionStandInScale;
        }
        // truth and samples grow together: index i in both is the moment i times 5 ms after the
        // run's origin.
        run.truth.push_back(state);
        run.samples.push_back(sample);
    }
    return run;
}

SlamBodyState SlamBodyStateAt(const SlamInertialRun& run, int64_t cameraTime)
{
    BodyMotion body;
    Eigen::Vector3d velocity, rate, force;
    // Motion is worked out for the exact time asked, which may lie between samples.
    MotionAt(run, (cameraTime - run.origin) * 1e-9, body, velocity, rate, force);
    // The biases exist at the sample times only, so the step at or before the time is taken: 12 ms
    // gives step 2, at 10 ms. Times before the start or after the end use the first or last one.
    const int64_t k = std::clamp<int64_t>((cameraTime - run.origin) / kImuStep, 0,
                                          static_cast<int64_t>(run.truth.size()) - 1);
    SlamBodyState state = run.truth.empty() ? SlamBodyState{} : run.truth[static_cast<size_t>(k)];
    // Replaces the rotation, position and velocity copied from the step with those of the exact
    // time; the copied biases stay.
    Store(body, velocity, state);
    return state;
}

SlamPose SlamCameraPoseAt(const SlamInertialRun& run, int64_t cameraTime)
{
    // The same path, easing and frame count as in BodyAt, so camera and body describe one motion.
    const PathCamera camera =
        CameraOnPath(run.kind, PathTime((cameraTime - run.origin) * 1e-9, run.stillSeconds), 1 << 20, 30.0);
    const Eigen::Matrix3d r = camera.rotation();
    return PoseOf(r, -r * Vec(camera.centre));
}

// ---- measures

namespace
{
// The estimated and true camera centres of the valid frames, and their means.
struct CentrePairs
{
    // Entries with one index belong to one frame, a being the estimate and b the truth.
    std::vector<Eigen::Vector3d> a, b;
    Eigen::Vector3d ma = Eigen::Vector3d::Zero(), mb = Eigen::Vector3d::Zero();
};
CentrePairs PairCentres(const std::vector<SlamPose>& estimated, const std::vector<SlamPose>& truth,
                        const std::vector<bool>* valid)
{
    CentrePairs out;
    // Stops at the shorter list, and with a valid list also drops frames past its end, so lists of
    // unequal length are no error.
    for (size_t i = 0; i < std::min(estimated.size(), truth.size()); ++i)
        if (valid == nullptr || (i < valid->size() && (*valid)[i]))
        {
            out.a.push_back(Vec(estimated[i].centre()));
            out.b.push_back(Vec(truth[i].centre()));
            out.ma += out.a.back();
            out.mb += out.b.back();
        }
    // With no valid frame the means stay zero and there is no division by the count; callers check
    // the size themselves.
    if (!out.a.empty())
    {
        out.ma /= double(out.a.size());
        out.mb /= double(out.b.size());
    }
    return out;
}
// The error of the centres after b = scale r a + t, t through the means.
TrajectoryError AlignedError(const CentrePairs& pairs, const Eigen::Matrix3d& r, double scale)
{
    TrajectoryError error;
    // Puts the turned and scaled mean of the estimate onto the mean of the truth, which is the
    // best translation for a given rotation and scale.
    const Eigen::Vector3d t = pairs.mb - scale * r * pairs.ma;
    double sum = 0;
    for (size_t i = 0; i < pairs.a.size(); ++i)
    {
        const double e = (scale * r * pairs.a[i] + t - pairs.b[i]).norm();
        sum += e * e;
        error.maximum = std::max(error.maximum, e);
    }
    // There must be at least one pair; both callers return earlier when there are too few.
    error.rmse = std::sqrt(sum / double(pairs.a.size()));
    error.scale = scale;
    for (int i = 0; i < 3; ++i)
    {
        for (int j = 0; j < 3; ++j)
            error.rotation[3 * i + j] = r(i, j);
        error.translation[i] = t(i);
    }
    return error;
}
// The rotation nearest the matrix (its polar factor, a reflection turned
// into a rotation); the sign it took in s.
Eigen::Matrix3d NearestRotation(const Eigen::JacobiSVD<Eigen::Matrix3d>& svd, Eigen::Matrix3d& s)
{
    // The sign goes on the last direction, the one with the smallest singular value, where turning
    // a reflection into a rotation costs the least.
    s = Eigen::Matrix3d::Identity();
    if (svd.matrixU().determinant() * svd.matrixV().determinant() < 0)
        s(2, 2) = -1;
    return svd.matrixU() * s * svd.matrixV().transpose();
}
}

TrajectoryError OrientationAlignedError(const std::vector<SlamPose>& estimated, const std::vector<SlamPose>& truth,
                                        const std::vector<bool>* valid)
{
    // Takes the rotation from the frames' orientations and just the scale and shift from the
    // centres. It therefore also works on a straight path, where centres alone leave the turn
    // about the line open.
    const CentrePairs pairs = PairCentres(estimated, truth, valid);
    // Too few pairs return a default error record, which a caller should not read as a perfect
    // score.
    if (pairs.a.size() < 2)
        return {};
    Eigen::Matrix3d sum = Eigen::Matrix3d::Zero();
    for (size_t i = 0; i < std::min(estimated.size(), truth.size()); ++i)
        if (valid == nullptr || (i < valid->size() && (*valid)[i]))
            // x_camera = R_true x_world = R_est x_map: x_world = R_true^T R_est x_map.
            sum += RotationOf(truth[i]).transpose() * RotationOf(estimated[i]);
    Eigen::Matrix3d s;
    const Eigen::Matrix3d r =
        NearestRotation(Eigen::JacobiSVD<Eigen::Matrix3d>(sum, Eigen::ComputeFullU | Eigen::ComputeFullV), s);
    // The least-squares scale for a known rotation: how far the turned estimate moves along with
    // the truth, over its own spread. Estimates that do not move have no spread and keep a scale
    // of 1.
    double dot = 0, varianceA = 0;
    for (size_t i = 0; i < pairs.a.size(); ++i)
    {
        dot += (r * (pairs.a[i] - pairs.ma)).dot(pairs.b[i] - pairs.mb);
        varianceA += (pairs.a[i] - pairs.ma).squaredNorm();
    }
    return AlignedError(pairs, r, varianceA > 0 ? dot / varianceA : 1.0);
}

TrajectoryError AbsoluteTrajectoryError(const std::vector<SlamPose>& estimated, const std::vector<SlamPose>& truth,
                                        bool similarity, const std::vector<bool>* valid)
{
    const CentrePairs pairs = PairCentres(estimated, truth, valid);
    // Three centres are the fewest that can fix a rotation in space.
    if (pairs.a.size() < 3)
        return {};
    // Umeyama: the similarity b = s R a + t of least squares.
    Eigen::Matrix3d sigma = Eigen::Matrix3d::Zero();
    double varianceA = 0;
    for (size_t i = 0; i < pairs.a.size(); ++i)
    {
        // The covariance of truth and estimate about their means; its singular vectors hold the
        // rotation between the two.
        sigma += (pairs.b[i] - pairs.mb) * (pairs.a[i] - pairs.ma).transpose();
        varianceA += (pairs.a[i] - pairs.ma).squaredNorm();
    }
    sigma /= double(pairs.a.size());
    varianceA /= double(pairs.a.size());
    Eigen::JacobiSVD<Eigen::Matrix3d> svd(sigma, Eigen::ComputeFullU | Eigen::ComputeFullV);
    Eigen::Matrix3d s;
    const Eigen::Matrix3d r = NearestRotation(svd, s);
    // The singular values, with the sign NearestRotation took, over the estimate's variance. Both
    // were divided by the same count, so the ratio is free of it. Without similarity the scale
    // stays 1, and a wrong scale then shows up as error.
    const double scale =
        similarity && varianceA > 0 ? (svd.singularValues().asDiagonal() * s).trace() / varianceA : 1.0;
    return AlignedError(pairs, r, scale);
}

double RotationDegrees(const SlamPose& a, const SlamPose& b)
{
    // The rotation that leads from one orientation to the other; its angle does not depend on the
    // axis, nor on which pose is named first.
    const Eigen::AngleAxisd d(RotationOf(a) * RotationOf(b).transpose());
    return std::fabs(d.angle()) * 180.0 / M_PI;
}

double CentreDistance(const SlamPose& a, const SlamPose& b) { return Length(Sub(a.centre(), b.centre())); }

void RelativePoseError(const std::vector<SlamPose>& estimated, const std::vector<SlamPose>& truth, int32_t delta,
                       double& translationRmse, double& meanDegrees)
{
    double sum = 0, degrees = 0;
    int64_t count = 0;
    // The frames compared lie delta apart, which must not be negative. Overlapping pairs are used:
    // with delta 2 these are 0 and 2, 1 and 3, and so on.
    for (size_t i = 0; i + delta < std::min(estimated.size(), truth.size()); ++i)
    {
        // The motion from frame i to i + delta in each, compared.
        auto motion = [](const SlamPose& p, const SlamPose& q) {
            // The motion in the first camera's own axes. The choice of world frame cancels out, so
            // no alignment is needed beforehand, though a wrong scale of the estimate still
            // counts.
            const Eigen::Matrix3d r = RotationOf(q) * RotationOf(p).transpose();
            const Eigen::Vector3d t = Eigen::Vector3d(q.m[9], q.m[10], q.m[11]) - r * Eigen::Vector3d(p.m[9], p.m[10], p.m[11]);
            return std::pair(r, t);
        };
        const auto [re, te] = motion(estimated[i], estimated[i + delta]);
        const auto [rt, tt] = motion(truth[i], truth[i + delta]);
        sum += (te - tt).squaredNorm();
        degrees += std::fabs(Eigen::AngleAxisd(re * rt.transpose()).angle()) * 180.0 / M_PI;
        ++count;
    }
    // Lists too short for a single pair give zeros, so a caller has to make sure there were frames
    // to compare.
    translationRmse = count > 0 ? std::sqrt(sum / count) : 0.0;
    meanDegrees = count > 0 ? degrees / count : 0.0;
}

std::vector<double> MapPointErrors(const SlamScene& scene, const std::vector<SlamVec3>& points)
{
    std::vector<double> errors;
    for (const SlamVec3& p : points)
        errors.push_back(scene.distanceToSurfaces(p));
    return errors;
}

// As distanceToSurfaces, with a sign that tells on which side of the nearest surface the point
// lies: positive on the side of the eye, negative behind the surface.
double SignedDistanceToSurfaces(const SlamScene& scene, SlamVec3 point, SlamVec3 eye, double* fromBorder)
{
    double best = 1e30, sign = 1, border = 0;
    for (const SlamSurface& s : scene.surfaces())
    {
        const double uu = Dot(s.u, s.u), uv = Dot(s.u, s.v), vv = Dot(s.v, s.v);
        const SlamVec3 d = Sub(point, s.origin);
        const double du = Dot(d, s.u), dv = Dot(d, s.v), det = uu * vv - uv * uv;
        const double a = std::clamp((du * vv - dv * uv) / det, 0.0, 1.0);
        const double b = std::clamp((dv * uu - du * uv) / det, 0.0, 1.0);
        const double distance = Length(Sub(point, Add(s.origin, Add(Scale(s.u, a), Scale(s.v, b)))));
        // Among equally near surfaces the first one gives the sign and the border.
        if (distance >= best)
            continue;
        best = distance;
        // Left at its own length, as only the sign of the product below matters.
        const SlamVec3 normal = Cross(s.u, s.v);
        // Both offsets start at the same corner of the surface, so a negative product means that
        // point and eye are on opposite sides. A point in the plane itself counts as positive.
        sign = Dot(d, normal) * Dot(Sub(eye, s.origin), normal) < 0 ? -1 : 1;
        // a and b are fractions of the sides, so each is scaled by its side's length: a = 0.1 on a
        // side of 5 lies 0.5 from that edge. A point beyond the outline was clamped onto it and
        // gives 0.
        border = std::min(std::min(a, 1 - a) * std::sqrt(uu), std::min(b, 1 - b) * std::sqrt(vv));
    }
    if (fromBorder != nullptr)
        *fromBorder = border;
    return sign * best;
}

double RelocalisationSuccess(const std::vector<SlamPose>& estimated, const std::vector<bool>& found,
                             const std::vector<SlamPose>& truth, double maxDegrees, double maxDistance)
{
    int64_t good = 0, total = 0;
    for (size_t i = 0; i < std::min({estimated.size(), found.size(), truth.size()}); ++i)
    {
        // Frames that were not found count in the total, so they lower the rate: 8 good ones among
        // 10 frames give 0.8, whether the other two were wrong or missing.
        ++total;
        if (found[i] && RotationDegrees(estimated[i], truth[i]) <= maxDegrees &&
            CentreDistance(estimated[i], truth[i]) <= maxDistance)
            ++good;
    }
    return total > 0 ? static_cast<double>(good) / total : 0.0;
}

// ---- the image-sequence folder

namespace
{
bool WriteFile(const std::string& path, const void* data, size_t size)
{
    std::ofstream out(path, std::ios::binary);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    return static_cast<bool>(out);
}

// The twist (u, w) whose exponential is the pose.
void PoseTwist(const SlamPose& pose, double u[3], double w[3])
{
    // The rotation part is the axis times the angle. The translation part is not the pose's
    // translation, since the exponential bends it along with the turn; that effect is undone
    // below.
    const Eigen::AngleAxisd axis(RotationOf(pose));
    const Eigen::Vector3d omega = axis.axis() * axis.angle();
    const double theta = axis.angle();
    Eigen::Matrix3d wx;
    wx << 0, -omega(2), omega(1), omega(2), 0, -omega(0), -omega(1), omega(0), 0;
    Eigen::Matrix3d v = Eigen::Matrix3d::Identity();
    // V carries u into the translation. For a tiny angle its terms divide nearly zero by nearly
    // zero, so the identity is used, which is the limit.
    if (theta > 1e-9)
        v += (1 - std::cos(theta)) / (theta * theta) * wx + (theta - std::sin(theta)) / (theta * theta * theta) * wx * wx;
    const Eigen::Vector3d t = v.inverse() * Eigen::Vector3d(pose.m[9], pose.m[10], pose.m[11]);
    for (int i = 0; i < 3; ++i)
    {
        u[i] = t(i);
        w[i] = omega(i);
    }
}
}

bool WriteImageSequence(const std::string& folder, const SlamScene& scene, const VRIX::CameraCalibration& camera,
                        const SlamPath& path, int32_t frames, bool withDepth)
{
    const int32_t width = static_cast<int32_t>(camera.width), height = static_cast<int32_t>(camera.height);
    // Asking for more frames than the path has writes those there are and still succeeds.
    for (int32_t i = 0; i < frames && i < static_cast<int32_t>(path.poses.size()); ++i)
    {
        // The folder's path may be of any length (a temporary folder's is).
        char name[32];
        std::snprintf(name, sizeof(name), "/frame_%05d", i);
        const std::string base = folder + name;
        RenderOptions options;
        // The path's covered list must be as long as its poses.
        options.covered = path.covered[static_cast<size_t>(i)];
        const VRIX::ImageBuffer image = RenderGrey(scene, camera, path.poses[static_cast<size_t>(i)], options);
        std::vector<uint8_t> pixels(static_cast<size_t>(width) * height);
        for (int32_t y = 0; y < height; ++y)
            std::copy(image.row(y), image.row(y) + width, pixels.begin() + static_cast<ptrdiff_t>(y) * width);
        const std::string pgm = PgmBytes(width, height, pixels);
        // The first file that fails ends the work and leaves those already written in place.
        if (!WriteFile(base + ".color.pgm", pgm.data(), pgm.size()))
            return false;
        if (withDepth)
        {
            // Depth goes out as 16-bit millimetres, where 0 means no surface.
            const std::vector<uint8_t> png =
                EncodeGrey16Png(width, height, DepthToMillimetres(RenderDepth(scene, camera, path.poses[static_cast<size_t>(i)])));
            if (!WriteFile(base + ".depth.png", png.data(), png.size()))
                return false;
        }
        double u[3], w[3];
        PoseTwist(path.poses[static_cast<size_t>(i)], u, w);
        char text[256];
        // Nine significant digits are enough to bring a float back exactly.
        const int n = std::snprintf(text, sizeof(text), "P %.9g %.9g %.9g %.9g %.9g %.9g\n", u[0], u[1], u[2], w[0], w[1], w[2]);
        if (!WriteFile(base + ".pose.txt", text, static_cast<size_t>(n)))
            return false;
        const double t = i / path.frameRate;
        // The accelerometer reading nearest in time to the frame. A path without readings, as
        // WriteSequenceFrames passes in, gets no sensors file.
        const ImuSample* nearest = nullptr;
        for (const ImuSample& s : path.accelerometer)
            if (nearest == nullptr || std::fabs(s.time - t) < std::fabs(nearest->time - t))
                nearest = &s;
        if (nearest != nullptr)
        {
            const int m = std::snprintf(text, sizeof(text), "A %.6g %.6g %.6g\n", nearest->value.x, nearest->value.y,
                                        nearest->value.z);
            if (!WriteFile(base + ".sensors.txt", text, static_cast<size_t>(m)))
                return false;
        }
        // The frame's time in whole nanoseconds, the fraction dropped: frame 1 at 30 a second is
        // 33333333.
        const int k = std::snprintf(text, sizeof(text), "%lld\n", static_cast<long long>(t * 1e9));
        if (!WriteFile(base + ".color.pgm.ts", text, static_cast<size_t>(k)))
            return false;
    }
    return true;
}
namespace
{
// The frame files written before in the process, by everything that
// decides their bytes, in a folder of the process's own under the system's
// temporary folder (removed at exit by the process that made it, not by a
// forked child). Bounded, the oldest going first: 1,200 frames of 640 x 480
// (360 MB), twice the longest orbit a program films again.
class SequenceFrameFiles
{
public:
    static std::string KeyOf(const SlamScene& scene, const VRIX::CameraCalibration& camera, const SlamPose& pose,
                             bool covered, bool depth)
    {
        // Sequence frames differ from default options in being covered or not, so that is the one
        // option set. The last letter keeps the colour and the depth file of one frame apart.
        RenderOptions options;
        options.covered = covered;
        return RenderedFrames::KeyOf(scene, camera, pose, options) + (depth ? "D" : "C");
    }
    // Copies the kept file of the key to the path; false when none is kept.
    bool copyTo(const std::string& key, const std::string& path)
    {
        // Only the name is taken under the lock and the copying is done outside it, so threads do
        // not wait for each other's files. Should the file be dropped in between, the copy fails
        // and the caller renders the frame anew.
        std::string kept;
        {
            std::lock_guard<std::mutex> hold(m_Lock);
            const auto found = m_Files.find(key);
            if (found == m_Files.end())
                return false;
            kept = found->second;
        }
        std::error_code error;
        return std::filesystem::copy_file(kept, path, std::filesystem::copy_options::overwrite_existing, error);
    }
    // Keeps a copy of the file written at the path under the key.
    void keep(const std::string& key, const std::string& path)
    {
        std::lock_guard<std::mutex> hold(m_Lock);
        // Without a temporary folder nothing is kept and nobody is told: callers then merely
        // render more often.
        if (m_Files.count(key) != 0 || !makeFolder())
            return;
        // Files are numbered, since the keys hold raw bytes that could not serve as names.
        const std::string kept = m_Folder + "/" + std::to_string(m_Next++);
        std::error_code error;
        // Entered in the maps after the copy has succeeded, so a kept name refers to a file that
        // was written completely.
        if (!std::filesystem::copy_file(path, kept, error))
            return;
        m_Files.emplace(key, kept);
        m_Order.push_back(key);
        if (m_Order.size() > kFiles)
        {
            // The path is looked up before its entry is erased and the key popped last, as both
            // steps before it still read the key.
            std::filesystem::remove(m_Files[m_Order.front()], error);
            m_Files.erase(m_Order.front());
            m_Order.pop_front();
        }
    }
    ~SequenceFrameFiles()
    {
        // The error code keeps a failed clean-up from throwing out of a destructor.
        std::error_code error;
        if (!m_Folder.empty() && getpid() == m_Owner)
            std::filesystem::remove_all(m_Folder, error);
    }
    static SequenceFrameFiles& Instance()
    {
        static SequenceFrameFiles files;
        return files;
    }

private:
    bool makeFolder()
    {
        // Called with the lock held, by keep, so two threads cannot both create a folder. A
        // failure is not remembered and the next file tries again.
        if (!m_Folder.empty())
            return true;
        std::error_code error;
        // mkdtemp replaces the six X in the string itself and creates the folder, so the name is
        // unique even when several programs run at once.
        std::string pattern = (std::filesystem::temp_directory_path(error) / "orvex-frames-XXXXXX").string();
        if (error || mkdtemp(pattern.data()) == nullptr)
            return false;
        m_Folder = pattern;
        m_Owner = getpid();
        return true;
    }
    static constexpr size_t kFiles = 1200;
    std::mutex m_Lock;
    std::string m_Folder;
    pid_t m_Owner = 0;
    // Goes on counting when files are dropped, so a number is not used a second time.
    uint64_t m_Next = 0;
    std::map<std::string, std::string> m_Files;
    std::deque<std::string> m_Order;
};

std::string SequenceFrameName(const std::string& folder, int32_t k, const char* suffix)
{
    char name[48];
    std::snprintf(name, sizeof(name), "/frame_%05d.%s", k, suffix);
    return folder + name;
}
}

// Brings a range of frames into a folder, copying those the process has written before and
// rendering the rest on three threads. Files are numbered by the frame's place in poses, not from
// the start of the range.
bool WriteSequenceFrames(const std::string& folder, const SlamScene& scene, const VRIX::CameraCalibration& camera,
                         const std::vector<SlamPose>& poses, const std::vector<bool>& covered, int32_t first,
                         int32_t count, bool withDepth)
{
    // Added as size_t, so a large first and count cannot overflow and slip through the test.
    if (first < 0 || count < 0 || static_cast<size_t>(first) + static_cast<size_t>(count) > poses.size() ||
        covered.size() < poses.size())
        return false;
    SequenceFrameFiles& files = SequenceFrameFiles::Instance();
    const auto key = [&](int32_t k, bool depth) {
        return SequenceFrameFiles::KeyOf(scene, camera, poses[static_cast<size_t>(k)], covered[static_cast<size_t>(k)],
                                         depth);
    };
    // A frame is rendered whole when either of its files is not at hand; one already copied is
    // then simply replaced.
    std::vector<int32_t> missing;
    for (int32_t k = first; k < first + count; ++k)
        if (!files.copyTo(key(k, false), SequenceFrameName(folder, k, "color.pgm")) ||
            (withDepth && !files.copyTo(key(k, true), SequenceFrameName(folder, k, "depth.png"))))
            missing.push_back(k);
    constexpr int32_t kThreads = 3;
    const int32_t total = static_cast<int32_t>(missing.size());
    std::vector<std::thread> threads;
    // Plain ints, because threads write to neighbouring entries at once: a vector<bool> packs its
    // entries into shared words, and such writes would collide.
    std::vector<int> written(kThreads, 0);
    for (int32_t t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            // Contiguous shares that differ by one frame at most: 10 frames are split into 0 to 3,
            // 3 to 6 and 6 to 10.
            const int32_t from = total * t / kThreads, to = total * (t + 1) / kThreads;
            // A thread with nothing to do has succeeded, so a call in which all frames were copied
            // returns true.
            if (from == to)
            {
                written[static_cast<size_t>(t)] = 1;
                return;
            }
            SlamPath path;
            for (int32_t i = from; i < to; ++i)
            {
                path.poses.push_back(poses[static_cast<size_t>(missing[static_cast<size_t>(i)])]);
                path.covered.push_back(covered[static_cast<size_t>(missing[static_cast<size_t>(i)])]);
            }
            // WriteImageSequence numbers its files from 0, so each thread writes to a folder of
            // its own, where equal names cannot meet. Being inside the target folder, it lets the
            // finished files be moved by a rename.
            const std::string staging = folder + "/staging" + std::to_string(t);
            std::error_code error;
            std::filesystem::create_directories(staging, error);
            if (error || !WriteImageSequence(staging, scene, camera, path, to - from, withDepth))
                return;
            for (int32_t i = 0; i < to - from; ++i)
            {
                // Position i of the share leads back to the frame's own number, which the final
                // name carries.
                const int32_t k = missing[static_cast<size_t>(from + i)];
                const char* suffixes[] = {"color.pgm", "depth.png"};
                for (int32_t d = 0; d < (withDepth ? 2 : 1); ++d)
                {
                    const std::string final = SequenceFrameName(folder, k, suffixes[d]);
                    std::filesystem::rename(SequenceFrameName(staging, i, suffixes[d]), final, error);
                    if (error)
                        return;
                    // Kept after the rename, so the copy is taken from the finished file under its
                    // final name.
                    files.keep(key(k, d == 1), final);
                }
            }
            // This also removes the pose and time files written beside the images, as only colour
            // and depth were moved out.
            std::filesystem::remove_all(staging, error);
            written[static_cast<size_t>(t)] = 1;
        });
    for (std::thread& thread : threads)
        thread.join();
    // Read after all threads have joined. A share that stopped early left its entry at 0, so the
    // result is true only if all three finished.
    return std::count(written.begin(), written.end(), 1) == kThreads;
}
}
