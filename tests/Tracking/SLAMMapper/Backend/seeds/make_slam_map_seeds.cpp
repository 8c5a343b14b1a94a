// Writes the seeds of the map text and keyframe feature fuzzers (run once;
// the seeds are kept in fuzz/corpus/slam_map_text and
// fuzz/corpus/keyframe_features): a small orbit map's files, faulty data
// files (a 300-character line, ids 70000 and 65535, absent points, empty
// segment lists, "..", a folder as image, a data file a folder up, only
// comments); the orbit map's features as a feature file, and files that
// end early or claim more records than they hold.
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "Tracking/SLAMPackages/Formats/KeyframeFeatures.h"
#include "tests/support/SlamMapFiles.h"

namespace
{
using namespace VRIX;
using namespace orvex::test;

// The harness's input: 16-bit description length, 32-bit data length,
// then the description, the data file and the image.
std::string SeedOf(const std::string& description, const std::string& data, const std::string& image)
{
    std::string seed;
    seed += char(description.size() & 0xFF);
    seed += char(description.size() >> 8);
    for (int i = 0; i < 4; ++i)
        seed += char((data.size() >> (8 * i)) & 0xFF);
    return seed + description + data + image;
}

std::string Text(const MemoryFeatureStream& stream)
{
    return std::string(stream.bytes.begin(), stream.bytes.end());
}
}

int main(int argc, char** argv)
{
    if (argc != 3)
    {
        std::fprintf(stderr, "usage: make-slam-map-seeds <slam_map_text folder> <keyframe_features folder>\n");
        return 2;
    }
    const std::string text = argv[1], features = argv[2];
    std::string work = (std::filesystem::temp_directory_path() / "orvex-tmp-seeds-XXXXXX").string();
    if (mkdtemp(work.data()) == nullptr)
        return 1;
    SLAMMap map(1, 1);
    OrbitMapShape shape;
    shape.keyframes = 4;
    shape.points = 12;
    shape.lines = 1;
    shape.images = 1;
    FillOrbitMap(map, shape);
    WriteSlamMapFiles(map, work);
    const std::string description = ReadTextFile(work + "/map.xml");
    const std::string image = ReadTextFile(work + "/kf_0.png");
    WriteTextFile(text + "/orbit_map", SeedOf(description, ReadTextFile(work + "/data.txt"), image));
    std::string longLine = "MapRevision 9";
    longLine.resize(300, ' ');
    const std::vector<std::pair<const char*, std::vector<std::string>>> faulty = {
        {"faulty_lines",
         {longLine, "MapPointsInfo 2000000000 1 4", "KeyframeCalibration 0 640 480 500 500 320 240 0.1 0.01 0 0 0",
          "Keyframe 70000 1 2 3 0 0 0.5 0 2 kf_0.png 1", "Keyframe 65535 0 0 0 0 0 0 0 0 .. 1",
          "Keyframe 2 0 0 0 0 0 0 0 0 sub 1", "MapPoint 7 1 2 3 0 0 1 1 0 4 0 0 1 4 5",
          "MapPoint 8 1 2 3 0 0 1 1 0 5 0 0 1 4 5 6 0 1 0", "Observation 8 4464 1 1 0 0 0 0 0 0 0.5",
          "Observation 8 65535 1 1 0 0 0 0 0 1 0", "MapLine 1 0 0 1 1 1 0 0 1 0 0 0 1 0",
          "LineSegment 9 0 10 10 100 10 50 10 0 0 0", "MapLineObs 0 2 0",
          "LineSegment 4464 4 10 10 100 12 50 11 0 0 0", "MapLineObs 0 4464 7", "MapRevision  ,5",
          "MapScale 1e300"}},
        {"absent_point", {"Keyframe 1 0 0 0 0 0 0 0 0 x 0", "Observation 5 1 1 1 0 0 0 0 0 1 0"}},
        {"only_comments", {"# a map", "", "#Keyframe 1"}},
    };
    for (const auto& [name, lines] : faulty)
    {
        std::string data;
        for (const std::string& line : lines)
            data += line + "\n";
        WriteTextFile(text + "/" + name, SeedOf(description, data, image));
    }
    WriteTextFile(text + "/data_file_up", SeedOf(SlamMapDescription("../data.txt"), "MapRevision 1\n", ""));

    // The orbit map's sightings as stored features, grouped and written.
    KeyframeFeatureStore store;
    ResizeKeyframeRecords(store.keyframes, 4);
    int n = 0;
    map.points.forEach([&](const SmartPtr<MapPoint>& p) {
        p->observations.forEach([&](Observation* o) {
            KeyframeFeature f;
            for (int i = 0; i < 36; ++i)
                f.descriptor[i] = int8_t(n * 7 + i);
            f.inverseLength = 1.0f / float(n + 1);
            f.firstAttribute = uint16_t(n * 3);
            f.secondAttribute = uint16_t(n * 5);
            f.floatAttribute = float(n % 5) * 0.25f - 0.5f;
            f.stored = 1;
            f.groupKey = p->handle.id;
            f.point = p->handle;
            f.keyframe = o->keyframe->handle;
            store.keyframes[o->keyframe->handle.id].features.pushBack(f);
            ++n;
        });
    });
    FeatureGroupIndex index;
    uint64_t count = 0;
    groupFeaturesByKey(store, index, count);
    MemoryFeatureStream file;
    writeFeatureHeader(&file, uint32_t(count));
    for (const FeatureGroupEntry& entry : index.entries)
        for (const FeatureGroup& group : entry.groups.groups)
            writeFeatureGroup(&file, group);
    WriteTextFile(features + "/orbit_features", Text(file));
    MemoryFeatureStream header;
    writeFeatureHeader(&header, 0);
    WriteTextFile(features + "/header_only", Text(header));
    std::string claiming = Text(file);
    claiming[2] = claiming[3] = claiming[4] = '\x7F';
    WriteTextFile(features + "/count_beyond_bytes", claiming);
    WriteTextFile(features + "/cut_record", Text(file).substr(0, 6 + 46 * 2 + 20));
    std::filesystem::remove_all(work);
    return 0;
}
