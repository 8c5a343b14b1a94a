// Shared main of the benchmark programs: runs the benchmarks, then checks the
// program's targets against what this run measured.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench/support/BenchTargetsInternal.h"

namespace
{
// The best figures of one benchmark over its repetitions. Time and rate are kept apart, so they
// may come from different repetitions; runs 0 marks a slot that holds nothing yet.
struct Measured
{
    double secondsPerIteration = 0;
    double bytesPerSecond = 0;
    int runs = 0;
};

// The name a target may use: the reported name without the options that only
// say how long the benchmark ran.
std::string TargetName(const benchmark::BenchmarkName& name)
{
    std::string out;
    // Empty parts are skipped so that no doubled slash appears:
    // "BM_Copy/64/min_time:2.000/real_time" becomes "BM_Copy/64/real_time".
    for (const std::string* part : {&name.function_name, &name.args, &name.time_type, &name.threads})
    {
        if (part->empty())
            continue;
        if (!out.empty())
            out += '/';
        out += *part;
    }
    return out;
}

// Stores what main later judges the targets by, then hands the same runs on to the console output.
// The library may report a benchmark in several calls, so figures add up across calls.
class CollectingReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
        {
            if (run.error_occurred)
            {
                errors[run.run_name.str()] = run.error_message;
                errors[TargetName(run.run_name)] = run.error_message;
                continue;
            }
            // Repeated benchmarks also report aggregates such as mean and standard deviation;
            // taken as runs, a small deviation would pass for the fastest time.
            if (run.run_type != Run::RT_Iteration)
                continue;
            Measured m;
            // The adjusted time is per iteration in the run's own unit and the multiplier is units
            // per second, so 250 ns / 1e9 gives 2.5e-7 s. Targets can then compare benchmarks that
            // report in different units.
            const double multiplier = benchmark::GetTimeUnitMultiplier(run.time_unit);
            m.secondsPerIteration = run.GetAdjustedRealTime() / multiplier;
            // Present only when the benchmark reports bytes; otherwise the rate stays 0 and a
            // positive bytes/s target is missed.
            auto it = run.counters.find("bytes_per_second");
            if (it != run.counters.end())
                m.bytesPerSecond = it->second.value;
            Store(measured[run.run_name.str()], m);
            // Benchmarks that differ only in their run options share this slot, which then keeps
            // the best of them.
            Store(byTargetName[TargetName(run.run_name)], m);
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // A repeated benchmark counts with its fastest repetition: the load of a
    // shared machine only ever adds time.
    static void Store(Measured& slot, const Measured& m)
    {
        // The first run is taken as it is, since the initial 0 would beat every real time.
        // Repetitions of 2.0, 1.5 and 1.8 ms leave 1.5 ms.
        if (slot.runs == 0 || m.secondsPerIteration < slot.secondsPerIteration)
            slot.secondsPerIteration = m.secondsPerIteration;
        if (slot.runs == 0 || m.bytesPerSecond > slot.bytesPerSecond)
            slot.bytesPerSecond = m.bytesPerSecond;
        ++slot.runs;
    }

    std::map<std::string, Measured> measured;      // by the full reported name
    std::map<std::string, Measured> byTargetName;  // without the run options
    // A run that stopped with an error, by both names: its figures are not
    // the benchmark's, so its targets count as missed, not as not run.
    std::map<std::string, std::string> errors;
};

const std::string* ErrorOf(const CollectingReporter& r, const std::string& name)
{
    auto it = r.errors.find(name);
    return it == r.errors.end() ? nullptr : &it->second;
}

// Looks for the exact reported name first and falls back to the shortened one, so a target that
// spells out the run options gets that very benchmark. Leaves out untouched when neither is known.
bool Find(const CollectingReporter& r, const std::string& name, Measured& out)
{
    auto it = r.measured.find(name);
    if (it == r.measured.end())
    {
        it = r.byTargetName.find(name);
        if (it == r.byTargetName.end())
            return false;
    }
    out = it->second;
    return true;
}
}

int main(int argc, char** argv)
{
    bool smoke = false;
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i)
    {
        // Taken out here because the library does not know this option and would leave it for the
        // unrecognized-arguments check, which ends the program.
        if (std::strcmp(argv[i], "--orvex_smoke") == 0)
            smoke = true;
        else
            args.push_back(argv[i]);
    }
    orvex::bench::SetSmokeRun(smoke);
    // A writable array, as the argument list holds char*, and static so that it outlives the
    // parsing.
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    bool repeated = false;
    // The benchmarks are already registered by static initialisers; their settings have to change
    // before RunSpecifiedBenchmarks reads them.
    if (!smoke)
        for (const auto& m : orvex::bench::MeasuredRunsList())
        {
            // A fixed iteration count and a minimum time exclude each other in the library, so one
            // of the two is set.
            if (m.iterations > 0)
                m.benchmark->Iterations(m.iterations);
            else
                m.benchmark->MinTime(m.minSeconds);
            if (m.repetitions > 1)
            {
                m.benchmark->Repetitions(m.repetitions);
                repeated = true;
            }
        }
    if (repeated)  // first, so that the command line can still turn it off
        args.insert(args.begin() + 1, interleave);
    int count = static_cast<int>(args.size());
    // Removes the options it recognizes from args and lowers count to what is left.
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data()))
        return 1;

    CollectingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    using orvex::bench::TargetKind;
    int missed = 0, checked = 0;
    std::printf("\nTargets%s:\n", smoke ? " (smoke run: not enforced)" : "");
    for (const auto& t : orvex::bench::Targets())
    {
        // Asked before the figures: a benchmark with one failed repetition may still have stored
        // good ones, and those must not decide the target. The candidate's error is reported ahead
        // of the baseline's.
        const std::string* error = ErrorOf(reporter, t.candidate);
        if (error == nullptr && !t.baseline.empty())
            error = ErrorOf(reporter, t.baseline);
        if (error != nullptr)
        {
            ++checked;
            ++missed;
            std::printf("  MISS  %s vs %s: the benchmark stopped with an error: %s\n", t.candidate.c_str(),
                        t.baseline.empty() ? "-" : t.baseline.c_str(), error->c_str());
            continue;
        }
        Measured cand, base;
        // A bytes/s target has no baseline to look for. Skipped targets count neither as checked
        // nor as missed, so a filtered run can still succeed.
        if (!Find(reporter, t.candidate, cand) ||
            (t.kind != TargetKind::BytesPerSecond && !Find(reporter, t.baseline, base)))
        {
            std::printf("  SKIP  %s (not run)\n", t.candidate.c_str());
            continue;
        }
        ++checked;
        bool ok = false;
        double got = 0;
        const char* what = "";
        switch (t.kind)
        {
            // With ratio 3, a candidate of 2 ms against a baseline of 1 ms gets 2 and passes.
            case TargetKind::Within:
                got = cand.secondsPerIteration / base.secondsPerIteration;
                ok = got <= t.ratio;
                what = "x baseline time, target at most";
                break;
            // The quotient is turned round, so larger is better: 1 ms against a baseline of 3 ms
            // gets 3 and meets a ratio of 2.
            case TargetKind::Faster:
                got = base.secondsPerIteration / cand.secondsPerIteration;
                ok = got >= t.ratio;
                what = "x faster than baseline, target at least";
                break;
            case TargetKind::BytesPerSecond:
                got = cand.bytesPerSecond;
                ok = got >= t.ratio;
                what = "bytes/s, target at least";
                break;
        }
        if (!ok)
            ++missed;
        std::printf("  %s  %s vs %s: %.3g %s %.3g\n", ok ? "PASS" : "MISS", t.candidate.c_str(),
                    t.baseline.empty() ? "-" : t.baseline.c_str(), got, what, t.ratio);
    }
    std::printf("%d of %d targets met\n", checked - missed, checked);
    // A smoke run still prints its misses but exits with 0; errors in benchmarks without a target
    // do not change the exit code.
    return (missed != 0 && !smoke) ? 1 : 0;
}
