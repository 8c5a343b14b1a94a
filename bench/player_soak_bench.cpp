// The release player's camera view soaked: the demo app (make-demo-app
// --camera-view) with its camera's frames those of the card held in view
// (rocking), so that the card is found once and the model animates over the
// camera image frame after frame; the scripted session samples the heap in
// use ("heap" steps) after a warm-up, and the growth per frame is the
// samples' least-squares slope. Target: none within noise, that is a slope
// no larger than three of its standard errors (what the samples' scatter
// about the line leaves undecided), or a byte a frame.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "Platform/ChildProcess.h"
#include "bench/support/BenchTargets.h"
#include "tools/Demo/DemoApp.h"

namespace
{
// The frames of the card held in view, by the camera folder's numbers.
constexpr int kFirstHeldFrame = 30, kHeldFrames = 25;
// The least growth a frame counted as one whatever the noise.
constexpr double kFloorBytesPerFrame = 1;

struct Sample
{
    double frame;
    double bytes;
};

// The player and make-demo-app of this build, beside the benchmarks.
std::filesystem::path Beside(const char* relative)
{
    return ProgramBesideThisOne(relative);
}

std::string TemporaryFolder()
{
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/orvex-soak-XXXXXX";
    return mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
}

// The app with every camera frame one of the held ones, in turn.
bool MakeHeldCardApp(const std::filesystem::path& app, std::string& problem)
{
    if (RunProgram(Beside("../tools/make-demo-app").string(), {"--camera-view", app.string()}) != 0)
    {
        problem = "make-demo-app did not write the app";
        return false;
    }
    const std::filesystem::path frames = app / orvex::demo::kDemoCameraFolder;
    const auto name = [&](int n) {
        char file[32];
        std::snprintf(file, sizeof file, "frame-%04d.png", n);
        return frames / file;
    };
    std::error_code error;
    std::filesystem::create_directories(app / "held", error);
    for (int k = 0; k < kHeldFrames && !error; ++k)
        std::filesystem::copy_file(name(kFirstHeldFrame + k), app / "held" / name(k).filename(),
                                   std::filesystem::copy_options::overwrite_existing, error);
    for (int n = 0; n < orvex::demo::kDemoCameraFrameCount && !error; ++n)
        std::filesystem::copy_file(app / "held" / name(n % kHeldFrames).filename(), name(n),
                                   std::filesystem::copy_options::overwrite_existing, error);
    std::filesystem::remove_all(app / "held", error);
    if (error)
        problem = "the camera's frames could not be replaced: " + error.message();
    return !error;
}

// Runs the session; the heap samples it printed.
bool RunSession(const std::filesystem::path& app, int warmUp, int samples, int between, std::vector<Sample>& out,
                std::string& problem)
{
    const std::filesystem::path script = app / "soak.actions";
    {
        std::ofstream text(script);
        text << "home\ncamera\nfound ToyCard\nanimating\nframes " << warmUp << "\n";
        for (int i = 0; i < samples; ++i)
            text << "heap\nframes " << between << "\n";
        text << "heap\nquit\n";
    }
    const std::string frameLimit = std::to_string(warmUp + samples * between + 3000);
    ChildProgram player;
    if (!player.Start(Beside("../Classes/orvex-player").string(),
                      {"--demo", "--actions", script.string(), "--fixed-step", "--frames", frameLimit, app.string()}))
    {
        problem = "the player did not start";
        return false;
    }
    bool worked = false;
    for (std::string line; player.ReadLine(line, 600);)
    {
        unsigned long long bytes = 0, managed = 0, frame = 0;
        if (std::sscanf(line.c_str(), "heap: %llu bytes in use, managed heap %llu bytes, at session frame %llu", &bytes,
                        &managed, &frame) == 3)
            out.push_back(Sample{double(frame), double(bytes + managed)});
        worked = worked || line.find("every step worked") != std::string::npos;
        if (line.rfind("session failed", 0) == 0)
            problem = line;
    }
    const int status = player.Finish(30);
    if (!worked || status != 0)
    {
        if (problem.empty())
            problem = "the session did not work (status " + std::to_string(status) + ")";
        return false;
    }
    return out.size() == size_t(samples) + 1;
}

// Least squares: the slope (bytes a frame), the scatter about the line and
// the slope's standard error.
void Fit(const std::vector<Sample>& samples, double& slope, double& scatter, double& error)
{
    double mx = 0, my = 0;
    for (const Sample& s : samples)
        mx += s.frame, my += s.bytes;
    mx /= double(samples.size());
    my /= double(samples.size());
    double sxx = 0, sxy = 0;
    for (const Sample& s : samples)
        sxx += (s.frame - mx) * (s.frame - mx), sxy += (s.frame - mx) * (s.bytes - my);
    slope = sxx > 0 ? sxy / sxx : 0;
    double residual = 0;
    for (const Sample& s : samples)
    {
        const double off = s.bytes - (my + slope * (s.frame - mx));
        residual += off * off;
    }
    scatter = std::sqrt(residual / double(samples.size()));
    error = samples.size() > 2 && sxx > 0 ? std::sqrt(residual / double(samples.size() - 2) / sxx) : 0;
}

void BM_CameraViewSoak(benchmark::State& state)
{
    // A smoke run only sees the session through: a few short samples. A
    // measured one warms up for 12,000 frames (200 s): the pools that fill
    // once and stay (the GL driver's, the banner's kept log lines, the
    // kit's tracking scratch) have filled by then.
    const bool smoke = orvex::bench::IsSmokeRun();
    const int warmUp = smoke ? 30 : 12000, samples = smoke ? 2 : 10, between = smoke ? 30 : 600;
    const std::string folder = TemporaryFolder();
    if (folder.empty())
        return state.SkipWithError("no temporary folder");
    const std::filesystem::path app = std::filesystem::path(folder) / "app";
    std::string problem;
    std::vector<Sample> heap;
    for (auto _ : state)
    {
        heap.clear();
        std::error_code ignored;
        std::filesystem::remove_all(app, ignored);
        if (!MakeHeldCardApp(app, problem) || !RunSession(app, warmUp, samples, between, heap, problem))
            break;
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    if (!problem.empty() || heap.size() < 2)
        return state.SkipWithError(problem.empty() ? "no heap samples" : problem.c_str());
    double slope = 0, scatter = 0, error = 0;
    Fit(heap, slope, scatter, error);
    const double span = heap.back().frame - heap.front().frame;
    state.counters["bytes_per_frame"] = slope;
    state.counters["scatter_bytes"] = scatter;
    state.counters["slope_error"] = error;
    state.counters["frames"] = span;
    // Frames of the session's heap samples a second, as the target's figure.
    state.SetBytesProcessed(static_cast<int64_t>(span));
    if (!smoke && slope > std::max(3 * error, kFloorBytesPerFrame))
    {
        char text[160];
        std::snprintf(text, sizeof text, "the heap grew %.1f bytes a frame (standard error %.2f, scatter %.0f bytes)",
                      slope, error, scatter);
        state.SkipWithError(text);
    }
}
BENCHMARK(BM_CameraViewSoak)->Unit(benchmark::kSecond);
// Mostly that it grew by nothing: a missing figure (the check above) fails it.
ORVEX_BENCH_TARGET_BYTES_PER_SECOND("BM_CameraViewSoak", 1.0);
}
