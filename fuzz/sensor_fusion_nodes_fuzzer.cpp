#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include <tinyxml.h>

#include "Tracking/Base/KitXml.h"
#include "Tracking/Base/PixelFormats.h"
#include "Tracking/Graph/AttributeKinds.h"
#include "Tracking/Graph/Attribute.h"
#include "Tracking/Graph/AttributeStore.h"
#include "Tracking/Graph/NodeGraph.h"
#include "Tracking/Graph/SensorNodes.h"
#include "Tracking/SensorFusion/SensorFusionCore.h"
#include "Tracking/SensorFusion/SensorFusionNodes.h"
#include "fuzz/FuzzFiles.h"
#include "fuzz/SensorFusionFuzz.h"

// The sensor-fusion nodes from bytes: the input up to its first zero byte
// is an XML document through the kit's guarded parser, its root element
// handed to both nodes' configuration (the prediction node's "Config"
// "file" names a parameter file, which the harness writes from the input's
// second part, up to the next zero byte); the rest drives ten frames of a
// 160 x 120 camera through both nodes as a graph runs them, each frame
// after the motion samples of its record: per frame one byte of sample
// count (at most 40), then 13 bytes per sample (a kind byte, a signed
// 16-bit clock step in microseconds, then three 16-bit values scaled into
// floats, or any float bits with the kind's high bit, then four bytes of
// those bits); each frame's image is drawn from the whole input, and the
// update node is reset after every fourth frame. The core stays finite
// after every frame.
namespace
{
using namespace VRIX;
using namespace VRIX::SensorFusion;

struct Reader
{
    const uint8_t* at;
    const uint8_t* end;
    bool take(void* out, size_t n)
    {
        if (static_cast<size_t>(end - at) < n)
            return false;
        std::memcpy(out, at, n);
        at += n;
        return true;
    }
};

void Publish(NodeGraph& graph, const char* name, int64_t time, const float value[3])
{
    auto* a = TypeCast<AttributeVec3F>(graph.attributePool().acquire(AttributeVec3F::typeId()));
    a->setName(name);
    a->setDataTime(KitTimestamp::fromNanoseconds(time));
    a->set(value);
    graph.store().publish(a);
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string folder = "/tmp/sensor_fusion_nodes_" + std::to_string(getpid());
    static const bool made = [] {
        mkdir(folder.c_str(), 0700);
        RemoveFuzzFolderAtExit(folder);
        return true;
    }();
    (void)made;
    const uint8_t* end = data + size;
    const uint8_t* split = static_cast<const uint8_t*>(std::memchr(data, '\0', size));
    const uint8_t* fileEnd =
        split != nullptr ? static_cast<const uint8_t*>(std::memchr(split + 1, '\0', static_cast<size_t>(end - split - 1)))
                         : nullptr;
    const std::string parameters = folder + "/sfnode.txt";
    WriteFuzzFile(parameters, split != nullptr ? std::string(reinterpret_cast<const char*>(split + 1),
                                                             reinterpret_cast<const char*>(fileEnd != nullptr ? fileEnd : end))
                                               : std::string());
    if (chdir(folder.c_str()) != 0)
        return 0;

    SmartPtr<NodeGraph> graph(NodeGraph::create());
    for (int32_t i = 0; i < SensorFusionNodeFactoryCount(); ++i)
        graph->registerFactory(CreateSensorFusionNodeFactory(i));
    {
        SmartPtr<INode> predictFace(graph->createNode("SensorFusionPredict", nullptr));
        SmartPtr<INode> updateFace(graph->createNode("SensorFusionUpdate", nullptr));
        auto* predict = static_cast<SensorFusionPredict*>(predictFace->node());
        auto* update = static_cast<SensorFusionUpdate*>(updateFace->node());
        update->core().fitReport->setEnabled(false);
        TiXmlDocument* document =
            ParseXmlText(reinterpret_cast<const char*>(data), static_cast<uint64_t>((split != nullptr ? split : end) - data));
        const TiXmlElement* root = document != nullptr ? document->RootElement() : nullptr;
        predict->configure(root);
        update->configure(root);
        DeleteXmlDocument(&document);
        // The file the configuration names may be any path: the harness's own
        // stands in for it unless it names nothing.
        if (!predict->parameterFile().empty())
        {
            TiXmlDocument own;
            const std::string xml = "<Node><Config file=\"" + parameters + "\"/></Node>";
            own.Parse(xml.c_str());
            predict->configure(own.RootElement());
        }
        update->findInterface<ITracker>()->init();

        CameraCalibration camera;
        const float none[8] = {};
        camera.setParameters(Vec2{160, 120}, Vec2{130, 130}, Vec2{80, 60}, none);
        for (BaseNode* node : {static_cast<BaseNode*>(predict), static_cast<BaseNode*>(update)})
        {
            IVisionTracker* vision = node->findInterface<IVisionTracker>();
            vision->setCameraName(KitString("camera"));
            vision->setCalibration(&camera);
        }
        Reader in{fileEnd != nullptr ? fileEnd + 1 : end, end};
        int64_t clock = 1000000000;
        // The frames are drawn from the input (a fixed byte for an empty one).
        static const uint8_t kEmpty = 0x5a;
        const uint8_t* pattern = size > 0 ? data : &kEmpty;
        const size_t patternSize = size > 0 ? size : 1;
        for (int frame = 0; frame < 10; ++frame)
        {
            uint8_t count = 0;
            in.take(&count, 1);
            for (int s = 0; s < count % 41; ++s)
            {
                uint8_t kind = 0;
                int16_t step = 0;
                int16_t raw[3] = {};
                if (!in.take(&kind, 1) || !in.take(&step, 2) || !in.take(raw, 6))
                    break;
                uint32_t bits = 0;
                in.take(&bits, 4);
                clock += int64_t(step) * 1000;
                float value[3];
                for (int i = 0; i < 3; ++i)
                    value[i] = static_cast<float>(raw[i]) / 1000.0f;
                if ((kind & 0x80) != 0)
                    std::memcpy(&value[kind % 3], &bits, sizeof bits);
                Publish(*graph, (kind & 1) != 0 ? "gyroscope-data" : "accelerometer-data", clock, value);
            }
            clock += 33'333'333;
            SmartPtr<SharedImage> image(
                graph->imagePool().acquire(KitSize{160, 120}, KitSize{160, 120}, kPixelFormatGrayscale, 16));
            if (!image)
                break;
            for (int32_t y = 0; y < 120; ++y)
                for (int32_t x = 0; x < 160; ++x)
                {
                    const size_t k = static_cast<size_t>(y * 160 + x + frame * 7) % patternSize;
                    image->pixels()[int64_t(y) * image->stride() + x] = static_cast<uint8_t>(pattern[k] ^ (x * y));
                }
            auto* attribute = graph->attributePool().acquire<AttributeImage>();
            attribute->setName("camera-image");
            attribute->setSource("camera");
            attribute->setDataTime(KitTimestamp::fromNanoseconds(clock));
            attribute->setImage(image.get());
            graph->store().publish(attribute);
            predict->process();
            update->process();
            if (!SoundFilterState(update->core()))
                __builtin_trap();
            ISensorFusion* fusion = update->findInterface<ISensorFusion>();
            if ((frame & 3) == 3)
                fusion->reset();
        }
    }
    graph->tearDown();
    return 0;
}
