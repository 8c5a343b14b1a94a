#include "Tracking/Graph/SensorSequence.h"

#include <tinyxml.h>

#include <cstdio>
#include <cstring>

#include "Tracking/Base/KitMemory.h"
#include "Tracking/Base/KitStorage.h"
#include "Tracking/Graph/Attribute.h"
#include "Tracking/Graph/NodeGraph.h"
#include "Tracking/Graph/SensorNodes.h"

namespace VRIX
{
VRIX_DEFINE_TYPE(SensorSequence, "SensorSequence")

namespace
{
constexpr int kFields = 5;
// A field is parsed from at most this many characters (longer numbers
// overflow anyway).
constexpr uint64_t kFieldLimit = 127;
}

class SequenceFace final : public ISensorSequence
{
public:
    explicit SequenceFace(SensorSequence* node) : ISensorSequence(node, node->interfaces()), m_Node(*node) {}
    // The argument is not used: the node loads the file "name".
    bool selectSensor(const uint32_t*) override
    {
        m_Node.load("name");
        return true;
    }
    bool closeSensor() override { return true; }

private:
    SensorSequence& m_Node;
};

SensorSequence::SensorSequence()
    : BaseNode(0, 0, "SensorSequence"), m_Source(new ISourceNode(this)), m_Sequence(new SequenceFace(this))
{
    registerInterface(ISourceNode::interfaceName(), ISourceNode::typeId(), m_Source);
    registerInterface(ISensorSequence::interfaceName(), ISensorSequence::typeId(), m_Sequence);
}

SensorSequence::~SensorSequence()
{
    unload();
    delete m_Sequence;
    delete m_Source;
}

void SensorSequence::unload()
{
    CountedFree(m_Buffer);
    m_Buffer = nullptr;
    m_Size = 0;
    m_Cursor = 0;
    m_Loaded = false;
}

bool SensorSequence::configure(const XmlElement* element)
{
    if (element == nullptr)
        return false;
    const TiXmlElement* config = element->FirstChildElement("Config");
    const char* file = config != nullptr ? config->Attribute("file") : nullptr;
    if (file == nullptr)
        return false;
    load(file);
    return true;
}

bool SensorSequence::load(const char* path)
{
    unload();
    const StoragePath storagePath(path, kStorageFull);
    StorageManager& storage = StorageManager::instance();
    if (!storage.fileExists(storagePath))
        return false;
    KitInputFile* file = storage.openFile(storagePath, 0);
    if (file == nullptr)
        return false;
    const uint64_t size = file->size();
    uint8_t* buffer = size != 0 && size <= SIZE_MAX ? static_cast<uint8_t*>(CountedMalloc(static_cast<size_t>(size)))
                                                     : nullptr;
    const uint64_t read = buffer != nullptr ? file->read(buffer, size) : 0;
    // The bytes are all in memory: the file is not kept open.
    KitInputFile::destroy(file);
    if (buffer == nullptr || read < size)
    {
        CountedFree(buffer);
        return false;
    }
    m_Buffer = buffer;
    m_Size = read;
    m_Loaded = true;
    return true;
}

void SensorSequence::process()
{
    if (!m_Loaded)
        return;
    // A last line without a line end leaves the cursor one past the end.
    if (m_Cursor >= m_Size)
    {
        if (!m_Loop)
            return;
        m_Cursor = 0;
    }
    const char* line = reinterpret_cast<const char*>(m_Buffer) + m_Cursor;
    const uint64_t rest = m_Size - m_Cursor;
    uint64_t length = 0;
    while (length < rest && line[length] != '\n' && !(line[length] == '\r' && length + 1 < rest && line[length + 1] == '\n'))
        ++length;
    m_Cursor += length + 1;
    if (length <= 10)
        return;

    // Fields at every blank and tab; two separators in a row make an empty one.
    uint64_t starts[kFields] = {};
    uint64_t lengths[kFields] = {};
    int fields = 0;
    uint64_t from = 0;
    for (uint64_t i = 0; i <= length; ++i)
    {
        if (i < length && line[i] != ' ' && line[i] != '\t')
            continue;
        if (fields == kFields)
            return;
        starts[fields] = from;
        lengths[fields] = i - from;
        ++fields;
        from = i + 1;
    }
    if (fields != kFields || lengths[0] != 11 || std::memcmp(line, "SENSOR_GYRO", 11) != 0)
        return;
    char text[kFieldLimit + 1];
    auto field = [&](int index) {
        const uint64_t n = lengths[index] < kFieldLimit ? lengths[index] : kFieldLimit;
        std::memcpy(text, line + starts[index], n);
        text[n] = '\0';
        return text;
    };
    unsigned long long time = 0;
    std::sscanf(field(1), "%llu", &time);
    float value[3] = {0, 0, 0};
    for (int axis = 0; axis < 3; ++axis)
        std::sscanf(field(2 + axis), "%f", &value[axis]);
    publishSample(time, value);
}

void SensorSequence::publishSample(uint64_t time, const float value[3])
{
    NodeGraph* graph = getGraph();
    if (graph == nullptr)
        return;
    SmartPtr<AttributeVec3F> attribute(
        TypeCast<AttributeVec3F>(graph->attributePool().acquire(AttributeVec3F::typeId())));
    if (!attribute)
        return;
    attribute->setSource(getName().c_str());
    attribute->setName("gyroscope-data");
    attribute->setCreationTime(KitTimestamp::now());
    attribute->setDataTime(KitTimestamp::fromNanoseconds(static_cast<int64_t>(time)));
    attribute->setDuration(KitTimestamp::fromSeconds(0.05));
    attribute->set(value);
    graph->store().publish(attribute.get());
}
}
