// Writes the seeds of the map package harnesses (run by hand:
// make-map-package-seeds fuzz/corpus): packages of the small map (with a
// frame, without a relocalisation entry, of sparse keyframe ids, of an empty
// map, with an inactive keyframe, cut, without its description), maps of
// six keyframes for the outlier remover's run (sightings moved off, a point
// behind the cameras; a rotation and a point beyond a float's range), the small
// map's description and feature file as the description harness takes them
// (also by calibration id, with points in falling id order, a keyframe of
// the invalid id and a run past the file), and object-target data sets of
// its map data, unsigned (the harness signs them).
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/SlamPackageFiles.h"

namespace
{
using namespace orvex::test;

std::vector<uint8_t> Bytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool Write(const std::string& path, const std::string& data)
{
    return WriteBytes(path, std::vector<uint8_t>(data.begin(), data.end()));
}

std::string Replaced(std::string text, const std::string& from, const std::string& to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The package with its description edited.
std::vector<uint8_t> EditedPackage(const std::vector<uint8_t>& package, const std::string& from, const std::string& to)
{
    std::vector<KitZipEntry> outer = ReadKitZipEntries(package);
    const std::string data = KitZipEntryData(outer, "mapdata.bin");
    std::vector<KitZipEntry> inner = ReadKitZipEntries(std::vector<uint8_t>(data.begin(), data.end()));
    inner = WithKitZipEntry(inner, "map.json", Replaced(KitZipEntryData(inner, "map.json"), from, to));
    const std::vector<uint8_t> edited = MakeKitZip(inner);
    return MakeKitZip(WithKitZipEntry(outer, "mapdata.bin", std::string(edited.begin(), edited.end())));
}

// The description harness's input: length, description, feature file.
std::string DescriptionSeed(const std::string& json, const std::string& features)
{
    std::string seed;
    for (int i = 0; i < 4; ++i)
        seed += char((json.size() >> (8 * i)) & 0xFF);
    return seed + json + features;
}
}

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: make-map-package-seeds <corpus folder>\n");
        return 2;
    }
    const std::string corpus = argv[1];
    std::string work = (std::filesystem::temp_directory_path() / "orvex-tmp-package-seeds-XXXXXX").string();
    if (mkdtemp(work.data()) == nullptr)
        return 1;
    bool ok = true;
    auto save = [&](SmallPackageMap& small, VRIX::KitVector<VRIX::KitByteArray>* frames) {
        const std::string path = work + "/seed.map";
        ok = SaveSmallPackage(small, path, frames) && ok;
        return Bytes(path);
    };
    const std::string packages = corpus + "/map_package/";
    SmallPackageMap small({0, 2});
    VRIX::KitVector<VRIX::KitByteArray> frames;
    frames.pushBack(VRIX::KitByteArray("\xFF\xD8 frame", 8));
    const std::vector<uint8_t> withFrame = save(small, &frames);
    ok = WriteBytes(packages + "small_with_frame", withFrame) && ok;
    SmallPackageMap plain({0, 2}, false);
    ok = WriteBytes(packages + "without_entry", save(plain, nullptr)) && ok;
    SmallPackageMap sparse({0, 2, 5});
    ok = WriteBytes(packages + "sparse_ids", save(sparse, nullptr)) && ok;
    SmallPackageMap empty({}, false);
    ok = WriteBytes(packages + "empty_map", save(empty, nullptr)) && ok;
    ok = WriteBytes(packages + "inactive_keyframe",
                    EditedPackage(withFrame, "\"isActive\": true,\n                    \"frameData\": [\n"
                                             "\t\t\t\t\t\t{   \"id\": 0,\n\t\t\t\t\t\t    \"calibrationIds\": [ 1 ]",
                                  "\"isActive\": false,\n                    \"frameData\": [\n"
                                  "\t\t\t\t\t\t{   \"id\": 0,\n\t\t\t\t\t\t    \"calibrationIds\": [ 1 ]")) &&
         ok;
    // Six keyframes pass the outlier remover's gate of five: the first
    // point's sightings moved off in four of them (it goes), one of the
    // second's (marked), the third placed behind every camera (it goes).
    {
        SmallPackageMap six({0, 1, 2, 3, 4, 5});
        for (VRIX::Keyframe* k : {six.keyframes[0], six.keyframes[1], six.keyframes[2], six.keyframes[3]})
            six.points[0]->findObservation(k->handle)->image[0] += 6;
        six.points[1]->findObservation(six.keyframes[0]->handle)->image[1] -= 5;
        six.points[2]->position[2] = -six.points[2]->position[2];
        const std::vector<uint8_t> outliers = save(six, nullptr);
        ok = WriteBytes(packages + "outliers", outliers) && ok;
        ok = WriteBytes(packages + "beyond_float",
                        EditedPackage(EditedPackage(outliers, "\"pose\": [ -0.100000, 0.000000, 0.000000, 0.000000,",
                                                    "\"pose\": [ -0.100000, 0.000000, 0.000000, 1e39,"),
                                      "\"position\": [ 0.080000, 0.060000, 2.300000 ]",
                                      "\"position\": [ 1e39, -1e39, 1e39 ]")) &&
             ok;
    }
    ok = WriteBytes(packages + "cut", std::vector<uint8_t>(withFrame.begin(), withFrame.begin() + withFrame.size() / 2)) &&
         ok;
    {
        std::vector<KitZipEntry> outer = ReadKitZipEntries(withFrame);
        const std::string data = KitZipEntryData(outer, "mapdata.bin");
        const std::vector<uint8_t> inner =
            MakeKitZip(WithoutKitZipEntry(ReadKitZipEntries(std::vector<uint8_t>(data.begin(), data.end())), "map.json"));
        ok = WriteBytes(packages + "no_description",
                        MakeKitZip(WithKitZipEntry(outer, "mapdata.bin", std::string(inner.begin(), inner.end())))) &&
             ok;
    }

    // The description and feature file, the second keyframe's image the
    // harness's PGM.
    const std::string descriptions = corpus + "/map_json/";
    const std::string data = KitZipEntryData(ReadKitZipEntries(withFrame), "mapdata.bin");
    const std::vector<KitZipEntry> inner = ReadKitZipEntries(std::vector<uint8_t>(data.begin(), data.end()));
    const std::string json = Replaced(KitZipEntryData(inner, "map.json"), "kf_0002.jpg", "kf_0002.pgm");
    const std::string features = KitZipEntryData(inner, "kf.feat");
    ok = Write(descriptions + "small", DescriptionSeed(json, features)) && ok;
    ok = Write(descriptions + "by_calibration_id",
               DescriptionSeed(Replaced(Replaced(json, "\"calibrationIds\": [ 1 ]", "\"calibrationIds\": [ 7 ]"),
                                        "{   \"id\": 1,\n\t\t\t\t\t\"type\"", "{   \"id\": 7,\n\t\t\t\t\t\"type\""),
                               features)) &&
         ok;
    ok = Write(descriptions + "falling_point_ids",
               DescriptionSeed(Replaced(Replaced(json, "\": 10,", "\": 900,"), "\": 12,", "\": 800,"), features)) &&
         ok;
    ok = Write(descriptions + "invalid_keyframe_id",
               DescriptionSeed(Replaced(json, "\"keyframeId\": 2,", "\"keyframeId\": 65535,"), features)) &&
         ok;
    ok = Write(descriptions + "run_past_file",
               DescriptionSeed(Replaced(json, "\"descriptorRef\": [ 28, 4 ]", "\"descriptorRef\": [ 28, 400 ]"),
                               features)) &&
         ok;
    ok = Write(descriptions + "empty", DescriptionSeed("{}", std::string("\x01\x00\x00\x00\x00\x00", 6))) && ok;

    // Object-target data sets, unsigned.
    const std::string targets = corpus + "/object_target_map/";
    ok = WriteBytes(targets + "cup_and_box", ObjectTargetDataSet({{"cup", "c1", data}, {"box", "b2", data}}, nullptr)) &&
         ok;
    ok = WriteBytes(targets + "named_twice", ObjectTargetDataSet({{"cup", nullptr, data}, {"cup", "c1", data}}, nullptr)) &&
         ok;
    // The image tracker's data sets (a flag byte, the description's length
    // in two bytes, the description, the archive unsigned: bit 0 has the
    // harness sign it): two object targets sharing the small map.
    {
        const std::string description = "<VRIXConfig><Tracking><ObjectTarget name=\"cup\"/>"
                                        "<ObjectTarget name=\"box\"/></Tracking></VRIXConfig>";
        const std::vector<uint8_t> archive = ObjectTargetDataSet({{"cup", "c1", data}, {"box", "b2", data}}, nullptr);
        std::vector<uint8_t> seed{1, static_cast<uint8_t>(description.size() & 0xFF),
                                  static_cast<uint8_t>(description.size() >> 8)};
        seed.insert(seed.end(), description.begin(), description.end());
        seed.insert(seed.end(), archive.begin(), archive.end());
        ok = WriteBytes(corpus + "/image_tracker_dataset/signed_object_maps", seed) && ok;
    }
    std::error_code ignored;
    std::filesystem::remove_all(work, ignored);
    return ok ? 0 : 1;
}
