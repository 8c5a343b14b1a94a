/*
 * Composes one trace line over an object's lifetime: the constructor decides whether the line is
 * wanted, pieces append to it, and the destructor passes the finished text to the sink. A null
 * text pointer marks an unwanted line, which the later steps test for. Lines on one TraceBuffer
 * share its storage, so one must end before the next begins.
 */
#include "Tracking/SensorFusion/FilterTrace.h"

#include <cstdarg>
#include <cstdio>

namespace VRIX::SensorFusion
{
namespace
{
bool Composed(int32_t lineLevel, int32_t traceLevel, const TraceSink* sink)
{
    return sink != nullptr && (lineLevel <= 0 || traceLevel >= lineLevel);
}
}

TraceLine::TraceLine(TraceBuffer& buffer, int32_t lineLevel, int32_t traceLevel, size_t capacity)
    : TraceLine(buffer.text, capacity < TraceBuffer::kBytes ? capacity : TraceBuffer::kBytes, buffer.sink, lineLevel,
                traceLevel)
{
    // An unwanted line leaves the buffer's previous text and length untouched.
    if (m_Text != nullptr)
    {
        m_BufferLength = &buffer.length;
        buffer.length = 0;
    }
}

TraceLine::TraceLine(char* text, size_t capacity, TraceSink* sink, int32_t lineLevel, int32_t traceLevel)
    : m_Text(Composed(lineLevel, traceLevel, sink) && capacity > 0 ? text : nullptr), m_Capacity(capacity),
      m_Length(0), m_Sink(sink), m_BufferLength(nullptr)
{
    if (m_Text != nullptr)
        m_Text[0] = '\0';
}

TraceLine::~TraceLine()
{
    if (m_Text == nullptr)
        return;
    if (m_BufferLength != nullptr)
        *m_BufferLength = m_Length;
    m_Sink->traceLine(m_Text, m_Length);
}

void TraceLine::piece(const char* format, ...)
{
    if (m_Text == nullptr || m_Length + 1 >= m_Capacity)
        return;
    const size_t room = m_Capacity - m_Length;
    va_list arguments;
    va_start(arguments, format);
    // The result is the length the whole piece would need, not what fitted: with 10 bytes left, a
    // 15-character piece adds 9 and the terminator takes the tenth.
    const int written = std::vsnprintf(m_Text + m_Length, room, format, arguments);
    va_end(arguments);
    if (written < 0)
        return;
    // Cut at the buffer's end.
    m_Length += static_cast<size_t>(written) < room ? static_cast<size_t>(written) : room - 1;
}

void TraceLine::values(const char* format, const double* values, int32_t count)
{
    if (m_Text == nullptr)
        return;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    for (int32_t i = 0; i < count && m_Length + 1 < m_Capacity; ++i)
        piece(format, values[i]);
#pragma GCC diagnostic pop
}
}
