#pragma once
#include <cstdint>

// The kit's performance-metric sink: a metric name with a printf-style
// body. No metrics service runs in this system, so by default no sink is
// set and a metric is dropped before its body is formatted (the tracker
// reports ten a target a frame). A sink set here receives every formatted
// body; the callers stay the same either way.
namespace VRIX
{
using PerformanceMetricSink = void (*)(const char* name, const char* body);

// Null: metrics are dropped unformatted. Returns the previous sink.
PerformanceMetricSink SetPerformanceMetricSink(PerformanceMetricSink sink);
// Whether a sink is set: callers may skip preparing a metric without one.
bool PerformanceMetricSinkSet();

// 0 when the metric was accepted: handed to the sink, or dropped without
// one. -1 for a null name or format, or a body the C library cannot format.
int32_t ReportPerformanceMetric(const char* name, const char* format, ...) __attribute__((format(printf, 2, 3)));
}
