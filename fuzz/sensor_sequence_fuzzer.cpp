#include <tinyxml.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

#include "Tracking/Graph/AttributeStore.h"
#include "Tracking/Graph/NodeGraph.h"
#include "Tracking/Graph/SensorSequence.h"

// A sensor replay file from bytes: loaded by the replay node of a graph, then
// replayed once through and a step into the second round, every published
// sample a "gyroscope-data" attribute, never more samples than steps.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace VRIX;
    static const std::string path = "/tmp/sensor_sequence_" + std::to_string(getpid()) + ".txt";
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return 0;
    std::fwrite(data, 1, size, file);
    std::fclose(file);

    SmartPtr<NodeGraph> graph(NodeGraph::create());
    INode* node = graph->createNode("SensorSequence", nullptr);
    if (node == nullptr)
        __builtin_trap();
    SmartPtr<INode> held(node);
    SensorSequence* sequence = TypeCast<SensorSequence>(node->node());
    TiXmlDocument document;
    document.Parse(("<Node><Config file='" + path + "'/></Node>").c_str());
    if (!sequence->configure(document.RootElement()))
        __builtin_trap();
    // Every step consumes at least one byte: size + 1 steps pass the end.
    const uint64_t steps = size + 2;
    for (uint64_t step = 0; step < steps; ++step)
    {
        sequence->process();
        if (sequence->isLoaded() && sequence->cursor() > size + 1)
            __builtin_trap();
    }
    SmartPtr<AttributeList> samples = graph->store().queryByName("gyroscope-data");
    if (samples && samples->size() > steps)
        __builtin_trap();
    graph->tearDown();
    std::remove(path.c_str());
    return 0;
}
