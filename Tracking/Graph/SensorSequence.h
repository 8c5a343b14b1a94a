#pragma once
#include <cstdint>

#include "Tracking/Graph/SourceNode.h"

// Replays gyroscope samples from a text file as a live gyroscope would
// publish them: every step of the node publishes the sample of one line as a
// "gyroscope-data" attribute. A sample line has five fields between single
// blanks or tabs: "SENSOR_GYRO", the time in nanoseconds and the x, y and z
// rates; other lines are skipped. At the end the file starts again while the
// node loops (the default).
namespace VRIX
{
class SensorSequence final : public BaseNode
{
    VRIX_TYPE(SensorSequence, BaseNode)

public:
    SensorSequence();
    ~SensorSequence() override;

    // Loads the file named by the "Config" element's "file" attribute (FULL
    // storage); true once the element names one, loaded or not.
    bool configure(const XmlElement* element) override;
    // Replays one line.
    void process() override;
    bool publicSetThreaded(bool) override { return false; }

    // Reads the whole file into memory (and closes it); false for a missing,
    // empty or short-read file, which leaves the node unloaded.
    bool load(const char* path);
    bool isLoaded() const { return m_Loaded; }
    void setLooping(bool on) { m_Loop = on; }
    bool isLooping() const { return m_Loop; }
    // The read position in the loaded bytes.
    uint64_t cursor() const { return m_Cursor; }
    ISourceNode* sourceInterface() const { return m_Source; }

private:
    void unload();
    void publishSample(uint64_t time, const float value[3]);

    ISourceNode* m_Source;
    class SequenceFace* m_Sequence;
    bool m_Loop = true;
    uint8_t* m_Buffer = nullptr;
    uint64_t m_Size = 0;
    uint64_t m_Cursor = 0;
    bool m_Loaded = false;
};
}
