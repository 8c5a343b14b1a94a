#pragma once
// A detection engine with both verifiers, a 640 x 480 camera of focal
// length 500, and detector databases on its shared vocabulary tree built
// from drawn textures: what the detector's working state sets up. Header
// only (the engine's tests and its benchmark).
#include <memory>
#include <string>
#include <vector>

#include "Tracking/ImageTargets/DetectionEngine.h"
#include "Tracking/ImageTargets/DetectorDatabase.h"
#include "Tracking/ImageTargets/TargetVerifiers.h"
#include "Tracking/ImageTargets/VocabularyTree.h"
#include "tests/support/DetectorTextures.h"
#include "tests/support/WarpedFrames.h"

namespace VRIX::test
{
struct DrawnTarget
{
    std::string name;
    std::vector<uint8_t> texture;
    int32_t width = 0, height = 0;
    std::vector<DetectorFeature> features;
};

class DetectionScene
{
public:
    explicit DetectionScene(const DetectionParameters& parameters = DetectionParameters(), bool withPlanar = true)
        : engine(new DetectionEngine(parameters))
    {
        if (withPlanar)
            engine->addVerifier(&planar);
        engine->addVerifier(&object);
        camera.fill(engine->calibration());
    }
    ~DetectionScene()
    {
        for (size_t i = 0; i < databases.size(); ++i)
        {
            engine->setSlot(nullptr, static_cast<int32_t>(i));
            if (databases[i] == nullptr)
                continue;
            databases[i]->unindexAll();
            engine->vocabulary()->attach(nullptr, nullptr, static_cast<int32_t>(i));
        }
        databases.clear();
        engine.reset();
    }

    DrawnTarget draw(const std::string& name, uint32_t seed, int32_t width = 320, int32_t height = 240)
    {
        DrawnTarget t;
        t.name = name;
        t.width = width;
        t.height = height;
        t.texture = orvex::test::DrawTexture(width, height, seed);
        t.features = orvex::test::PlanarTargetFeatures(engine->extractor(), t.texture, width, height);
        return t;
    }

    DetectorDatabase* database(int32_t slot)
    {
        if (databases.size() <= static_cast<size_t>(slot))
            databases.resize(slot + 1);
        if (databases[slot] == nullptr)
        {
            databases[slot].reset(new DetectorDatabase(engine->vocabulary()));
            databases[slot]->setDataSetSlot(slot);
            engine->vocabulary()->attach(&databases[slot]->store(), nullptr, slot);
        }
        return databases[slot].get();
    }

    // A planar target whose larger side is `size` units.
    PlanarDetectorTarget* addPlanar(int32_t slot, const DrawnTarget& drawn, float size = 1.0f)
    {
        auto* target = new PlanarDetectorTarget();
        target->name = KitString(drawn.name.c_str());
        target->identifier = KitString(drawn.name.c_str());
        const float side = static_cast<float>(std::max(drawn.width, drawn.height));
        target->width = size * drawn.width / side;
        target->height = size * drawn.height / side;
        database(slot)->addTarget(target, drawn.features.data(), 0, drawn.features.size(), 0);
        return target;
    }

    ObjectDetectorTarget* addObject(int32_t slot, const std::string& name, const std::vector<DetectorFeature>& features,
                                    uint16_t views)
    {
        auto* target = new ObjectDetectorTarget();
        target->name = KitString(name.c_str());
        target->identifier = KitString(name.c_str());
        target->viewCount = views;
        target->scale = 1.0f;
        database(slot)->addTarget(target, features.data(), 0, features.size(), 0);
        return target;
    }

    void activate(int32_t slot)
    {
        DetectorDatabase* db = database(slot);
        db->indexAll();
        engine->setSlot(db, slot);
    }

    bool detect(const orvex::test::GreyFrame& frame, int32_t levels = 3)
    {
        orvex::test::MakePyramid(frame, levels, pyramid);
        return engine->detect(pyramid.pointers, pyramid.count, excluded, nullptr);
    }

    std::unique_ptr<DetectionEngine> engine;
    HomographyVerifier planar;
    PoseVerifier object;
    orvex::test::WarpCamera camera;
    std::vector<std::unique_ptr<DetectorDatabase>> databases;
    orvex::test::WarpPyramid pyramid;
    KitVector<PackedTargetId> excluded;
};
}
