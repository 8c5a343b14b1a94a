#pragma once
// The scenes every SLAM test shares: a static room of textured planes (a
// floor, three walls, a table top) and boxes, with textures drawn at test time
// from a seed; an exact ray caster that renders grey frames (2 x 2
// supersampled, bilinear textures, through the kit's camera model with its
// distortion) and exact depth; camera paths with their inertial samples; and
// the measures the SLAM tests score against (trajectory and relative pose
// errors, map-point error against the true surfaces, relocalisation
// success). A path can be written as a replayable image-sequence folder.
//
// Conventions are the kit's: poses are 12 floats, a rotation row by row then
// a translation, mapping world points into the camera (X_c = R X + t); the
// camera looks along +z with y down. The world's y axis points down too, so
// gravity is (0, 9.81, 0); the floor lies at y = 1.2, the camera's start at
// the origin looking along +z.
#include <cstdint>
#include <string>
#include <vector>

#include "Tracking/Geometry/CameraCalibration.h"
#include "Tracking/Image/Core/ImageBuffer.h"
#include "Tracking/SensorFusion/ImagePyramid.h"
#include "tests/support/TrueMapContents.h"

namespace orvex::test
{
struct SlamVec3
{
    double x = 0, y = 0, z = 0;
};

struct SlamPose
{
    float m[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    SlamVec3 centre() const;                // -R^T t
    SlamVec3 toCamera(SlamVec3 world) const;
    SlamPose inverse() const;               // camera to world
    // The pose of a camera at centre looking at target (y of the image
    // towards the world's down as far as it can).
    static SlamPose lookAt(SlamVec3 centre, SlamVec3 target);
    // A copy of 12 pose values.
    static SlamPose of(const float* values);
    // The same camera turned about its own optical axis.
    SlamPose rolled(double radians) const;
};
// The pose from camera a to camera b: b a^-1.
SlamPose RelativePose(const SlamPose& a, const SlamPose& b);

// A textured parallelogram: origin + a u + b v for a, b in [0, 1], its
// texture spanning it (texel (a W, b H)).
struct SlamSurface
{
    SlamVec3 origin, u, v;
    SlamVec3 normal;  // unit, u x v
    int32_t textureWidth = 0, textureHeight = 0;
    std::vector<uint8_t> texture;
    std::string name;
};

// Texture kinds: blobs and corners of many sizes (tracks well), a pattern
// repeating every 16 texels (ambiguous along a line), flat grey.
enum class SlamTexture
{
    kRich,
    kRepeated,
    kFlat
};

// The depth range (metres) a user of a room-scale depth camera sets for the
// points of depth keyframes: the room's farthest corner is under 5 m from
// every path's camera, beyond the 2 m a hand-held close-range default takes.
constexpr float kRoomDepthRange = 5.0f;

class SlamScene
{
public:
    // The room: floor, back and side walls, a table top and two boxes.
    static SlamScene Room(uint32_t seed);
    // The room's table and boxes in a room that holds the whole orbit about
    // the table (the room's back wall stands where the orbit passes 118.6
    // degrees): floor and four walls 1 m or more beyond the orbit's circle.
    static SlamScene OrbitRoom(uint32_t seed);
    // One textured plane z = depth facing the origin, 8 x 6 units.
    static SlamScene Wall(uint32_t seed, double depth, SlamTexture texture = SlamTexture::kRich);

    // The texture is drawn over the base grey (all of a flat one).
    void addPlane(const std::string& name, SlamVec3 origin, SlamVec3 u, SlamVec3 v, SlamTexture texture,
                  uint32_t seed, double texelsPerUnit = 220.0, uint8_t baseGrey = 128);
    // A plane textured with the given grey texels (width x height, rows
    // along v), as a printed picture is.
    void addPicture(const std::string& name, SlamVec3 origin, SlamVec3 u, SlamVec3 v,
                    const std::vector<uint8_t>& texels, int32_t width, int32_t height);
    // The five visible faces of an axis-aligned box resting on its top face
    // at yTop (its bottom on the floor).
    void addBox(const std::string& name, SlamVec3 minimum, SlamVec3 maximum, uint32_t seed);

    // The nearest surface a ray meets (t > 1e-6): its distance along the
    // (unit or not) direction, or a negative value when it meets none.
    double cast(SlamVec3 origin, SlamVec3 direction, int32_t* surface = nullptr, double* a = nullptr,
                double* b = nullptr) const;
    // The distance from a point to the nearest surface.
    double distanceToSurfaces(SlamVec3 point) const;
    // The bilinear texture value (0..255) of a surface at (a, b).
    double shade(int32_t surface, double a, double b) const;

    const std::vector<SlamSurface>& surfaces() const { return m_Surfaces; }
    // What the scene was made of (every plane's arguments, in order): equal
    // for scenes made alike, so frames rendered of one serve the other.
    uint64_t fingerprint() const { return m_Fingerprint; }

private:
    std::vector<SlamSurface> m_Surfaces;
    uint64_t m_Fingerprint = 14695981039346656037ull;
};

// Boxes standing on a floor, in a world whose z axis points up (the floor is
// z = 0, 3 x 3 units about the origin), for the floor and object
// segmentation; boxes holds each box's true corners (minimum z 0).
struct SlamBox
{
    SlamVec3 minimum, maximum;
};
struct SlamTableTop
{
    SlamScene scene;
    std::vector<SlamBox> boxes;
};
SlamTableTop MakeTableTopScene(uint32_t seed);

// ---- true-map snapshots of the table-top scene
// The table-top scene standing in a room: its 3 x 3 plane z = 0, on which the
// boxes stand, is a table top, and the room's floor (6 x 6, z = -0.72) shows
// around the table. A true map of it: keyframes on a circle (by default 2.4
// from the table's centre and 1.5 above it), looking at the centre, one second apart
// (the first the oldest); points drawn uniformly on the true surfaces (the
// table where no box stands on it, the floor outside the table, each box
// face; the boxes' sides at half the density, as the keyframes above see
// about half the projected area of them), each coordinate with the noise,
// each pointing towards
// the nearest keyframe's centre, its covariance the noise's; lines along the
// table's four edges and every box's twelve edges, their ends with the
// noise; the scene's gravity (0, 0, -9.81).
struct TableTopMapOptions
{
    bool withBoxes = true;   // the boxes' points and edges in the map
    double noise = 0.002;    // standard deviation of each coordinate
    double density = 60.0;   // points per square unit on the table and the floor
    int32_t keyframes = 8;
    uint32_t seed = 1;
    // The keyframes' circle: its radius and height above the table, and how
    // many times they go round it (the stamps one second apart throughout).
    double orbitRadius = 2.4;
    double orbitHeight = 1.5;
    double turns = 1.0;
};
struct TableTopTrueMap
{
    TrueMapContents map;
    // Independent facts: the heights of the floor and the table top (up is
    // +z), the table's polygon (counter-clockwise) and, per map point, the
    // surface it was drawn from ("table", "floor" or a box face's name).
    double floorHeight = -0.72, tableHeight = 0.0;
    std::vector<SlamVec3> tablePolygon;
    std::vector<std::string> pointSurfaces;
};
TableTopTrueMap MakeTableTopTrueMap(const SlamTableTop& scene, const TableTopMapOptions& options = {});

// A drawn image target lying on the table top (surface "target"), a
// millimetre above it, centred at (x, y), printedWidth wide: its frame is
// the image target's (origin at its centre, x along its rows, y from its
// bottom edge to its top, z out of its face), here the world's axes, so its
// texture's top row lies towards +y.
struct TableTopTarget
{
    SlamPose targetFromWorld;  // maps world points into the target's frame
    double width = 0, height = 0;
    // The camera's pose relative to the target (what an image tracker
    // reports) for a camera at the world pose.
    SlamPose cameraFromTarget(const SlamPose& cameraFromWorld) const;
};
TableTopTarget PlaceTableTopTarget(SlamTableTop& table, const std::vector<uint8_t>& texels, int32_t width,
                                   int32_t height, double x, double y, double printedWidth);

// ---- the object-scanning scene
// A printed scanning target lying on a flat grey table top (z = 0, 3 x 3
// units about the origin, textureless so that only the sheet and the box
// give features), a textured box standing on it. The sheet is drawn over the
// given texels (sides multiples of 8, a trackable image target) and centred on
// the world point `centre`, a millimetre up: its frame, the image target's,
// has its origin at the sheet's centre, x along its rows, y towards its top
// row, z out of its face, and it is measured in millimetres (its printed width
// as a data set gives it). The sheet's quadrant x > 0, y > 0 is white but for
// the scanning grid: black dots 3 mm across at (10 i, 10 j) for i 1..14,
// j 1..9, at (10 i, 95) and at (144, 100); two black bars lie
// along its axes (x -5..141 at y -4..0, and y -13..103 at x -4..0). The
// other three quadrants keep the given texels. The box stands in the grid.
struct ObjectScanScene
{
    SlamTableTop table;       // table.boxes[0] is the box (world metres)
    TableTopTarget target;    // targetFromWorld in metres; width, height in metres
    std::vector<uint8_t> sheet;  // the drawn sheet's texels
    int32_t sheetWidth = 0, sheetHeight = 0;
    double printedWidth = 0;  // millimetres: the data set's width
    SlamBox box;              // the box in the target frame (millimetres)
    // A camera's pose relative to the target in its millimetres (what the
    // image tracker reports) for a camera at a world pose (metres).
    SlamPose cameraFromTarget(const SlamPose& cameraFromWorld) const;
    // The distance (mm) from a point of the target frame to the box's
    // surfaces (the five a camera sees; the bottom stands on the sheet).
    double distanceToBox(SlamVec3 targetPoint) const;
};
// texels: width x height, drawn over; the sheet is 0.34 m wide.
ObjectScanScene MakeObjectScanScene(uint32_t seed, const std::vector<uint8_t>& texels, int32_t width, int32_t height,
                                    SlamVec3 centre = {0.2, -0.3, 0});

// ---- colour frames of the table top
// The table-top scene in its room, for colour frames: the same table top and
// boxes as MakeTableTopScene(seed) (the table top's texture finer, 220
// texels a unit, as a camera close to it sees it), and the room's floor
// (6 x 6 at z = -0.72) as a surface of its own, "room.floor".
SlamTableTop MakeTableTopRoom(uint32_t seed);
// Colour families that share no colour: the table top orange, the room's
// floor blue, box0 green, box1 magenta, box2 yellow; a surface's texture
// sets the brightness (0.45 to 1) of its family's hue. Black elsewhere.
void TableTopColour(const SlamScene& room, int32_t surface, double a, double b, float rgb[3]);
// An "RGB8888" frame of the room (red, green, blue, 255 per pixel, rows of
// 4 x width bytes): each pixel the mean colour of four rays at offsets
// (+-0.25, +-0.25) about its centre, through the camera without its
// distortion; sky black.
std::vector<uint8_t> RenderTableTopRGB8888(const SlamTableTop& room, const VRIX::CameraCalibration& camera,
                                           const SlamPose& pose);
// The "NV12" form of an RGB8888 frame of even sides: Y per pixel (0.299,
// 0.587, 0.114, rounded), then the (U, V) pairs of every 2 x 2 block's mean
// colour (BT.601, offset 128, rounded).
std::vector<uint8_t> RGB8888ToNV12(const std::vector<uint8_t>& rgb, int32_t width, int32_t height);
// The "NV12" frame a colour camera takes of the room: its luma the grey
// frame's (RenderGrey, the camera's distortion and all), so trackers see
// what they see in the grey frames; its chroma the room's colours
// (TableTopColour, through the camera without its distortion) as
// RGB8888ToNV12 takes them, neutral where a surface has no colour family (a
// print lying on the table) or nothing is hit.
std::vector<uint8_t> RenderTableTopNV12(const SlamTableTop& room, const VRIX::CameraCalibration& camera,
                                        const SlamPose& pose);
// The Y plane of an NV12 frame as a grey image.
VRIX::ImageBuffer LumaOfNV12(const std::vector<uint8_t>& nv12, int32_t width, int32_t height);

// What lies at a point of the table top's plane (z = 0): the free table
// top, a box standing on it, or no table (the room's floor below).
enum class TableTopTruth
{
    kFreeTable,
    kUnderBox,
    kOffTable
};
TableTopTruth TableTopTruthAt(const SlamTableTop& table, double x, double y);
// Whether a camera at the pose sees the point, nothing standing between
// (the first surface its ray meets lies within 1e-6 of the point).
bool SeesPoint(const SlamScene& scene, const SlamPose& pose, SlamVec3 point);

// The 640 x 480 camera of the SLAM tests (f = 500), optionally with radial
// distortion; half() is its 320 x 240 model.
VRIX::CameraCalibration SlamCamera(bool distorted = false);
VRIX::CameraCalibration SlamHalfCamera(const VRIX::CameraCalibration& full);

struct RenderOptions
{
    double noise = 0.0;        // standard deviation in grey levels
    uint32_t noiseSeed = 1;
    int32_t blurSamples = 1;   // sub-frame poses averaged towards blurTo
    const SlamPose* blurTo = nullptr;
    bool covered = false;      // a lens covered: dark frame (grey 8 with the noise)
};

// A grey frame of the scene through the camera at the pose: each pixel the
// mean of four rays at offsets (+-0.25, +-0.25), sky (nothing hit) grey 0.
VRIX::ImageBuffer RenderGrey(const SlamScene& scene, const VRIX::CameraCalibration& camera, const SlamPose& pose,
                             const RenderOptions& options = {});
// Exact depth (camera z) per pixel centre in metres, 0 where nothing is hit;
// for the camera's own size (use SlamHalfCamera for 320 x 240).
std::vector<float> RenderDepth(const SlamScene& scene, const VRIX::CameraCalibration& camera, const SlamPose& pose);
// "DEPTH-USHORT": millimetres, 0 where nothing is hit or beyond 65.535 m.
std::vector<uint16_t> DepthToMillimetres(const std::vector<float>& depth);
// A depth sensor's noise: each measured depth times 1 + fraction x a
// standard normal draw from the seed (0.005: 0.5% noise); 0 stays 0.
std::vector<float> NoisyDepth(const std::vector<float>& depth, double fraction, uint32_t seed);
// The oriented points a depth camera at the pose sees, from the true
// surfaces: at the centre of every step-th pixel of every step-th row whose
// ray meets a surface (RenderDepth's rays, through the distortion), the camera-frame point and that surface's normal
// turned towards the camera, six floats each (x, y, z, nx, ny, nz).
std::vector<float> TrueOrientedPoints(const SlamScene& scene, const VRIX::CameraCalibration& camera,
                                      const SlamPose& pose, int32_t step);
// The true colour (0..1 per channel) of a surface at (a, b): its grey
// texture value tinted by the surface's own hue.
void SurfaceColour(const SlamScene& scene, int32_t surface, double a, double b, float rgb[3]);
// An RGB565 frame: per pixel centre one ray (through the camera's
// distortion), the surface colour it meets truncated to 5, 6 and 5 bits;
// sky black. Row by row, width x height values.
std::vector<uint16_t> RenderColour565(const SlamScene& scene, const VRIX::CameraCalibration& camera,
                                      const SlamPose& pose);
// An image pyramid (4 levels) of a frame; level 0 a copy.
VRIX::ImagePyramid PyramidOf(const VRIX::ImageBuffer& image, int32_t levels = 4);
// The pyramid of a rendered grey frame.
VRIX::ImagePyramid RenderPyramid(const SlamScene& scene, const VRIX::CameraCalibration& camera, const SlamPose& pose,
                                 const RenderOptions& options = {});

// Corner-like seed positions of a frame, as a front end's detector would
// give them: per cell of cellSize pixels, the pixel whose 7 x 7 structure
// tensor has the largest smaller eigenvalue, kept when that reaches
// minimum (grey levels squared per pixel); a border of margin pixels left.
std::vector<VRIX::Vec2> CornerSeeds(const VRIX::ImageBuffer& image, int32_t cellSize, double minimum,
                                    int32_t margin = 16);

struct ImuSample
{
    double time;  // seconds from the path's start
    SlamVec3 value;
};

struct SlamPath
{
    std::string name;
    double frameRate = 30.0;
    std::vector<SlamPose> poses;     // world to camera, one per frame
    std::vector<bool> covered;       // per frame: the lens was covered
    SlamVec3 gravity{0.0, 9.81, 0.0};
    // In the camera's axes: angular velocity (rad/s) and specific force
    // (m/s^2; a device at rest reads -gravity), at imuRate, with bias and
    // noise from the path's seed.
    double imuRate = 200.0;
    std::vector<ImuSample> gyroscope, accelerometer;
};

enum class SlamPathKind
{
    kSlowOrbit,      // hand-held arc about the table, 0.72 m/s
    kFastShake,      // quick small shakes about the start
    kPureRotation,   // turning about the camera centre only
    kLoop,           // a closed circle that returns to its start
    kTableTop,       // looking down at the table top
    kCovered,        // the slow orbit with frames 10-19 dark
    kWideLoop,       // the loop at twice its size (a two-view start's parallax)
    kTableArc,       // circling over the table top, looking down at its centre
    kOrbitSwing      // the slow orbit's arc swung back and forth, inside the room
};
// pace scales the path's time: 0.25 runs it at a quarter of its speed.
SlamPath MakeSlamPath(SlamPathKind kind, int32_t frames, uint32_t seed = 7, double pace = 1.0);

// ---- inertial runs (the sensor fusion's)
//
// A phone's IMU along one of the paths: the body (IMU) axes carry the
// camera at a known mounting (camera into body ombc, camera position in the
// body tbc), the IMU's clock runs ahead of the camera's by a known offset
// (IMU time = camera time + offset), the device lies still for the first
// half second and then eases into the path's motion (its speed rising
// smoothly over the next half second). Gyroscope and accelerometer are read
// together at 200 Hz: the true body rate and specific force at that
// instant, plus biases that walk and white noise, all from the seed. The
// accelerometer reads as the motion stand-in delivers it, in g with its
// signs (a device at rest face up reads (0, 0, -1)); the sensor manager
// turns that back into m/s^2 by its scale of -kMotionStandInScale. The true
// states are computed in double precision from the path's own functions.
constexpr double kMotionStandInScale = 9.806;

struct SlamImuNoise
{
    double gyroscope = 0.0;              // rad/s, one reading's standard deviation
    double accelerometer = 0.0;          // m/s^2
    double gyroscopeBiasWalk = 0.0;      // rad/s^2: a reading's bias moves by this x dt (standard deviation)
    double accelerometerBiasWalk = 0.0;  // m/s^3
};

// The body in the world (the scenes' world, y down) and the biases.
struct SlamBodyState
{
    double rotation[9];  // body into world, row-major
    double position[3];
    double velocity[3];
    double gyroscopeBias[3];      // rad/s
    double accelerometerBias[3];  // m/s^2
};

struct SlamImuSample
{
    int64_t time;            // ns on the IMU's clock
    double rate[3];          // rad/s
    double acceleration[3];  // g, the motion stand-in's
};

struct SlamInertialRun
{
    SlamPathKind kind = SlamPathKind::kSlowOrbit;
    double ombc[3] = {2.2, -2.2, 0.05};  // camera into body: the back camera
    double tbc[3] = {0.012, -0.021, 0.004};
    double offset = -0.0137;  // s
    SlamVec3 gravity{0.0, 9.81, 0.0};
    double stillSeconds = 0.5;
    int64_t origin = 10000000000;  // the camera clock at the run's start (ns)
    std::vector<int64_t> frameTimes;     // 30 Hz on the camera's clock
    std::vector<SlamImuSample> samples;  // 200 Hz
    std::vector<SlamBodyState> truth;    // per sample, at its instant
};
SlamInertialRun MakeSlamInertialRun(SlamPathKind kind, double seconds, const SlamImuNoise& noise, uint32_t seed);
// The body's true pose and velocity at a time of the camera's clock, with
// the biases of the last sample instant not after it.
SlamBodyState SlamBodyStateAt(const SlamInertialRun& run, int64_t cameraTime);
// The camera's true pose (world to camera) at a time of the camera's clock.
SlamPose SlamCameraPoseAt(const SlamInertialRun& run, int64_t cameraTime);

// ---- measures

struct TrajectoryError
{
    double rmse = 0;      // after the alignment
    double scale = 1;     // the alignment's scale (1 when rigid)
    double maximum = 0;
    // The alignment itself: truth = scale rotation estimated + translation
    // (rotation row by row).
    double rotation[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    double translation[3] = {0, 0, 0};
};
// Absolute trajectory error of the estimated camera centres against the
// true ones after the best similarity (or rigid) alignment (Umeyama, double
// precision). Frames without an estimate are left out (valid false).
TrajectoryError AbsoluteTrajectoryError(const std::vector<SlamPose>& estimated, const std::vector<SlamPose>& truth,
                                        bool similarity, const std::vector<bool>* valid = nullptr);
// The same error after a similarity whose rotation is the mean of the
// frames' orientation differences (the chordal mean), its scale and
// translation then fitted to the centres: on a short arc of centres the
// centres alone leave the alignment's tilt about the arc's chord loose.
TrajectoryError OrientationAlignedError(const std::vector<SlamPose>& estimated, const std::vector<SlamPose>& truth,
                                        const std::vector<bool>* valid = nullptr);
// Relative pose error over frame gaps of delta: the root mean square of the
// translation errors and the mean rotation error in degrees.
void RelativePoseError(const std::vector<SlamPose>& estimated, const std::vector<SlamPose>& truth, int32_t delta,
                       double& translationRmse, double& meanDegrees);
// The angle in degrees between two poses' rotations and the distance of
// their centres.
double RotationDegrees(const SlamPose& a, const SlamPose& b);
double CentreDistance(const SlamPose& a, const SlamPose& b);
// Per point, its distance to the nearest true surface.
std::vector<double> MapPointErrors(const SlamScene& scene, const std::vector<SlamVec3>& points);
// The scene's signed distance at a point: the distance to the nearest
// surface, positive on the side of that surface's plane where the eye is
// (the free space it sees), negative behind. fromBorder, when given, takes
// the distance from the nearest surface point to that surface's border
// (where a surface ends, the distance seen along rays and the distance to
// the surface part).
double SignedDistanceToSurfaces(const SlamScene& scene, SlamVec3 point, SlamVec3 eye, double* fromBorder = nullptr);
// The share of relocalised frames whose pose is within the bounds.
double RelocalisationSuccess(const std::vector<SlamPose>& estimated, const std::vector<bool>& found,
                             const std::vector<SlamPose>& truth, double maxDegrees, double maxDistance);

// The path written as an image-sequence folder: frame_NNNNN.color.pgm,
// frame_NNNNN.depth.png (millimetres) when withDepth, frame_NNNNN.pose.txt
// ("P" and the world-to-camera twist) and frame_NNNNN.sensors.txt ("A" and
// the accelerometer sample nearest the frame). False on any write failure.
bool WriteImageSequence(const std::string& folder, const SlamScene& scene, const VRIX::CameraCalibration& camera,
                        const SlamPath& path, int32_t frames, bool withDepth);
// Frames [first, first + count) of the poses (dark where covered) written
// to the folder as an image-sequence source reads them, frame_NNNNN.color.pgm
// (and frame_NNNNN.depth.png when withDepth) named by their index, without
// the side files; the missing ones rendered on three threads. A frame made
// before in the process (the roads of one program film the same orbits of
// the same rooms) is copied from the process's own folder of frame files
// instead of rendered again. False on any write failure.
bool WriteSequenceFrames(const std::string& folder, const SlamScene& scene, const VRIX::CameraCalibration& camera,
                         const std::vector<SlamPose>& poses, const std::vector<bool>& covered, int32_t first,
                         int32_t count, bool withDepth);
}
