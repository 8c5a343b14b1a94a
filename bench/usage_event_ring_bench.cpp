// The usage-event sender's take of a full ring: draining 512 queued events
// (a counted reference to each, oldest first) within 50 us.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>

#include "Tracking/Services/UsageEvents.h"
#include "bench/support/BenchTargets.h"
#include "bench/support/EngineBench.h"
#include "bench/support/KeepValue.h"

namespace
{
// Detections as the tracking nodes queue them.
void Fill(VRIX::UsageEventSink& sink)
{
    static const VRIX::KitString name("target");
    for (uint32_t i = 0; i < VRIX::UsageEventSink::kCapacity; ++i)
        sink.recordTrackableEvent(name, 1, VRIX::KitTimestamp::fromNanoseconds(i));
}

void BM_DrainUsageEvents512(benchmark::State& state)
{
    VRIX::SmartPtr<VRIX::UsageEventSink> sink(new VRIX::UsageEventSink());
    Fill(*sink);
    for (auto _ : state)
    {
        VRIX::KitVector<VRIX::SmartPtr<VRIX::QueuedUsageEvent>> drained = sink->drain();
        orvex::bench::KeepValue(drained.size());
        // Freeing the events and queuing the next 512 are the producers' and
        // the sender's later work, not the drain's.
        state.PauseTiming();
        if (drained.size() != VRIX::UsageEventSink::kCapacity)
            state.SkipWithError("the ring did not hold 512 events");
        drained = VRIX::KitVector<VRIX::SmartPtr<VRIX::QueuedUsageEvent>>();
        Fill(*sink);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_DrainUsageEvents512)->Apply(orvex::bench::Measure<300, 3>);

void Budget50us(benchmark::State& state)
{
    for (auto _ : state)
        orvex::bench::SpinFor(std::chrono::microseconds(50));
}
BENCHMARK(Budget50us)->Apply(orvex::bench::Measure<300, 3>);
}

ORVEX_BENCH_TARGET_WITHIN("BM_DrainUsageEvents512", "Budget50us", 1.0);
