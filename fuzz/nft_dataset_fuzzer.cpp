#include <cstddef>
#include <cstdint>

#include "Tracking/Api/CameraDevice.h"
#include "Tracking/Base/KitLogger.h"
#include "Tracking/Base/PixelFormats.h"
#include "Tracking/Graph/AttributeKinds.h"
#include "Tracking/Graph/AttributeStore.h"
#include "Tracking/Graph/NodeGraph.h"
#include "Tracking/NaturalFeatureTracker/TrackerDataSet.h"
#include "Tracking/NaturalFeatureTracker/TrackerNode.h"
#include "fuzz/KitFuzzing.h"

// A natural-feature tracker data set (description and archive) from bytes
// through its load, then used as the tracker uses it: activated into a
// node's frame tracker, every target handed a pose hypothesis and its
// tracking reset, a time window set and applied for every target id,
// multi-target part offsets, button grids and edgel indexes checked,
// object targets resized and bounded; then frames run through tracking as a
// camera delivers them (the node in a graph with the camera's calibration,
// each target handed the detector's pose, four textured grey frames of the
// back camera moving a little each), deactivated, every image target
// destroyed by name and the set unloaded. Input: a flag byte (bit 0:
// the harness signs the archive with the dataset key it installed), the
// description's length (two bytes, little-endian), the description, then
// the archive bytes.
namespace
{
struct Harness : FuzzDataSetHarness
{
    Harness() : FuzzDataSetHarness("vrix-nft-dataset-fuzz") {}
};

constexpr int32_t kWidth = 640, kHeight = 480;
constexpr int64_t kFrameInterval = 33'333'333;

// Textured blocks of a fixed pseudo-random grey, moved by the frame number.
void DrawFrame(uint8_t* pixels, int32_t stride, int64_t frame)
{
    for (int32_t y = 0; y < kHeight; ++y)
        for (int32_t x = 0; x < kWidth; ++x)
        {
            const uint32_t bx = static_cast<uint32_t>(x + frame * 2) / 8, by = static_cast<uint32_t>(y + frame) / 8;
            uint32_t value = bx * 73856093u ^ by * 19349663u;
            value = value * 1664525u + 1013904223u;
            pixels[static_cast<int64_t>(y) * stride + x] = static_cast<uint8_t>(value >> 24);
        }
}

// The back camera's calibration, the detector's pose of every image target
// on the first frame, then four frames through the node as a camera step
// brings them.
void RunFrames(VRIX::NodeGraph& graph, VRIX::DuridazAZO5& node, VRIX::TrackingTargetSet& targets)
{
    using namespace VRIX;
    const float size[2] = {kWidth, kHeight}, principal[2] = {kWidth / 2, kHeight / 2}, focal[2] = {500, 500},
                distortion[4] = {};
    publishCameraCalibration(&graph, size, principal, focal, distortion, "camera-back");
    const float pose[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 300};
    for (int64_t frame = 1; frame <= 4; ++frame)
    {
        SmartPtr<SharedImage> image(
            graph.imagePool().acquire(KitSize{kWidth, kHeight}, KitSize{kWidth, kHeight}, kPixelFormatGrayscale, 16));
        if (!image)
            __builtin_trap();
        DrawFrame(image->pixels(), image->stride(), frame);
        const KitTimestamp time = KitTimestamp::fromNanoseconds(frame * kFrameInterval);
        if (frame == 1)
            for (TrackerImageTarget* target : targets.imageTargets)
            {
                SmartPtr<AttributePose> found(graph.attributePool().acquire<AttributePose>());
                found->setName(target->getName().c_str());
                found->setSource("DetectorNFT5");
                found->setFlags(0);
                found->setPose(pose);
                found->setPayload(TaggedByteArray(target->getName().c_str(), 0));
                found->setDataTime(time);
                graph.store().publish(found.get());
            }
        auto* attribute = graph.attributePool().acquire<AttributeImage>();
        attribute->setName("camera-image");
        attribute->setSource("camera-back");
        attribute->setDataTime(time);
        attribute->setImage(image.get());
        graph.store().publish(attribute);
        node.process();
        graph.collectGarbage();
    }
    clearCameraCalibration(&graph, "camera-back");
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace VRIX;
    Harness& harness = FuzzHarness<Harness>();
    bool signedByHarness = false;
    if (!harness.files.Write(data, size, signedByHarness))
        return 0;
    SmartPtr<NodeGraph> graph(NodeGraph::create());
    graph->registerFactory(new TypedNodeFactory<DuridazAZO5>("DuridazAZO5"));
    INode* made = graph->createNode("DuridazAZO5", nullptr);
    if (made == nullptr)
        __builtin_trap();
    SmartPtr<INode> held(made);
    DuridazAZO5* node = static_cast<DuridazAZO5*>(made->node());
    if (!node->configure(nullptr) || !node->initEngine())
        __builtin_trap();
    IDataSet* face = node->createDataSet(0);
    auto* set = static_cast<DuridazAZO5_DataSet*>(face->getDataSet());
    const bool loaded = face->load(StoragePath(harness.files.description.c_str(), kStorageFull));
    // Targets come only from a signed archive.
    if (!signedByHarness && (!set->imageTargets().empty() || !set->objectTargets().empty()))
        __builtin_trap();
    if (loaded && node->activateDataSet(face))
    {
        TrackingTargetSet* targets = set->targetSet();
        const float pose[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 1};
        if (targets != nullptr)
        {
            for (TrackerImageTarget* target : targets->imageTargets)
            {
                target->addPrior(pose, KitString("fuzz"));
                target->resetTracking();
                node->setTimeWindow(target->getUniqueId(), 1, 1);
                for (int32_t b = 0; b < target->buttons().getVirtualButtonCount(); ++b)
                {
                    float rectangle[4];
                    target->buttons().getVirtualButton(b)->getRectangle(rectangle);
                }
                // A button's grid lies on its target's texture.
                for (const NaturalFeatures::TrackerVirtualButton* button : target->virtualButtons())
                    if (button->samples.size() != button->sampleValues.size() || button->target != target)
                        __builtin_trap();
                if (target->trackingState().edgeModel.edgelTable.size() != target->edgelSet().working.size())
                    __builtin_trap();
                targets->currentImages().pushBack(target);
            }
            for (TrackerMultiTarget* multi : targets->multiTargets)
            {
                float offset[12];
                for (int32_t p = 0; p < multi->getPartCount(); ++p)
                    if (!multi->getPartOffset(p, offset) || multi->partTarget(p) == nullptr)
                        __builtin_trap();
                multi->addPrior(pose, KitString("fuzz"));
            }
            for (TrackerObjectTarget* object : targets->objectTargets)
            {
                object->addPrior(pose, KitString("fuzz"));
                object->setSize(2.0f);
                object->updateBounds();
            }
            node->timeWindows().extend(0, targets->currentImages());
            node->timeWindows().apply(2, *targets);
            node->resetTracking();
            RunFrames(*graph, *node, *targets);
        }
        node->deactivateDataSet(face);
    }
    for (int64_t i = static_cast<int64_t>(set->imageTargets().size()); i-- > 0;)
    {
        const KitString name = set->imageTargets()[static_cast<uint64_t>(i)]->getName();
        set->destroyTargetsNamed(name.c_str());
    }
    face->unload();
    ReleaseReference(face);
    held = nullptr;
    graph->tearDown();
    return 0;
}
