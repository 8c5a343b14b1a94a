/*
 * Turns one input into a depth side file beside a small grey frame, has an image sequence node of
 * a fresh graph load the pair, and passes each depth image it publishes to Use. Use runs that one
 * image through fusion and meshing, the tracker's depth terms, the conversions and the samplers in
 * turn. The two control bytes are reused by the stages, so one bit can steer several of them. A
 * broken rule ends in a trap, while input that a stage refuses just ends that path. The folder and
 * the fusion target are static and outlive a single input.
 */
#include <tinyxml.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>
#include <unistd.h>

#include "Tracking/Base/KitTime.h"
#include "Tracking/Base/PixelFormats.h"
#include "Tracking/Base/SharedImage.h"
#include "Tracking/Graph/Attribute.h"
#include "Tracking/Graph/AttributeStore.h"
#include "Tracking/Graph/ImageSequence.h"
#include "Tracking/Graph/NodeGraph.h"
#include "Tracking/SLAMReconstruction/DepthImages.h"
#include "Tracking/SLAMReconstruction/DepthFusion.h"
#include "Tracking/SLAMReconstruction/DepthNormalSampler.h"
#include "Tracking/SLAMMap/Keyframe.h"
#include "Tracking/SLAMReconstruction/Meshing/SurfaceMesh.h"
#include "Tracking/SLAMReconstruction/ReconstructionMesh.h"
#include "Tracking/SLAMMap/SLAMMap.h"
#include "Tracking/SLAMMapper/Backend/SLAMMapperBackend.h"
#include "Tracking/SLAMMap/MapSnapshot.h"
#include "Tracking/SLAMMapper/Hooks/DepthSamplingSettings.h"
#include "Tracking/SLAMMapper/Hooks/MapperTask.h"
#include "Tracking/SLAMMapper/Hooks/MapperSettings.h"
#include "Tracking/SLAMMapper/Hooks/VolumeDepthTracker.h"
#include "Tracking/SLAMMapper/Keyframes/ICPFeatureCreator.h"
#include "Tracking/SLAMMapper/ICP/ICPFeatureSet.h"
#include "Tracking/SLAMTracking/MapTracking/MapPointTracker.h"
#include "Tracking/SLAMTracking/MapTracking/TrackedPointDepthCost.h"
#include "fuzz/FuzzFiles.h"

// A frame's depth side file from bytes (after two control bytes) read by the
// image sequence as ".depth.zt" or ".depth.png", published in either depth
// format, then both conversions and the keyframe normal sampler with the
// filter and sampling the control bytes choose, then the depth-fusion
// worker's first frame (fused at once) and a mesh pass over its volume; the
// map tracker's two depth terms: the volume tracker's depth image (either
// format, a camera of another size) and the tracked points' depth samples
// at positions from the control bytes; the ICP feature maker's features
// (the sampler's samples refitted on the depth). Every sample, feature, mesh vertex, camera
// matrix entry and residual must be finite and every converted image
// readable whole.
namespace
{
using namespace VRIX;

// Reads every pixel through row(), so a converted image with a wrong size, stride or buffer is
// caught by the read itself; the values are not judged here.
template<class Element>
void Touch(const ImageBufferOf<Element>& image)
{
    // Volatile, because the sum is never used and the compiler could otherwise drop the loops with
    // their reads.
    volatile double sum = 0;
    for (int32_t y = 0; y < image.height(); ++y)
        for (int32_t x = 0; x < image.width(); ++x)
            sum = sum + static_cast<double>(image.row(y)[x]);
}

// One map of a synchronous back end, with a 640 x 480 camera the depth
// camera is scaled from.
struct FusionTarget
{
    // The small block limit bounds the volume's memory and the work of each input. The map needs
    // its calibration before a frame is added under its handle.
    FusionTarget()
    {
        configuration.backend.synchronous = 1;
        configuration.depthFusion.voxelSize = 0.05f;
        configuration.depthFusion.maxBlocks = 256;
        backend = new SLAMMapperBackend(nullptr, nullptr, &configuration);
        SLAMMap* map = backend->mapStore().createMap();
        const float none[8] = {};
        map->calibration.setParameters({640, 480}, {500, 500}, {320, 240}, none);
        handle = map->handle();
    }
    // Declared before the back end, which is given its address: members are destroyed in reverse
    // order, so the configuration outlives the back end.
    SLAMConfiguration configuration;
    SmartPtr<SLAMMapperBackend> backend;
    MapHandle handle = 0;
};

// The target is built on the first call and shared by later ones, so the settings that vary are
// written again each time, before the DepthFusion that is given them is made. With steps 5 the
// volume mode is 3, the integration method 2 and the turn 0.1 radians.
void FuseAndMesh(SharedImage* depth, uint8_t steps)
{
    static FusionTarget target;
    // Both fusion modes, every integration method.
    target.configuration.depthFusion.volumeMode = 2 + (steps & 1);
    target.configuration.depthFusion.integrationMethod = (steps >> 1) & 3;
    DepthFusion fusion(target.backend.get(), &target.configuration);
    // A pose a little off the origin, turned by the control byte.
    const float a = static_cast<float>(steps) * 0.02f;
    // Nine rotation values, a turn about the y axis, then the translation. The largest control
    // byte, 255, gives 5.1 radians, so views facing backwards occur too.
    const float pose[12] = {std::cos(a), 0, std::sin(a), 0, 1, 0, -std::sin(a), 0, std::cos(a), 0.1f, -0.2f, 0.3f};
    fusion.addFrame(target.handle, depth, pose, 3);
    DepthFusionVolume volume;
    // Copied straight after addFrame with no wait, which relies on the back end being synchronous.
    fusion.copyVolume(volume);
    MeshChannels mesh;
    // Stays false, so the pass is not cancelled through it and the checks below see a full mesh.
    const std::atomic<bool> stop{false};
    MeshPassStatistics statistics;
    MeshingTables meshing;
    extractFullVolume(volume, mesh, meshing, 0, statistics, nullptr, stop);
    for (float value : mesh.positions)
        if (!std::isfinite(value))
            __builtin_trap();
    // Indices must address existing vertices. A volume that yields no surface gives empty arrays
    // and passes both loops.
    for (uint32_t index : mesh.indices)
        if (index >= mesh.vertexCount())
            __builtin_trap();
}

void UseDepthTerms(SharedImage* depth, uint8_t control, uint8_t steps)
{
    // The tracked camera: the depth image's size, or 2, 3 or 5 times it.
    const float ratio = (control & 0x18) == 0 ? 1.0f : static_cast<float>(1 + ((control >> 3) & 3) + ((control >> 4) & 1));
    // Control bits 0x08, 0x10 and 0x18 give ratios 2, 4 and 5, so at 0x18 a depth image 100 pixels
    // wide meets a camera 500 wide.
    const float w = static_cast<float>(depth->width()) * ratio, h = static_cast<float>(depth->height()) * ratio;
    CameraCalibration camera;
    const float none[8] = {};
    camera.setParameters({w, h}, {w, w}, {w / 2, h / 2}, none);
    VolumeTrackerSettings settings;
    VolumeDepthTracker volume(settings);
    volume.setCalibration(camera);
    SmartPtr<SLAMMapSnapshot> empty(new SLAMMapSnapshot());
    // A snapshot without any map content must be refused; a model reported as bound here is an
    // error.
    if (volume.bindModel(*empty))
        __builtin_trap();
    const bool bound = volume.setDepthImage(*depth);
    // Checked whether or not the image was accepted, so a refused image must leave a finite matrix
    // too.
    for (int i = 0; i < 16; ++i)
        if (!std::isfinite(volume.depthCameraMatrix()[i]))
            __builtin_trap();
    if (bound && depth->format() == kPixelFormatDepthUShort)
    {
        Touch(volume.depthImage());
        // The negated comparison catches NaN as well as negative depth, since every comparison
        // with NaN is false; isfinite then catches infinity.
        for (int32_t y = 0; y < volume.depthImage().height(); ++y)
            for (int32_t x = 0; x < volume.depthImage().width(); ++x)
                if (!(volume.depthImage().row(y)[x] >= 0.0f) || !std::isfinite(volume.depthImage().row(y)[x]))
                    __builtin_trap();
    }
    volume.release();

    // Tracked points across and beyond the image (and one not a number),
    // each 2 m in front of an identity camera.
    ImageBuffer32 metres;
    DepthImageAsMetres(*depth, metres);
    // No metre image means there is nothing to sample, so the tracked points are skipped.
    if (metres.pixels() == nullptr)
        return;
    // Rows of width values, as the tracker's frames hold them.
    std::vector<float> dense(static_cast<size_t>(metres.width()) * static_cast<size_t>(metres.height()));
    // Copied row by row because the frame below takes a bare pointer with a width and height but
    // no stride, so any padding at the end of a row must go.
    for (int32_t y = 0; y < metres.height(); ++y)
        std::memcpy(dense.data() + static_cast<size_t>(y) * static_cast<size_t>(metres.width()), metres.row(y),
                    sizeof(float) * static_cast<size_t>(metres.width()));
    PointTrackingFrame frame;
    // The frame only borrows this pointer, so the vector has to live as long as the frame is used.
    frame.depthMetres = dense.data();
    frame.depthWidth = metres.width();
    frame.depthHeight = metres.height();
    KitVector<MeasurementLogEntry> log;
    KitVector<PointMeasurement> points;
    // Each measurement keeps a pointer into this log. Reserving all 17 entries first stops
    // pushBack from moving them, so the number must follow the loop's count.
    log.reserve(17);
    for (int32_t i = 0; i < 17; ++i)
    {
        MeasurementLogEntry entry;
        // Runs from -0.1 to 1.175 of the width, so points fall off both sides. With steps 100 the
        // first point lies at 100 / 200 - 0.1 = 0.4 of the width.
        entry.u = i == 16 ? NAN : (static_cast<float>((steps * (i + 1)) % 256) / 200.0f - 0.1f) * w;
        entry.v = i == 16 ? 0.0f : (static_cast<float>((control * (i + 3)) % 256) / 200.0f - 0.1f) * h;
        log.pushBack(entry);
        PointMeasurement m;
        m.world[0] = 0.1f * static_cast<float>(i % 5);
        m.world[2] = 2.0f;
        m.log = &log[static_cast<uint64_t>(i)];
        points.pushBack(m);
    }
    TrackedPointDepthCost cost;
    // Points outside the image or not a number may not make the fill fail as a whole.
    if (!cost.fill(frame, points, w, h))
        __builtin_trap();
    const float identity[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    const float error = cost.error(identity, true);
    if (!std::isfinite(error))
        __builtin_trap();
    float H[36] = {}, g[6] = {};
    cost.accumulate(identity, H, g);
    for (float v : g)
        if (!std::isfinite(v))
            __builtin_trap();
}

// The conversions are read whole here for either source format. The samplers then run under
// settings cut from the same two bytes, each on its own keyframe.
void Use(SharedImage* depth, uint8_t control, uint8_t steps)
{
    FuseAndMesh(depth, steps);
    UseDepthTerms(depth, control, steps);
    ImageBuffer32 metres;
    DepthImageAsMetres(*depth, metres);
    Touch(metres);
    ImageBuffer16 millimetres;
    DepthImageAsMillimetres(*depth, millimetres);
    Touch(millimetres);

    CameraCalibration camera;
    // Only the first coefficient is ever set; the initialiser leaves the other seven at zero.
    const float coefficients[8] = {(control & 0x40) ? -0.05f : 0.0f};
    const float w = static_cast<float>(depth->width()), h = static_cast<float>(depth->height());
    // A camera of another size than the depth: rescaled by the sampler.
    const float scale = (control & 0x80) ? 2.0f : 1.0f;
    camera.setParameters({w * scale, h * scale}, {w * scale, w * scale}, {w * scale / 2, h * scale / 2}, coefficients);
    DepthSamplingSettings settings;
    settings.filterKind = (control >> 3) & 3;
    settings.samplingMethod = (control >> 5) & 1;
    // Both steps can be zero, and the samplers must cope with that. A steps byte of 0x2B gives a
    // sample step of 3 and a grid step of 5.
    settings.sampleStep = steps & 7;
    settings.gridStep = (steps >> 3) & 15;
    settings.sampleCount = 200;
    // Seeded from the input so that a failing input draws the same random samples when it is
    // replayed.
    SeedRandom(steps);
    {
        ICPFeatureSettings icp;
        icp.leadingValue = settings.samplingMethod;
        icp.values[0] = settings.gridStep;
        icp.values[1] = settings.sampleCount;
        icp.values[2] = settings.filterKind;
        SmartPtr<ICPFeatureMaker> maker(new ICPFeatureMaker(icp));
        SmartPtr<Keyframe> keyframe(new Keyframe);
        keyframe->depthImage = depth;
        keyframe->calibration.assign(camera);
        const int32_t made = maker->make(*keyframe);
        const auto* set = dynamic_cast<const ICPFeatureSet*>(keyframe->features.get());
        // A positive return promises a feature set of exactly that size; zero or less promises
        // nothing, and the features are then left alone.
        if (made > 0 && (set == nullptr || set->features.size() != static_cast<uint64_t>(made)))
            __builtin_trap();
        if (made > 0)
            for (const ICPFeatureSet::Feature& f : set->features)
            {
                float length = 0.0f;
                for (int k = 0; k < 6; ++k)
                    if (!std::isfinite(f.values[k]))
                        __builtin_trap();
                for (int k = 3; k < 6; ++k)
                    length += f.values[k] * f.values[k];
                // Values 0 to 2 are a point that must lie in front of the camera, 3 to 5 its
                // normal. The squared length is compared, so a length of 1.0004 passes and 1.001
                // does not.
                if (!(f.values[2] > 0.0f) || std::fabs(length - 1.0f) > 1e-3f)
                    __builtin_trap();
            }
    }
    SmartPtr<DepthNormalSampler> sampler(new DepthNormalSampler(&settings));
    // A new keyframe, because the sampler declines one that already holds samples.
    SmartPtr<Keyframe> keyframe(new Keyframe);
    keyframe->depthImage = depth;
    const int32_t count = sampler->sampleKeyframe(keyframe.get(), camera);
    // A negative count is a refusal and ends the run; a count of zero must still leave a sample
    // set, an empty one.
    if (count < 0)
        return;
    auto* samples = static_cast<OrientedPointSamples*>(keyframe->orientedSamples.get());
    if (samples == nullptr || samples->samples.size() != static_cast<uint64_t>(count))
        __builtin_trap();
    for (uint64_t i = 0; i < samples->samples.size(); ++i)
        for (int k = 0; k < 3; ++k)
            if (!std::isfinite(samples->samples[i].position[k]) || !std::isfinite(samples->samples[i].normal[k]))
                __builtin_trap();
    // The keyframe now has its samples, so a second call must decline with -1 instead of sampling
    // again.
    if (sampler->sampleKeyframe(keyframe.get(), camera) != -1)
        __builtin_trap();
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    // Made once per process; each input overwrites the files in it.
    static const std::string folder = MakeFuzzFolder("slam_depth");
    const uint8_t control = data[0], steps = data[1];
    const std::string frame = folder + "/frame_00000.color.pgm";
    const std::string png = folder + "/frame_00000.depth.png", zt = folder + "/frame_00000.depth.zt";
    // Both kinds are removed first, since the last input may have left the other one and the
    // sequence could then read stale depth.
    unlink(png.c_str());
    unlink(zt.c_str());
    // The colour frame is a valid 4 x 4 grey image, so that loading gets as far as the depth. With
    // size 2 the depth file is written empty.
    if (!WriteFuzzFile(frame, std::string("P5\n4 4\n255\n") + std::string(16, '\x40')) ||
        !WriteFuzzBytes((control & 1) ? png : zt, data + 2, size - 2))
        return 0;

    SmartPtr<NodeGraph> graph(NodeGraph::create());
    {
        INode* node = graph->createNode("ImageSequence", nullptr);
        if (node == nullptr)
            __builtin_trap();
        // Holds the node for this block only, so this reference is gone before the graph is torn
        // down.
        SmartPtr<INode> held(node);
        node->setInstanceName("fuzz");
        // Bit 1 wins over bit 2: a control byte of 6 converts to unsigned short, and with neither
        // bit set the file's own format is kept.
        const std::string conversion = (control & 2) ? " convertDepthToUShort='true'" : (control & 4) ? " convertDepthToFloat='true'" : "";
        TiXmlDocument document;
        document.Parse(("<Node><Config file='" + folder + "/frame_%05d.color.pgm'" + conversion + "/></Node>").c_str());
        if (node->configure(document.RootElement()))
        {
            TypeCast<ImageSequence>(node->node())->process();
            SmartPtr<AttributeList> images = graph->store().queryByType(AttributeImage::typeId());
            for (uint64_t i = 0; images && i < images->size(); ++i)
            {
                SharedImage* image = TypeCast<AttributeImage>(images->at(i))->getImage();
                // The query returns colour images as well, so only the two depth formats go on.
                if (image != nullptr &&
                    (image->format() == kPixelFormatDepthFloat || image->format() == kPixelFormatDepthUShort))
                    Use(image, control, steps);
            }
            graph->store().clear();
        }
    }
    graph->tearDown();
    return 0;
}
