/*
 * Fills a map with a made-up orbit and turns a map into text lines and files on disk. FillOrbitMap
 * builds keyframes first, then the points and lines that are sighted in them. SlamMapLines walks a
 * map and returns its data lines, writing the keyframe images into the folder on the way;
 * WriteSlamMapText stores lines, whether from there or from a test, beside a description.
 * WriteSlamMapFiles chains the two. The folder must exist beforehand, since nothing here creates
 * it.
 */
#pragma once
// Map text files written from a SLAM map, as a mapper saving one would: the
// description (map.xml naming data.txt), the keyword data file with reals
// as "%.9g", and each keyframe's image (level 0 of its pyramid) as a PNG.
// Faulty variants are written through the same helpers from lines of the
// test's own. Header only (the fuzz seeds' writer uses it too).
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "Tracking/Base/KitStorage.h"
#include "Tracking/Geometry/PoseMath.h"
#include "Tracking/Image/Core/ImageBuffer.h"
#include "Tracking/SLAMMap/SLAMMap.h"
#include "tests/support/ImageFixtures.h"
#include "tests/support/LineSightings.h"

namespace orvex::test
{
// Binary mode keeps the bytes as given on every platform, so PNG data can go through here as well
// as text. An empty text counts as written.
inline bool WriteTextFile(const std::string& path, const std::string& text)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return false;
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    // fclose stands first so that the file is closed even after a short write; its result counts
    // because buffered bytes may fail only at that point.
    return std::fclose(file) == 0 && written;
}

// A file that cannot be opened and an empty one both give an empty string, so a caller cannot tell
// them apart.
inline std::string ReadTextFile(const std::string& path)
{
    std::string text;
    if (FILE* file = std::fopen(path.c_str(), "rb"))
    {
        char buffer[4096];
        for (size_t n; (n = std::fread(buffer, 1, sizeof(buffer), file)) > 0;)
            text.append(buffer, n);
        std::fclose(file);
    }
    return text;
}

// An 8-bit grey image as a PNG file.
inline bool WriteGreyPng(const std::string& path, const VRIX::ImageBuffer& image)
{
    const std::vector<uint8_t> png = EncodeGreyPng(image.width(), image.height(), image.pixels(), image.bufferWidth());
    // The string is built from the whole range and written by its size, so zero bytes inside the
    // PNG survive.
    return WriteTextFile(path, std::string(png.begin(), png.end()));
}

// The name goes into the attribute unescaped, so it must hold no quote, ampersand or angle
// bracket. This revision is the description's own; the map's goes into the data file as
// MapRevision.
inline std::string SlamMapDescription(const std::string& dataFile, int revision = 1)
{
    return "<?xml version=\"1.0\"?>\n<SLAMMap>\n  <Revision value=\"" + std::to_string(revision) +
           "\"/>\n  <DataFile value=\"" + dataFile + "\"/>\n</SLAMMap>\n";
}

// folder/map.xml naming data.txt, and data.txt holding the lines; the
// description's path.
inline std::string WriteSlamMapText(const std::string& folder, const std::vector<std::string>& lines)
{
    std::string data;
    for (const std::string& line : lines)
        data += line + "\n";
    WriteTextFile(folder + "/data.txt", data);
    WriteTextFile(folder + "/map.xml", SlamMapDescription("data.txt"));
    return folder + "/map.xml";
}

inline std::string Real(float value)
{
    char text[32];
    std::snprintf(text, sizeof(text), "%.9g", value);
    return text;
}

// The data file's lines for the map: its header values, one calibration
// per keyframe (the keyframe's own), the keyframes (images as kf_<id>.png
// beside the file), points, observations, lines, their segments and
// sightings.
inline std::vector<std::string> SlamMapLines(const VRIX::SLAMMap& map, const std::string& folder)
{
    using namespace VRIX;
    std::vector<std::string> out;
    out.push_back("# map " + std::to_string(map.id()));
    out.push_back("MapRevision " + std::to_string(map.revision()));
    out.push_back("MapScale " + Real(map.scale()));
    // One point with sampled depth gives every MapPoint line the six depth columns, and the header
    // line tells so with a 1. The flag must therefore be known before the first point is written.
    bool depth = false;
    map.points.forEach([&](const SmartPtr<MapPoint>& p) { depth = depth || p->depthSampled != 0; });
    out.push_back("MapPointsInfo " + std::to_string(map.extraPointCount) + " " + (depth ? "1" : "0") + " " +
                  std::to_string(map.storedCount));
    out.push_back("KeyframesInfo " + std::to_string(map.keyframes.liveCount()));
    map.keyframes.forEach([&](const SmartPtr<Keyframe>& k) {
        const CameraCalibration& c = k->calibration;
        std::string line = "KeyframeCalibration " + std::to_string(k->handle.id) + " " + Real(c.width) + " " +
                           Real(c.height) + " " + Real(c.focalX) + " " + Real(c.focalY) + " " + Real(c.principalX) +
                           " " + Real(c.principalY);
        for (float coefficient : c.distortion)
            line += " " + Real(coefficient);
        out.push_back(line);
    });
    map.keyframes.forEach([&](const SmartPtr<Keyframe>& k) {
        float axis[3], angle = 0;
        // The rotation goes out as three numbers, the axis times the angle in radians: a quarter
        // turn about z is 0 0 1.57079637.
        RotationToAxisAngle(k->pose.rotation, axis, angle);
        const bool image = k->pyramid && k->pyramid->levelCount() > 0;
        const std::string name = "kf_" + std::to_string(k->handle.id) + ".png";
        // The PNG is written only when the pyramid has a level, yet the Keyframe line names it
        // either way; its closing 1 or 0 tells whether there is an image.
        if (image)
            WriteGreyPng(folder + "/" + name, k->pyramid->level(0));
        char time[40];
        // Nine significant digits in all, not nine decimals: 100000.12345 seconds is written as
        // 100000.123.
        std::snprintf(time, sizeof(time), "%.9g", k->timestamp.toSeconds());
        out.push_back("Keyframe " + std::to_string(k->handle.id) + " " + Real(k->pose.translation[0]) + " " +
                      Real(k->pose.translation[1]) + " " + Real(k->pose.translation[2]) + " " +
                      Real(axis[0] * angle) + " " + Real(axis[1] * angle) + " " + Real(axis[2] * angle) + " 0 " +
                      time + " " + name + " " + (image ? "1" : "0"));
    });
    map.points.forEach([&](const SmartPtr<MapPoint>& p) {
        // The viewing direction: towards the first observation's keyframe,
        // as the point's bins took it (else the bins' normal).
        float bins[3];
        p->binNormal(bins);
        Observation* first = nullptr;
        // forEach goes on to the remaining observations, so the lambda has to hold on to the first
        // it was given.
        p->observations.forEach([&](Observation* o) { first = first != nullptr ? first : o; });
        if (first != nullptr)
        {
            float d[3];
            for (int i = 0; i < 3; ++i)
                d[i] = first->keyframe->pose.centre[i] - p->position[i];
            const float length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
            // A point lying exactly at the camera centre keeps the zero vector instead of dividing
            // by zero.
            for (int i = 0; i < 3; ++i)
                bins[i] = length > 0 ? d[i] / length : d[i];
        }
        std::string line = "MapPoint " + std::to_string(p->handle.id);
        for (float v : {p->position[0], p->position[1], p->position[2], p->normal[0], p->normal[1], p->normal[2]})
            line += " " + Real(v);
        // The columns carry no names and count by position alone: secondFlag comes before
        // firstFlag, then the status and the viewing direction.
        line += " " + std::to_string(p->secondFlag) + " " + std::to_string(p->firstFlag) + " " +
                std::to_string(p->status) + " " + Real(bins[0]) + " " + Real(bins[1]) + " " + Real(bins[2]);
        if (depth)
            for (float v : {p->depthPoint[0], p->depthPoint[1], p->depthPoint[2], p->depthNormal[0],
                            p->depthNormal[1], p->depthNormal[2]})
                line += " " + Real(v);
        out.push_back(line);
    });
    // A second pass over the points, so that every MapPoint and Keyframe line stands before the
    // observations that refer to them by id.
    map.points.forEach([&](const SmartPtr<MapPoint>& p) {
        p->observations.forEach([&](Observation* o) {
            out.push_back("Observation " + std::to_string(p->handle.id) + " " +
                          std::to_string(o->keyframe->handle.id) + " " + Real(o->image[0]) + " " +
                          Real(o->image[1]) + " " + Real(o->normalised[0]) + " " + Real(o->normalised[1]) +
                          " 0 0 0 " + std::to_string(o->active) + " " + Real(o->value));
        });
    });
    map.lines.forEach([&](const SmartPtr<MapLine>& l) {
        const Line3D& g = l->geometry;
        std::string line = "MapLine " + std::to_string(l->sourceNumber);
        for (float v : {g.origin[0], g.origin[1], g.origin[2], g.direction[0], g.direction[1], g.direction[2],
                        g.startParameter, g.endParameter, l->viewOffset[0], l->viewOffset[1], l->viewOffset[2]})
            line += " " + Real(v);
        out.push_back(line + " " + std::to_string(l->valid) + " " + std::to_string(l->secondFlag));
    });
    map.keyframes.forEach([&](const SmartPtr<Keyframe>& k) {
        for (const LineSegment* s : k->lineSegments)
        {
            // Each segment must have its feature, which is read without a check. The keyframe's id
            // and segmentId together name the segment, so segmentId must be unique within a
            // keyframe.
            const LineSegmentFeature& f = *s->feature;
            std::string line = "LineSegment " + std::to_string(k->handle.id) + " " + std::to_string(f.segmentId);
            for (float v : {f.start[0], f.start[1], f.end[0], f.end[1], f.third[0], f.third[1], f.vector[0],
                            f.vector[1], f.vector[2]})
                line += " " + Real(v);
            out.push_back(line);
        }
    });
    // Written after the segments, because a sighting names its segment by the same pair of
    // keyframe id and segmentId.
    map.lines.forEach([&](const SmartPtr<MapLine>& l) {
        l->observations.forEach([&](MapLineObservation* o) {
            out.push_back("MapLineObs " + std::to_string(l->handle.id) + " " +
                          std::to_string(o->keyframe->handle.id) + " " +
                          std::to_string(o->segment->feature->segmentId));
        });
    });
    return out;
}

// What FillOrbitMap puts in a map.
struct OrbitMapShape
{
    // Must be at least 1, as indices are taken modulo this. With fewer keyframes than views, or
    // fewer than three with lines, one keyframe would sight the same thing twice.
    int keyframes = 24;
    int points = 400;
    int views = 2;       // keyframes seeing each point, neighbours on the orbit
    int lines = 3;       // each seen by three neighbouring keyframes
    int images = 2;      // the first keyframes get a 64 x 48 image
    uint32_t seed = 5;
};

inline VRIX::CameraCalibration OrbitCamera()
{
    VRIX::CameraCalibration camera;
    const float zeros[8] = {0.01f, -0.002f, 0, 0, 0, 0, 0, 0};
    camera.setParameters({640, 480}, {520, 520}, {320, 240}, zeros);
    return camera;
}

// An orbit's ground truth: keyframes on a 1 m circle looking at its middle
// (timestamps 0.25 s apart), points near the middle seen (exactly
// projected) by neighbouring keyframes, with assorted statuses, flags,
// values and one viewing direction each; straight edges sighted as pixel
// segments in three keyframes each. Revision 7, scale 2; counts committed.
inline void FillOrbitMap(VRIX::SLAMMap& map, const OrbitMapShape& shape = {})
{
    using namespace VRIX;
    const CameraCalibration camera = OrbitCamera();
    std::vector<Keyframe*> keyframes;
    for (int k = 0; k < shape.keyframes; ++k)
    {
        // With 24 keyframes the step is 15 degrees: keyframe 0 stands at (0, 0.1, -1) and keyframe
        // 6 at (1, 0.1, 0).
        const double a = k * 2 * M_PI / shape.keyframes;
        // Serves only to work out the pose; the map's own keyframe is made further down from its
        // matrix.
        SmartPtr<Keyframe> truth = KeyframeLookingAt({std::sin(a), 0.1, -std::cos(a)}, {0, 0, 0}, 0);
        float pose[12];
        truth->pose.matrix(pose);
        ImagePyramid pyramid(4);
        ImageBuffer image;
        if (k < shape.images)
        {
            image.resize({64, 48});
            for (int y = 0; y < 48; ++y)
                for (int x = 0; x < 64; ++x)
                    image.row(y)[x] = static_cast<uint8_t>((x * 4 + y * (k + 1)) & 0xFF);
            pyramid.build(image, true, 16);
        }
        SmartPtr<Keyframe> keyframe = map.keyframes.createAndAdd(
            k < shape.images ? &pyramid : nullptr, nullptr, nullptr, nullptr, camera, pose, uint16_t(k), nullptr,
            KitTimestamp::fromSeconds(0.25 * k), 1);
        // Plain pointers that own nothing: the keyframes have to stay in the map while points and
        // lines are built on them.
        keyframes.push_back(keyframe.get());
    }
    // One seed gives the same points in every run with the same standard library; the
    // distribution's exact values may differ between libraries.
    std::mt19937 random(shape.seed);
    std::uniform_real_distribution<double> spread(-0.15, 0.15);
    const int32_t statuses[] = {0, 5, 7, 10, 1, 2};
    // Takes a world point into the camera, divides by depth, then applies focal length and
    // principal point; a normalised x of 0.1 lands at pixel 372. There is no test for depth: the
    // points lie within 0.26 m of the middle and the cameras about 1 m away, so it stays positive.
    auto project = [&](const Keyframe& k, const double x[3], float pixel[2], float normalised[2]) {
        const KeyframePose& p = k.pose;
        double c[3];
        for (int r = 0; r < 3; ++r)
            c[r] = p.rotation[3 * r] * x[0] + p.rotation[3 * r + 1] * x[1] + p.rotation[3 * r + 2] * x[2] +
                   p.translation[r];
        normalised[0] = float(c[0] / c[2]);
        normalised[1] = float(c[1] / c[2]);
        pixel[0] = camera.focalX * normalised[0] + camera.principalX;
        pixel[1] = camera.focalY * normalised[1] + camera.principalY;
    };
    for (int i = 0; i < shape.points; ++i)
    {
        const double truth[3] = {spread(random), spread(random), spread(random)};
        SmartPtr<MapPoint> point = map.points.createPoint(i % 3 == 0, i % 4 == 0, 1);
        for (int j = 0; j < 3; ++j)
            point->position[j] = float(truth[j]);
        const float normal[3] = {0.6f, 0.0f, -0.8f};
        for (int j = 0; j < 3; ++j)
            point->normal[j] = normal[j];
        // The same keyframe gives the first sighting below (v = 0), so the stored direction agrees
        // with the one SlamMapLines works out from that observation.
        Keyframe* first = keyframes[i % shape.keyframes];
        const float toCamera[3] = {first->pose.centre[0] - point->position[0],
                                   first->pose.centre[1] - point->position[1],
                                   first->pose.centre[2] - point->position[2]};
        const float length = std::sqrt(toCamera[0] * toCamera[0] + toCamera[1] * toCamera[1] + toCamera[2] * toCamera[2]);
        const float direction[3] = {toCamera[0] / length, toCamera[1] / length, toCamera[2] / length};
        point->addViewDirection(direction);
        point->status = statuses[i % 6];
        for (int v = 0; v < shape.views; ++v)
        {
            // The orbit wraps round: with 24 keyframes, point 23 is seen by keyframes 23 and 0.
            Keyframe* keyframe = keyframes[(i + v) % shape.keyframes];
            float pixel[2], normalised[2];
            project(*keyframe, truth, pixel, normalised);
            const ObservationHandle seen = point->addObservation(keyframe, pixel, normalised, 0.5f * float(v));
            // A sighting is recorded on both sides, in the point and in the keyframe, and the
            // keyframe's count goes up with it; leaving one out would make the two disagree.
            keyframe->addObservationEntry(point.get(), seen);
            ++keyframe->activeObservations;
            // Every fifth value of i + v is switched off: point 4 loses its second sighting and
            // point 5 its first. Up to five views, a point loses at most one.
            if ((i + v) % 5 == 0)
                point->setObservationActive(seen, false);
        }
        map.points.addPoint(point);
    }
    for (int l = 0; l < shape.lines; ++l)
    {
        const double a[3] = {-0.2, -0.1 + 0.1 * l, 0.05 * l}, b[3] = {0.2, 0.05 * l, -0.1};
        SmartPtr<MapLine> line = map.lines.createLineNumbered(uint32_t(100 + l), uint8_t(l % 2), 1);
        const float origin[3] = {float(a[0]), float(a[1]), float(a[2])};
        const float along[3] = {float(b[0] - a[0]), float(b[1] - a[1]), float(b[2] - a[2])};
        line->geometry.set(origin, along, true);
        const float length = std::sqrt(along[0] * along[0] + along[1] * along[1] + along[2] * along[2]);
        line->geometry.setRange(0, length);
        line->viewOffset[0] = 0.125f * float(l);
        map.lines.addLine(line);
        for (int v = 0; v < 3; ++v)
        {
            Keyframe* keyframe = keyframes[(3 * l + v) % shape.keyframes];
            float start[2], end[2], n[2];
            project(*keyframe, a, start, n);
            project(*keyframe, b, end, n);
            const float third[2] = {0.5f * (start[0] + end[0]), 0.5f * (start[1] + end[1])};
            SmartPtr<LineSegmentFeature> feature(new LineSegmentFeature(start, end, third));
            feature->segmentId = uint16_t(10 * l + v);
            feature->kind = 1;
            feature->weight = 0.0f;
            // The segment has to be in the keyframe first, since the line's observation refers to
            // the record this returns.
            LineSegment* record = keyframe->addLineSegment(feature.get());
            line->addObservation(keyframe, record, 0.0f);
        }
    }
    map.info().revision = 7;
    SLAMMap::setScaleFactor(&map, 2.0f);
    // Comes out as the last value of the MapPointsInfo line.
    map.storedCount = 3;
    // The loop above used 0 to keyframes - 1, so numbering goes on after them.
    map.keyframes.setNextId(shape.keyframes);
    SLAMMap::snapshotCountsAfterBuilding(&map);
}

// The map's files in the folder; the description's path.
inline std::string WriteSlamMapFiles(const VRIX::SLAMMap& map, const std::string& folder)
{
    // The lines are made first, as an argument, so the images are on disk before the data file and
    // the description.
    return WriteSlamMapText(folder, SlamMapLines(map, folder));
}
}
