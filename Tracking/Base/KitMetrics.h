#pragma once
#include <cstdint>

// The kit's performance-metric sink: a metric name with a printf-style
// body. It keeps nothing in this system (no metrics service runs); the
// bodies are still formatted so a sink can be added without touching the
// callers.
namespace VRIX
{
// 0 when the sink accepted the metric.
int32_t ReportPerformanceMetric(const char* name, const char* format, ...) __attribute__((format(printf, 2, 3)));
}
