#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "Tracking/SLAMMap/Keyframe.h"
#include "Tracking/SLAMMap/MapPoint.h"
#include "Tracking/SLAMTracking/Relocalisation/MapRelocaliser.h"
#include "Tracking/SLAMMap/SLAMMap.h"
#include "Tracking/SLAMMapper/Backend/SLAMMapperBackend.h"
#include "Tracking/SensorFusion/ImagePyramid.h"
#include "fuzz/SlamDensifyStep.h"
#include "fuzz/SlamFuzzing.h"

// The map relocaliser on a map from the input, step by step (each step one
// function, so that later steps can be appended): keyframes at any index
// (512 and past it included) with hostile poses, cameras and points seen at
// hostile image places, put into database entries by updateMapFromSLAMMap
// and by the hooks; then query features (descriptors copied from the
// stored ones or drawn, hostile places, orientations and scales) through
// relocalise with the switches from the input (each id counted once per
// pose or not): plain, voting, pruning and dumping in turn, and the frame's
// own pyramid, through the index and by the linear search; deactivated, the
// index holds nothing. Results stay finite and in their order. Then the densifier's step (fuzz/SlamDensifyStep.h) on the
// same map and on a map of its own.

namespace
{
using namespace VRIX;

struct RelocaliseFuzz
{
    SLAMConfiguration configuration;
    SmartPtr<SLAMMapperBackend> backend;
    SLAMMap* map = nullptr;
    MapHandle handle = 0;
    std::shared_ptr<ImagePyramid> pyramid;
    CameraCalibration camera;
    KitVector<BlurDFeature> queries;
};

// A folder of this input's own for the dump, made when first asked for and
// removed when the input is done (after every relocaliser closed the file).
struct DumpFolder
{
    std::string path;
    const std::string& get()
    {
        if (path.empty())
        {
            std::string made =
                (std::filesystem::temp_directory_path() / "orvex-tmp-fuzz-relocalise-XXXXXX").string();
            path = mkdtemp(made.data()) != nullptr ? made : std::string("/nonexistent");
        }
        return path;
    }
    ~DumpFolder()
    {
        std::error_code ignored;
        if (!path.empty() && path != "/nonexistent")
            std::filesystem::remove_all(path, ignored);
    }
};

void BuildMap(SlamFuzzReader& in, RelocaliseFuzz& s)
{
    s.configuration.backend.synchronous = 1;
    s.backend = new SLAMMapperBackend(nullptr, nullptr, &s.configuration);
    s.map = s.backend->mapStore().createMap();
    s.handle = s.map->handle();
    const float none[8] = {};
    s.camera.setParameters({96, 72}, {in.range(40, 120), in.range(40, 120)}, {48, 36}, none);
    ImageBuffer image;
    image.resize(KitSize{96, 72});
    const uint8_t pattern = in.byte();
    for (int y = 0; y < 72; ++y)
        for (int x = 0; x < 96; ++x)
            image.row(y)[x] = pattern < 20 ? 128 : uint8_t((x * x * pattern / 7 + y * 13 + (x ^ y) * 5) & 0xFF);
    s.pyramid = std::make_shared<ImagePyramid>(1 + in.byte() % 3);
    s.pyramid->build(image, true, 16);
    const int keyframes = in.byte() % 6;
    for (int k = 0; k < keyframes; ++k)
    {
        float pose[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
        for (int i = 9; i < 12; ++i)
            pose[i] = SlamFuzzHostileValue(in, -1, 1);
        if (in.byte() < 30)
            pose[in.byte() % 9] = SlamFuzzHostileValue(in, -2, 2);
        SmartPtr<Keyframe> keyframe =
            s.map->keyframes.createKeyframe(s.pyramid.get(), nullptr, nullptr, nullptr, s.camera, pose, nullptr, 1);
        if (!keyframe)
            continue;
        // Most at the next free index, some far past the record table.
        if (in.byte() < 40)
        {
            const uint16_t slot = uint16_t(500 + in.byte() * 2);
            keyframe->handle.slot = KeyframeHandle::kInvalid;
            if (!s.map->keyframes.insert(keyframe, slot))
                continue;
            s.map->listener->onKeyframeAdded(s.map, keyframe->handle);
        }
        else if (!s.map->keyframes.add(keyframe))
            continue;
        const int points = in.byte() % 24;
        for (int p = 0; p < points; ++p)
        {
            SmartPtr<MapPoint> point = s.map->points.createPoint(0, 0, uint8_t(in.byte() < 240));
            if (!point)
                continue;
            for (float& v : point->position)
                v = SlamFuzzHostileValue(in, -3, 3);
            const float pixel[2] = {SlamFuzzHostileValue(in, -10, 110), SlamFuzzHostileValue(in, -10, 80)};
            const float normalised[2] = {pixel[0] / 96, pixel[1] / 72};
            const ObservationHandle seen = point->addObservation(keyframe.get(), pixel, normalised, 0.0f);
            if (!seen.valid() || !keyframe->addObservationEntry(point.get(), seen))
                continue;
            s.map->points.addPoint(point);
        }
    }
}

void UpdateEntries(SlamFuzzReader& in, RelocaliseFuzz& s, MapRelocaliser& r)
{
    r.setCalibration(s.camera);
    r.addMap(s.handle, in.byte(), KitString("fuzzed"));
    r.addMap(MakeMapHandle(uint16_t(s.handle + 1), 3), 0, KitString("empty"));
    r.setMapNumber(s.handle, in.byte() < 200 ? s.map->id() : in.byte());
    r.updateMapFromSLAMMap(s.handle, 0, *s.map);
    r.activateMap(s.handle);
    r.activateMap(MakeMapHandle(uint16_t(s.handle + 1), 3));
    // Hooks with handles the map may not hold.
    const int hooks = in.byte() % 6;
    for (int i = 0; i < hooks; ++i)
    {
        const KeyframeHandle k{uint16_t(in.byte() * 3), uint16_t(in.byte())};
        const MapPointHandle p{uint32_t(in.byte()), uint32_t(in.byte())};
        switch (in.byte() % 4)
        {
        case 0:
            r.onKeyframeAdded(s.map, k);
            break;
        case 1:
            r.onKeyframeRemoved(s.map, k);
            break;
        case 2:
            r.onPointActiveChanged(s.map, p, in.byte() & 1);
            break;
        default:
            r.onObservationActiveChanged(s.map, p, ObservationHandle{uint16_t(in.byte()), uint16_t(in.byte())},
                                         in.byte() & 1);
            break;
        }
    }
}

void MakeQueries(SlamFuzzReader& in, RelocaliseFuzz& s, MapRelocaliser& r)
{
    KitVector<const DatabaseFeature*> stored;
    {
        KitLockGuard<KitMutex> guard(r.database().lock());
        KeyframeDatabaseEntry* e = r.database().findEntry(s.handle);
        if (e != nullptr)
            for (const DatabaseKeyframe& record : e->records)
                for (const DatabaseFeature& f : record.features)
                    stored.pushBack(&f);
        const int count = in.byte() % 60;
        for (int i = 0; i < count; ++i)
        {
            BlurDFeature q;
            if (!stored.empty() && in.byte() < 200)
            {
                const DatabaseFeature& f = *stored[(uint64_t(in.byte()) * 257 + in.byte()) % stored.size()];
                std::copy(f.descriptor, f.descriptor + kBlurDBytes, q.descriptor);
                q.inverseNorm = f.inverseNorm;
            }
            else
            {
                for (int8_t& b : q.descriptor)
                    b = int8_t(in.byte());
                q.inverseNorm = SlamFuzzHostileValue(in, 0, 0.1f);
            }
            q.x = SlamFuzzHostileValue(in, -20, 120);
            q.y = SlamFuzzHostileValue(in, -20, 90);
            q.nx = SlamFuzzHostileValue(in, -1, 1);
            q.ny = SlamFuzzHostileValue(in, -1, 1);
            q.orientation = int16_t(in.byte() * 8 - (in.byte() < 10 ? 3000 : 0));
            q.scale = in.byte() < 20 ? SlamFuzzHostileValue(in, -1, 1) : (in.byte() < 128 ? 1.0f : 0.5f);
            s.queries.pushBack(q);
        }
    }
}

void CheckResults(const MapRelocaliser& r)
{
    const KitVector<RelocalisationResult>& results = r.results();
    for (uint64_t i = 0; i < results.size(); ++i)
    {
        SlamFuzzCheck(SlamFuzzFinite(results[i].pose, 12));
        // Generation in the high half, id in the low: by generation, then id.
        if (i > 0)
            SlamFuzzCheck(results[i - 1].map < results[i].map);
    }
}

void Relocalise(SlamFuzzReader& in, RelocaliseFuzz& s)
{
    // Plain, voting, pruning, both, dumping (alone: allowed), dumping with
    // voting (refused).
    const uint8_t modes = in.byte();
    DumpFolder folder;
    for (int mode = 0; mode < 6; ++mode)
    {
        if (((modes >> mode) & 1) == 0 && mode != 0)
            continue;
        SLAMConfiguration c;
        c.relocalisation.voteSwitch = mode == 1 || mode == 3 || mode == 5;
        c.relocalisation.pruneSwitch = mode == 2 || mode == 3;
        c.relocalisation.dumpSwitch = mode >= 4;
        if (c.relocalisation.dumpSwitch)
            c.relocalisation.dumpFolder = KitString(folder.get().c_str());
        c.relocalisation.coarseLevel = in.byte() & 1;
        c.relocalisation.solverSwitchA = in.byte() & 1;
        // Each point and feature id counted once per pose: the map's ids
        // size nothing the pose search holds.
        c.relocalisation.solverSwitchB = in.byte() & 1;
        c.relocalisation.minCorrespondences = in.byte() < 30 ? int32_t(in.byte()) - 10 : 18;
        c.relocalisation.voteThreshold = in.byte() % 5;
        SmartPtr<MapRelocaliser> r(new MapRelocaliser(c));
        UpdateEntries(in, s, *r);
        s.queries.clear();
        MakeQueries(in, s, *r);
        // Twice the queries, so that more than 24 matches can arise.
        const uint64_t made = s.queries.size();
        for (uint64_t i = 0; i < made; ++i)
            s.queries.pushBack(s.queries[i]);
        r->relocaliseFeatures(s.queries, 96, 72);
        CheckResults(*r);
        r->relocalise(*s.pyramid);
        CheckResults(*r);
        // The linear search over the same entries, then the index emptied:
        // it holds the active entries' features alone.
        r->setIndexedSearch(false);
        r->relocaliseFeatures(s.queries, 96, 72);
        CheckResults(*r);
        r->deactivateMap(s.handle);
        r->deactivateMap(MakeMapHandle(uint16_t(s.handle + 1), 3));
        KitLockGuard<KitMutex> guard(r->database().lock());
        SlamFuzzCheck(r->database().indexedFeatureCount() == 0);
    }
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    SlamFuzzReader in{data, size};
    RelocaliseFuzz state;
    BuildMap(in, state);
    Relocalise(in, state);
    // The densifier on the same hostile map, then on a map of its own whose
    // views can agree.
    SmartPtr<SlamContext> context(new SlamContext("default"));
    DensifySlamMap(in, *state.map, &state.backend->mapStore(), context.get(), state.camera);
    RunSlamDensifyStep(in);
    return 0;
}
