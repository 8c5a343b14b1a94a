// Writes the seeds of the probe fuzzer into a folder (run once; the seeds are
// kept in fuzz/corpus/probes_read): the cube of probes with its hull cells
// and probe sets for the native, the byte-swapping and the converting
// reader, each faulty cube, an empty asset, a skybox and reflection probes.
// Given a second folder, the projector fuzzer's seeds too
// (fuzz/corpus/projector_read): a perspective projector with ignored layers
// and an orthographic one with degenerate planes, per reader.
#include <cstdio>
#include <string>
#include <vector>

#include "Runtime/Lighting/LightProbes.h"
#include "Runtime/Lighting/Projector.h"
#include "Runtime/Lighting/ReflectionProbe.h"
#include "Runtime/Lighting/Skybox.h"
#include "bench/support/ObjectModelEngine.h"
#include "tests/support/LightProbeFixtures.h"
#include "tests/support/TransferRoundTrip.h"

namespace
{
// Byte 0: bits 0-1 the class (probes, skybox, reflection probe), bits 2 and
// up the reader.
bool WriteSeedWithHeader(const std::string& path, uint8_t header, int readerIndex, Object& object)
{
    const orvex::test::Reader reader = orvex::test::kAllReaders[readerIndex];
    dynamic_array<uint8_t> bytes = orvex::test::WriteObjectBytes(object);
    // Swapping follows the object's own type tree, since the width of each field decides which
    // bytes change places. The converting reader gets the same bytes as the stream reader; its
    // seed differs in the header.
    if (reader == orvex::test::Reader::Swapped)
        orvex::test::SwapBytesAlongTypeTree(orvex::test::ObjectTypeTree(object), bytes.data(), bytes.size());
    std::vector<uint8_t> seed = {header};
    seed.insert(seed.end(), bytes.begin(), bytes.end());
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return false;
    const bool written = std::fwrite(seed.data(), 1, seed.size(), file) == seed.size();
    // fclose stands first so that the file is closed after a short write too, and an error when
    // the last buffered bytes are flushed also counts as failure.
    return std::fclose(file) == 0 && written;
}

// Packs the header: class 2 with reader 1 gives 2 | (1 << 2) = 6. The class must stay below 4, or
// it would run into the reader's bits.
bool WriteSeed(const std::string& path, int classBit, int readerIndex, Object& object)
{
    return WriteSeedWithHeader(path, static_cast<uint8_t>(classBit | (readerIndex << 2)), readerIndex, object);
}

// Byte 0 of the projector fuzzer: the reader.
bool WriteProjectorSeeds(const std::string& folder)
{
    const char* kReaders[] = {"stream", "swapped", "converting"};
    bool ok = true;
    Projector* projector =
        static_cast<Projector*>(Object::Produce(Projector::kClassID, 0, kMemBaseObject, kCreateDefault));
    projector->Reset();
    projector->m_FieldOfView = 45.0f;
    // 0x104 sets bits 2 and 8, so two separate layers are ignored.
    projector->m_IgnoreLayers = BitField(0x104);
    // The write stands left of && so that it still runs after an earlier failure; the same form is
    // used throughout main.
    for (int r = 0; r < 3; ++r)
        ok = WriteSeedWithHeader(folder + "/perspective_" + kReaders[r], static_cast<uint8_t>(r), r, *projector) && ok;
    projector->m_Orthographic = true;
    // Equal planes and a zero size leave the view volume with no depth and no height, the values
    // an orthographic matrix would divide by.
    projector->m_NearClipPlane = 5.0f;
    projector->m_FarClipPlane = 5.0f;
    projector->m_OrthographicSize = 0.0f;
    for (int r = 0; r < 3; ++r)
        ok = WriteSeedWithHeader(folder + "/orthographic_" + kReaders[r], static_cast<uint8_t>(r), r, *projector) && ok;
    DestroySingleObject(projector);
    return ok;
}
}

int main(int argc, char** argv)
{
    // A wrong argument count exits with 2, apart from the 1 returned when a seed could not be
    // written.
    if (argc != 2 && argc != 3)
    {
        std::fprintf(stderr, "usage: %s <folder> [<projector folder>]\n", argv[0]);
        return 2;
    }
    orvex::bench::StartObjectModelEngine();
    const std::string folder = argv[1];
    const char* kReaders[] = {"stream", "swapped", "converting"};
    bool ok = true;
    LightProbes* probes =
        static_cast<LightProbes*>(Object::Produce(LightProbes::kClassID, 0, kMemBaseObject, kCreateDefault));
    // Must come before the first SetData, while the probes still hold nothing.
    ok = WriteSeed(folder + "/empty", 0, 0, *probes) && ok;
    orvex::test::LightProbeFixture cube = orvex::test::MakeCubeProbes();
    // The second set begins at 6, where the first one's six probes end. The map entry gives that
    // second set's hash with its index, 1, so the order of the two pushes matters.
    cube.data.m_ProbeSets.push_back(ProbeSetIndex{Hash128(3, 4), 0, 6});
    cube.data.m_ProbeSets.push_back(ProbeSetIndex{Hash128(1, 9), 6, 2});
    cube.data.m_NonTetrahedralizedProbeSetIndexMap.push_back({Hash128(1, 9), 1});
    probes->SetData(cube.data, cube.baked);
    for (int r = 0; r < 3; ++r)
        ok = WriteSeed(folder + "/cube_" + kReaders[r], 0, r, *probes) && ok;
    const struct
    {
        orvex::test::ProbeFault fault;
        const char* name;
    } faults[] = {{orvex::test::ProbeFault::CornerPastPositions, "corner_past_positions"},
                  {orvex::test::ProbeFault::NeighbourPastCells, "neighbour_past_cells"},
                  {orvex::test::ProbeFault::RayPastRays, "ray_past_rays"},
                  {orvex::test::ProbeFault::FlatHullCell, "flat_hull_cell"}};
    // Faults are written for reader 0 alone. Each SetData replaces the data of the round before,
    // so a file carries a single kind of fault.
    for (const auto& f : faults)
    {
        const orvex::test::LightProbeFixture bad = orvex::test::MakeCorruptCubeProbes(f.fault);
        probes->SetData(bad.data, bad.baked);
        ok = WriteSeed(folder + "/" + f.name, 0, 0, *probes) && ok;
    }
    Skybox* skybox = static_cast<Skybox*>(Object::Produce(Skybox::kClassID, 0, kMemBaseObject, kCreateDefault));
    ok = WriteSeed(folder + "/skybox", 1, 0, *skybox) && ok;
    ok = WriteSeed(folder + "/skybox_swapped", 1, 1, *skybox) && ok;
    DestroySingleObject(skybox);
    ReflectionProbe* reflection =
        static_cast<ReflectionProbe*>(Object::Produce(ReflectionProbe::kClassID, 0, kMemBaseObject, kCreateDefault));
    reflection->Reset();
    for (int r = 0; r < 3; ++r)
        ok = WriteSeed(folder + "/reflection_probe_" + kReaders[r], 2, r, *reflection) && ok;
    reflection->SetMode(ReflectionProbe::kModeRealtime);
    reflection->SetBoxProjection(true);
    // One negative, one zero and one positive extent go in together, on top of the reset state
    // used for the three files above.
    reflection->SetBoxSize(Vector3f(-3, 0, 2));
    ok = WriteSeed(folder + "/reflection_probe_realtime_flat", 2, 0, *reflection) && ok;
    DestroySingleObject(reflection);
    // The objects are destroyed before the engine that produced them is stopped; the projector
    // seeds need it still running.
    DestroySingleObject(probes);
    if (argc == 3)
        ok = WriteProjectorSeeds(argv[2]) && ok;
    orvex::bench::StopObjectModelEngine();
    return ok ? 0 : 1;
}
