#pragma once
#include <cstddef>
#include <cstdint>

// The filter's trace lines: each is composed piece by piece with printf
// formats into a text buffer of the core, replacing the previous line, and
// handed whole to the sink the core's owner set. With no sink nothing is
// composed. A line is composed at its level when the trace level
// (`dumpSFInputData`) is at least that level: level 0 always, 1 above 0, 2
// above 1. A piece that would pass the buffer's end is cut there, and
// the pieces after it add nothing.
namespace VRIX::SensorFusion
{
class TraceSink
{
public:
    virtual ~TraceSink() = default;
    // One finished line (text, its length without the terminator). Called
    // on the thread that composed it.
    virtual void traceLine(const char* text, size_t length) = 0;
};

// The core's buffer: 12,288 bytes; most lines keep 12,286 characters, the
// reset and initialisation lines 12,287.
struct TraceBuffer
{
    static constexpr size_t kBytes = 12288;

    TraceSink* sink = nullptr;
    size_t length = 0;
    char text[kBytes];

    TraceBuffer() { text[0] = '\0'; }
};

class TraceLine
{
public:
    static constexpr size_t kLineCapacity = TraceBuffer::kBytes - 1;
    static constexpr size_t kWholeCapacity = TraceBuffer::kBytes;

    // A line of the core's buffer at the line's level, when the trace level
    // allows it and a sink is set.
    TraceLine(TraceBuffer& buffer, int32_t lineLevel, int32_t traceLevel, size_t capacity = kLineCapacity);
    // A line of a buffer of the caller's (the lines that keep their own).
    TraceLine(char* text, size_t capacity, TraceSink* sink, int32_t lineLevel, int32_t traceLevel);
    // Hands the line to the sink.
    ~TraceLine();
    TraceLine(const TraceLine&) = delete;
    TraceLine& operator=(const TraceLine&) = delete;

    // Whether the line is being composed (callers may skip their loops).
    explicit operator bool() const { return m_Text != nullptr; }
    void piece(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // " %.6e" (or the given format) for each of count values.
    void values(const char* format, const double* values, int32_t count);

    const char* text() const { return m_Text; }
    size_t length() const { return m_Length; }

private:
    char* m_Text;
    size_t m_Capacity;
    size_t m_Length;
    TraceSink* m_Sink;
    size_t* m_BufferLength;
};
}
