#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cmath>
#include <filesystem>
#include <functional>
#include <iterator>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "Platform/Media/MediaAsset.h"
#include "Platform/Services/UIKit.h"
#include "Runtime/Files/PathNameUtility.h"
#include "Runtime/Mono/MonoManager.h"
#include "tests/support/ChildProgram.h"
#include "tests/support/GoldenImage.h"
#include "tests/support/ImageFixtures.h"
#include "tests/support/SerializedFileWriter.h"
#include "tests/support/TestApp.h"
#include "tests/support/TestFolders.h"
#include "tests/support/TestPaths.h"
#include "Classes/DemoRun.h"
#include "tools/Demo/DemoApp.h"

namespace player_process_tests
{
struct PlayerRun
{
    std::string out;
    int status = -1;
    long maxResidentKB = 0;  // the player's largest resident set (or a child's it waited for)
};

// Runs orvex-player with the arguments and environment additions (in the
// working folder given, else the test's); stdout and stderr both go to out.
// With signalAfter, SIGTERM goes to the player once out holds that text
// (or, with atSignal, that is called with the player's process instead). A
// player still running after timeoutSeconds is killed by its alarm (status
// 128 + SIGALRM). The player prints its GL errors, and a run with any fails.
PlayerRun RunPlayer(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                    const std::string& signalAfter = std::string(), unsigned timeoutSeconds = 120,
                    const std::string& workingFolder = std::string(),
                    const std::function<void(pid_t)>& atSignal = nullptr)
{
    PlayerRun run;
    const std::string player = orvex::test::PlayerProgram(orvex::test::SupportBuildDir());
    int fds[2];
    if (pipe(fds) != 0)
        return run;
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0)
    {
        dup2(fds[1], 1);
        dup2(fds[1], 2);
        close(fds[0]);
        close(fds[1]);
        putenv(const_cast<char*>("ORVEX_GL_ERRORS=1"));
        for (const std::string& e : env)
            putenv(const_cast<char*>(e.c_str()));
        if (!workingFolder.empty() && chdir(workingFolder.c_str()) != 0)
            _exit(126);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(player.c_str()));
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        alarm(timeoutSeconds);
        execv(player.c_str(), argv.data());
        _exit(127);
    }
    close(fds[1]);
    bool signalled = false;
    char buffer[4096];
    for (;;)
    {
        const ssize_t n = read(fds[0], buffer, sizeof(buffer));
        if (n <= 0)
            break;
        run.out.append(buffer, static_cast<size_t>(n));
        if (!signalAfter.empty() && !signalled && run.out.find(signalAfter) != std::string::npos)
        {
            signalled = true;
            if (atSignal)
            {
                atSignal(child);
                continue;
            }
            // A few display refreshes first, so the frames run.
            usleep(200 * 1000);
            kill(child, SIGTERM);
        }
    }
    close(fds[0]);
    int status = 0;
    struct rusage usage = {};
    wait4(child, &status, 0, &usage);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.maxResidentKB = usage.ru_maxrss;
    EXPECT_EQ(std::string::npos, run.out.find("GL error: ")) << run.out;
    return run;
}

std::string WriteApp(const std::string& name)
{
    const std::string app = orvex::test::TestPath(name);
    std::vector<int> managers = orvex::test::PreloadedManagerClassIDs();
    managers.push_back(78);
    // The script manager names the engine's assembly, as a build's does:
    // without it the player opens no engine image, and the engine's managed
    // events (the canvases' will-render among them) never reach scripts.
    managers.push_back(MonoManager::kClassID);
    EXPECT_TRUE(orvex::test::WriteTestApp(app, managers));
    return app;
}

std::string LastLine(const std::string& text)
{
    std::string trimmed = text;
    while (!trimmed.empty() && trimmed.back() == '\n')
        trimmed.pop_back();
    const size_t at = trimmed.rfind('\n');
    return at == std::string::npos ? trimmed : trimmed.substr(at + 1);
}

bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// The camera view's app (make-demo-app --camera-view) at the test's path:
// a copy of the one the test run made once (the player writes into the app
// folder), or, run alone, made here by the tool beside the player.
bool MakeCameraViewApp(const std::string& app)
{
    std::filesystem::remove_all(app);
    if (const char* made = std::getenv("ORVEX_MADE_CAMERA_VIEW_APP"); made != nullptr && *made != '\0')
    {
        std::error_code copied;
        std::filesystem::copy(made, app, std::filesystem::copy_options::recursive, copied);
        EXPECT_FALSE(copied) << made << ": " << copied.message();
        return !copied;
    }
    const std::string tool =
        (std::filesystem::path(orvex::test::PlayerProgram(orvex::test::SupportBuildDir())).parent_path() /
         "../tools/make-demo-app")
            .string();
    return orvex::test::RunChildProgram(tool, {"--camera-view", app}, orvex::test::TestPath("made.txt")) == 0;
}

TEST(OrvexPlayer, FiveFramesOnAPhoneEndWithTerminateAndStatusZero)
{
    const std::string app = WriteApp("PhoneApp");
    const PlayerRun run = RunPlayer({"--frames", "5", app});
    EXPECT_EQ(0, run.status) << run.out;
    EXPECT_TRUE(Contains(run.out, "-> applicationDidFinishLaunching()\n")) << run.out;
    EXPECT_TRUE(Contains(run.out, "-> applicationDidBecomeActive()\n"));
    EXPECT_TRUE(Contains(run.out, "Initialize engine version: 5.1.1f1 (2046fc06d4d8)"));
    EXPECT_TRUE(Contains(run.out, "-> myOrvexPause\n"));
    EXPECT_EQ("-> applicationWillTerminate()", LastLine(run.out));
    // The engine image's classes and methods, the canvases' will-render
    // method among them, are all found.
    for (const char* complaint : {"Unable to find", "couldn't be found"})
        EXPECT_FALSE(Contains(run.out, complaint)) << complaint << "\n" << run.out;

    // A tablet keeps the engine running; --resume resumes it on a phone.
    const std::string settings = orvex::test::TestPath("tablet.settings");
    ASSERT_TRUE(orvex::test::WriteTestFile(settings, "idiom = 1\n"));
    const PlayerRun tablet = RunPlayer({"--frames", "5", "--fixed-step", app}, {"ORVEX_DEVICE_SETTINGS=" + settings});
    EXPECT_EQ(0, tablet.status) << tablet.out;
    EXPECT_FALSE(Contains(tablet.out, "-> myOrvexPause")) << tablet.out;
    EXPECT_EQ("-> applicationWillTerminate()", LastLine(tablet.out));
    // The same tablet described in the application's own folder; the file
    // the environment names stands over it.
    const std::string tabletApp = WriteApp("TabletApp");
    ASSERT_TRUE(orvex::test::WriteTestFile(tabletApp + "/DeviceSettings.txt", "idiom = 1\n"));
    const PlayerRun ownTablet = RunPlayer({"--frames", "5", "--fixed-step", tabletApp});
    EXPECT_EQ(0, ownTablet.status) << ownTablet.out;
    EXPECT_FALSE(Contains(ownTablet.out, "-> myOrvexPause")) << ownTablet.out;
    const std::string phone = orvex::test::TestPath("phone.settings");
    ASSERT_TRUE(orvex::test::WriteTestFile(phone, "idiom = 0\n"));
    const PlayerRun namedPhone =
        RunPlayer({"--frames", "5", "--fixed-step", tabletApp}, {"ORVEX_DEVICE_SETTINGS=" + phone});
    EXPECT_EQ(0, namedPhone.status) << namedPhone.out;
    EXPECT_TRUE(Contains(namedPhone.out, "-> myOrvexPause\n")) << namedPhone.out;
    const PlayerRun resumed = RunPlayer({"--frames", "3", "--fixed-step", "--resume", app});
    EXPECT_EQ(0, resumed.status) << resumed.out;
    EXPECT_TRUE(Contains(resumed.out, "-> myOrvexPause\n-> myOrvexResume\n")) << resumed.out;
}

// The bundle's property list is read at start-up: one nested 40,000
// elements deep ended the player there. It starts, says why the list is
// refused, runs its frames and ends with status 0.
// The camera view make-demo-app writes (--camera-view) in the real player:
// the main data's script components load with their stored settings, the AR
// camera's start brings the kit up through the application's phone player,
// with the keys from the app's own caches folder, the data set loads and
// activates with the card's target bound to the scene's, and the camera
// starts. The first frames keep the card out of view, so the run ends
// before the content is asked for.
TEST(OrvexPlayer, TheCameraViewSceneStartsTheKitOnTheAppsDataSet)
{
    const std::string app = orvex::test::TestPath("camera-view-app");
    ASSERT_TRUE(MakeCameraViewApp(app));
    ASSERT_TRUE(std::filesystem::is_regular_file(std::filesystem::path(app) / orvex::demo::kDemoKitKeyFolder / "key1.der"));
    ASSERT_FALSE(std::filesystem::exists(std::filesystem::path(app) / orvex::demo::kDemoDataSetFolder / "keys"));

    const PlayerRun run = RunPlayer({"--frames", "6", "--fixed-step", "--resume", app}, {"ORVEX_CACHES_PATH="});
    EXPECT_EQ(run.status, 0) << run.out;
    for (const char* line : {"Vesprin.VRIXBehaviour:Awake()", "VRIX initialization successful",
                             "Found Trackable named ToyCard with id", "objectTrackerActivateDataSet",
                             "cameraDeviceStartCamera"})
        EXPECT_TRUE(Contains(run.out, line)) << line << "\n" << run.out;
    for (const char* line : {"script on this Behaviour is missing", "different serialization layout", "Exception",
                             "failed its signature check", "Failed to load data set"})
        EXPECT_FALSE(Contains(run.out, line)) << line << "\n" << run.out;
}

// The camera view's run (--demo --camera-view, lock-stepped): the kit finds
// the card in the camera's frames, the content script downloads the bundle
// from the server through the app's content host and attaches the model,
// which animates on the card; the card leaves and comes back, and the same
// model shows again (one model made). The recorder beside the content
// script reports each change; the screenshot is saved; exit 0.
TEST(OrvexPlayer, TheCameraViewFindsTheCardAndShowsItsModelAgainWithoutASecondOne)
{
    const std::string app = orvex::test::TestPath("camera-view-run");
    const std::string documents = orvex::test::TestPath("camera-view-documents");
    const PlayerRun run = RunPlayer({"--demo", "--camera-view", "--fixed-step", app},
                                    {"ORVEX_DOCUMENTS_PATH=" + documents, "ORVEX_CACHES_PATH="}, std::string(), 300);
    ASSERT_EQ(run.status, 0) << run.out;
    const size_t found = run.out.find("event: ToyCard found at engine frame");
    const size_t lost = run.out.find("event: ToyCard lost at engine frame", found);
    const size_t foundAgain = run.out.find("event: ToyCard found at engine frame", lost);
    EXPECT_NE(found, std::string::npos) << run.out;
    EXPECT_NE(lost, std::string::npos) << run.out;
    EXPECT_NE(foundAgain, std::string::npos) << run.out;
    const size_t attached = run.out.find("model attached to ToyCard and animating");
    EXPECT_NE(attached, std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("model attached to ToyCard", attached + 1), std::string::npos) << run.out;
    EXPECT_TRUE(Contains(run.out, "one model made")) << run.out;
    for (const char* line : {"Exception", "script on this Behaviour is missing", "demo failed"})
        EXPECT_FALSE(Contains(run.out, line)) << line << "\n" << run.out;
    // Behind the model is the camera's frame (its grey ground, red, green
    // and blue alike), not the clear colour: the kit fills the texture the
    // background plane draws, and the plane covers the whole portrait view
    // (its corners and the bands above and below a 3:4 image included).
    std::ifstream png(std::filesystem::path(documents) / "camera-view.png", std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(png)), std::istreambuf_iterator<char>());
    int width = 0, height = 0;
    std::vector<uint8_t> rgba;
    ASSERT_TRUE(orvex::test::DecodePng(bytes, width, height, rgba));
    ASSERT_LT(width, height);
    for (const auto& [x, y] : {std::pair{0, height / 4}, std::pair{width - 1, height / 2}, std::pair{width / 8, height * 3 / 4},
                               std::pair{0, 0}, std::pair{width - 1, 0}, std::pair{width / 2, height / 16},
                               std::pair{width / 2, height - 1 - height / 16}, std::pair{0, height - 1},
                               std::pair{width - 1, height - 1}})
    {
        const uint8_t* pixel = &rgba[(size_t(y) * size_t(width) + size_t(x)) * 4];
        EXPECT_NEAR(pixel[0], pixel[1], 12) << x << ", " << y;
        EXPECT_NEAR(pixel[1], pixel[2], 12) << x << ", " << y;
        EXPECT_GT(pixel[1], 70) << x << ", " << y;
        EXPECT_LT(pixel[1], 160) << x << ", " << y;
    }
}

// What libavformat reads of a movie: its streams' codecs and sizes, and each
// stream's length from its packets (the container's own duration aside).
struct MovieFacts
{
    bool read = false;
    int videoStreams = 0, audioStreams = 0;
    std::string videoCodec, audioCodec;
    int width = 0, height = 0, sampleRate = 0, channels = 0;
    int videoFrames = 0;
    double videoSeconds = 0, audioSeconds = 0;
    std::vector<int16_t> sound;  // the sound stream's samples, when 16-bit little-endian PCM
};

MovieFacts ReadMovieFacts(const std::string& path)
{
    MovieFacts facts;
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) != 0)
        return facts;
    if (avformat_find_stream_info(format, nullptr) >= 0)
    {
        facts.read = true;
        std::vector<int64_t> end(format->nb_streams, 0);
        for (unsigned i = 0; i < format->nb_streams; ++i)
        {
            const AVCodecParameters* codec = format->streams[i]->codecpar;
            if (codec->codec_type == AVMEDIA_TYPE_VIDEO)
            {
                ++facts.videoStreams;
                facts.videoCodec = avcodec_get_name(codec->codec_id);
                facts.width = codec->width;
                facts.height = codec->height;
            }
            else if (codec->codec_type == AVMEDIA_TYPE_AUDIO)
            {
                ++facts.audioStreams;
                facts.audioCodec = avcodec_get_name(codec->codec_id);
                facts.sampleRate = codec->sample_rate;
                facts.channels = codec->ch_layout.nb_channels;
            }
        }
        AVPacket* packet = av_packet_alloc();
        while (packet != nullptr && av_read_frame(format, packet) >= 0)
        {
            const unsigned index = unsigned(packet->stream_index);
            if (index < end.size() && packet->pts != AV_NOPTS_VALUE)
                end[index] = std::max(end[index], packet->pts + packet->duration);
            if (index < end.size() && format->streams[index]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
                ++facts.videoFrames;
            if (index < end.size() && format->streams[index]->codecpar->codec_id == AV_CODEC_ID_PCM_S16LE &&
                packet->size > 0)
            {
                const size_t at = facts.sound.size();
                facts.sound.resize(at + size_t(packet->size) / 2);
                std::memcpy(facts.sound.data() + at, packet->data, (facts.sound.size() - at) * 2);
            }
            av_packet_unref(packet);
        }
        av_packet_free(&packet);
        for (unsigned i = 0; i < format->nb_streams; ++i)
        {
            const double seconds = double(end[i]) * av_q2d(format->streams[i]->time_base);
            if (format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
                facts.videoSeconds = seconds;
            else if (format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
                facts.audioSeconds = seconds;
        }
    }
    avformat_close_input(&format);
    return facts;
}

// Each picture of a movie's first picture stream, top row first, with the
// time it shows, through the platform's movie reader.
struct MovieFrame
{
    double seconds = 0;
    int width = 0, height = 0;
    std::vector<uint8_t> rgba;
};

std::vector<MovieFrame> ReadMovieFrames(const std::string& path)
{
    std::vector<MovieFrame> frames;
    orvex::media::URLAssetRef movie = orvex::media::URLAsset::Create("file://" + path);
    movie->LoadValues();
    const std::vector<orvex::media::AssetTrack> pictures = movie->GetTracksWithMediaType(orvex::media::kMediaTypeVideo);
    if (pictures.empty())
        return frames;
    orvex::media::AssetReaderRef reader = orvex::media::AssetReader::Create(movie, nullptr);
    auto output = orvex::media::AssetReaderTrackOutput::Create(pictures[0], orvex::media::kPixelFormat32BGRA);
    reader->AddOutput(output);
    if (!reader->StartReading())
        return frames;
    for (orvex::media::SampleBufferRef sample; (sample = output->CopyNextSampleBuffer()) != nullptr;)
    {
        const orvex::media::PixelBuffer& buffer = *sample->imageBuffer;
        MovieFrame frame{sample->presentationTime.Seconds(), buffer.GetWidth(), buffer.GetHeight(), {}};
        frame.rgba.resize(size_t(frame.width) * size_t(frame.height) * 4);
        for (int y = 0; y < frame.height; ++y)
            for (int x = 0; x < frame.width; ++x)
            {
                const uint8_t* bgra = buffer.GetBaseAddress() + size_t(y) * buffer.GetBytesPerRow() + size_t(x) * 4;
                uint8_t* rgba = &frame.rgba[(size_t(y) * size_t(frame.width) + size_t(x)) * 4];
                rgba[0] = bgra[2];
                rgba[1] = bgra[1];
                rgba[2] = bgra[0];
                rgba[3] = 255;
            }
        frames.push_back(std::move(frame));
    }
    return frames;
}

// The camera pixel that pixel (sx, sy) of a portrait view shows when the
// camera's frame is turned for portrait and fills the view (scaled to cover
// it, centred), and back.
struct PortraitCameraView
{
    double scale, left, top;
    PortraitCameraView(int width, int height)
        : scale(std::max(double(width) / orvex::demo::kDemoCameraHeight, double(height) / orvex::demo::kDemoCameraWidth)),
          left((orvex::demo::kDemoCameraHeight * scale - width) / 2),
          top((orvex::demo::kDemoCameraWidth * scale - height) / 2)
    {
    }
    void CameraPixel(double sx, double sy, double& px, double& py) const
    {
        px = (sy + top) / scale;
        py = orvex::demo::kDemoCameraHeight - (sx + left) / scale;
    }
    void ScreenPixel(double px, double py, double& sx, double& sy) const
    {
        sx = (orvex::demo::kDemoCameraHeight - py) * scale - left;
        sy = px * scale - top;
    }
};

// The model's screen box in the engine view's picture against where the
// card's true pose puts it. The camera frame shown is the one the picture's
// background matches best; the model (the only coloured pixels: the camera
// is grey) stands on the card, its centre where its hover can take it (0.2
// card widths to either side, 0 to 0.3 above the face), within a tenth of the
// card's screen width, and it is half the card wide (its box 0.3 to 1.2 card
// widths, whichever way it turns).
void ExpectTheModelOnTheCardsTruePose(const std::vector<uint8_t>& rgba, int width, int height)
{
    const PortraitCameraView portrait(width, height);
    const auto coloured = [&](int x, int y) {
        const uint8_t* p = &rgba[(size_t(y) * size_t(width) + size_t(x)) * 4];
        return std::max({p[0], p[1], p[2]}) - std::min({p[0], p[1], p[2]}) > 48;
    };
    int frame = -1;
    double best = 1e9;
    for (int n = 0; n < orvex::demo::kDemoCameraFrameCount; ++n)
    {
        double sum = 0;
        int count = 0;
        for (int y = 4; y < height; y += 16)
            for (int x = 4; x < width; x += 16)
            {
                double px = 0, py = 0;
                portrait.CameraPixel(x + 0.5, y + 0.5, px, py);
                const double grey = orvex::demo::DemoCameraGrey(n, int(px), int(py));
                if (coloured(x, y) || grey < 0)
                    continue;
                const uint8_t* p = &rgba[(size_t(y) * size_t(width) + size_t(x)) * 4];
                sum += std::abs((p[0] + p[1] + p[2]) / 3.0 - grey);
                ++count;
            }
        if (count > 0 && sum / count < best)
        {
            best = sum / count;
            frame = n;
        }
    }
    ASSERT_GE(frame, 0);
    EXPECT_LT(best, 10) << "no camera frame matches the background (frame " << frame << ")";
    int left = width, top = height, right = -1, bottom = -1;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (coloured(x, y))
            {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    ASSERT_GE(right, 0) << "no model shows";
    const auto onScreen = [&](double x, double up, double& sx, double& sy) {
        double px = 0, py = 0;
        EXPECT_TRUE(orvex::demo::CardPointInCameraFrame(frame, x, up, 0, px, py));
        portrait.ScreenPixel(px, py, sx, sy);
    };
    double ax = 0, ay = 0, bx = 0, by = 0;
    onScreen(-0.5, 0, ax, ay);
    onScreen(0.5, 0, bx, by);
    const double cardWidth = std::hypot(bx - ax, by - ay);
    double reachLeft = 1e9, reachTop = 1e9, reachRight = -1e9, reachBottom = -1e9;
    for (const double x : {-0.2, 0.2})
        for (const double up : {0.0, 0.3})
        {
            double sx = 0, sy = 0;
            onScreen(x, up, sx, sy);
            reachLeft = std::min(reachLeft, sx);
            reachRight = std::max(reachRight, sx);
            reachTop = std::min(reachTop, sy);
            reachBottom = std::max(reachBottom, sy);
        }
    const double slack = 0.1 * cardWidth;
    const double centreX = (left + right) / 2.0, centreY = (top + bottom) / 2.0;
    std::ostringstream facts;
    facts << "camera frame " << frame << " (background off by " << best << "), model box " << left << ".." << right
          << " x " << top << ".." << bottom << ", reach " << reachLeft << ".." << reachRight << " x " << reachTop
          << ".." << reachBottom << ", card " << cardWidth << " px wide";
    EXPECT_TRUE(centreX >= reachLeft - slack && centreX <= reachRight + slack && centreY >= reachTop - slack &&
                centreY <= reachBottom + slack)
        << facts.str();
    for (const int extent : {right - left + 1, bottom - top + 1})
    {
        EXPECT_GE(extent, 0.3 * cardWidth) << facts.str();
        EXPECT_LE(extent, 1.2 * cardWidth) << facts.str();
    }
}

std::vector<uint8_t> ReadBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The player's mix (--audio-wav): 32-bit float stereo at the demo hum's
// rate, its header completed at close. Its left channel; empty, with the
// reason, when it is not that or its channels differ (every sound here is
// mono and unpanned).
std::vector<float> ReadMixLeft(const std::string& path, std::string& problem)
{
    const std::vector<uint8_t> bytes = ReadBytes(path);
    if (bytes.size() <= 44 || std::string(bytes.begin(), bytes.begin() + 4) != "RIFF")
    {
        problem = "no mix at " + path;
        return {};
    }
    uint16_t format = 0, channels = 0;
    uint32_t rate = 0, dataSize = 0;
    std::memcpy(&format, bytes.data() + 20, 2);
    std::memcpy(&channels, bytes.data() + 22, 2);
    std::memcpy(&rate, bytes.data() + 24, 4);
    std::memcpy(&dataSize, bytes.data() + 40, 4);
    if (format != 3 || channels != 2 || rate != static_cast<uint32_t>(orvex::demo::kDemoHumRate))
    {
        problem = "format " + std::to_string(format) + ", " + std::to_string(channels) + " channels at " +
                  std::to_string(rate) + " Hz, not 32-bit float stereo at the hum's rate";
        return {};
    }
    if (dataSize != bytes.size() - 44)
    {
        problem = "the header was not completed at close";
        return {};
    }
    std::vector<float> mix(dataSize / 4);
    std::memcpy(mix.data(), bytes.data() + 44, mix.size() * 4);
    std::vector<float> left(mix.size() / 2);
    for (size_t i = 0; i < left.size(); ++i)
    {
        if (mix[2 * i + 1] != mix[2 * i])
        {
            problem = "the channels differ at frame " + std::to_string(i);
            return {};
        }
        left[i] = mix[2 * i];
    }
    return left;
}

// How many frames of the mix from first on are the demo's hum at the
// volume, looped from its first sample.
size_t HumFramesFrom(const std::vector<float>& mix, size_t first, float volume)
{
    const std::vector<float> hum = orvex::demo::DemoHumSamples();
    size_t heard = 0;
    while (first + heard < mix.size() && std::fabs(mix[first + heard] - volume * hum[heard % hum.size()]) <= 1e-5f)
        ++heard;
    return heard;
}

// The stretches of sound in a mix, each as where it starts (the hum starts
// at a zero sample, so one frame before its first sound) and how many frames
// of it are the hum from its start.
std::vector<std::pair<size_t, size_t>> HumStretches(const std::vector<float>& mix, float volume)
{
    std::vector<std::pair<size_t, size_t>> stretches;
    size_t at = 0;
    for (;;)
    {
        while (at < mix.size() && std::fabs(mix[at]) < 1e-6f)
            ++at;
        if (at == mix.size())
            return stretches;
        const size_t first = at > 0 ? at - 1 : 0;
        const size_t heard = HumFramesFrom(mix, first, volume);
        stretches.emplace_back(first, heard);
        at = std::max(at + 1, first + heard);
    }
}

// The main job as an action script walks it (--actions), on a 320 x 568
// phone with 2 s of recording from the first found on: the home screen's
// camera tile, the card found, lost and found again with one download and one
// model, the recording saved to the album and listed, back home, quit; a
// clean log, every output there; the movie's frame at the golden's moment
// shows what the engine view showed then.
TEST(OrvexPlayer, TheScriptedSessionWalksTheCameraViewAndSavesItsMovie)
{
    const std::filesystem::path app = orvex::test::TestPath("session-app");
    ASSERT_TRUE(MakeCameraViewApp(app.string()));
    std::ifstream settingsIn(app / "DeviceSettings.txt");
    std::string settings((std::istreambuf_iterator<char>(settingsIn)), std::istreambuf_iterator<char>());
    for (const auto& [from, to] : {std::pair{"screenWidth = 375", "screenWidth = 320"}, std::pair{"screenHeight = 667", "screenHeight = 568"}})
    {
        const size_t at = settings.find(from);
        ASSERT_NE(at, std::string::npos) << settings;
        settings.replace(at, std::strlen(from), to);
    }
    ASSERT_TRUE(orvex::test::WriteTestFile((app / "DeviceSettings.txt").string(), settings));
    const std::string script = orvex::test::TestPath("session.actions");
    ASSERT_TRUE(orvex::test::WriteTestFile(
        script, "home\ncamera\nfound ToyCard\nrecord 0\nframes 30\ndownloaded\nanimating\nwait 1\nstop\nsave\nclose\nback\nquit\n"));

    const std::string wav = orvex::test::TestPath("session-mix.wav");
    const PlayerRun run = RunPlayer({"--demo", "--actions", script, "--fixed-step", "--audio-wav", wav, app.string()},
                                    {"ORVEX_DOCUMENTS_PATH=", "ORVEX_CACHES_PATH=", "ORVEX_ALBUM_PATH="}, std::string(), 300);
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_TRUE(Contains(run.out, "every step worked")) << run.out;
    EXPECT_TRUE(Contains(run.out, "allVideoInfo: [\"video.mov\"]")) << run.out;
    for (const char* line : {"Loading manager failed", "Exception", "Warning", "warning:", "Error:", "error:", "failed"})
        EXPECT_FALSE(Contains(run.out, line)) << line << "\n" << run.out;

    std::ifstream eventsIn(app / "events.json");
    const std::string events((std::istreambuf_iterator<char>(eventsIn)), std::istreambuf_iterator<char>());
    const size_t found = events.find("\"change\": \"found\"");
    const size_t lost = events.find("\"change\": \"lost\"", found);
    EXPECT_NE(events.find("\"change\": \"found\"", lost), std::string::npos) << events;
    const size_t download = events.find("{\"address\": \"http://toys.orvex-demo/content.orvex3d\"");
    EXPECT_NE(download, std::string::npos) << events;
    EXPECT_EQ(events.find("\"address\"", download + 2), std::string::npos) << "one download\n" << events;
    EXPECT_TRUE(Contains(events, "\"models\": 1,")) << events;
    EXPECT_TRUE(Contains(events, "\"message\": \"视频保存成功！\"")) << events;
    for (const char* screen : {"01-home.png", "02-camera.png", "05-frames.png", "05-frames-view.png", "12-back.png"})
        EXPECT_TRUE(std::filesystem::is_regular_file(app / "screens" / screen)) << screen;
    // The home screen's picture has the banner's first picture in it (the
    // banner under the 44-point bar, 160 points high), not its white ground.
    {
        int homeWidth = 0, homeHeight = 0;
        std::vector<uint8_t> home;
        ASSERT_TRUE(orvex::test::DecodePng(ReadBytes(app / "screens" / "01-home.png"), homeWidth, homeHeight, home));
        const uint8_t* banner = &home[(size_t(2 * (44 + 80)) * size_t(homeWidth) + size_t(homeWidth / 4)) * 4];
        EXPECT_FALSE(banner[0] == 255 && banner[1] == 255 && banner[2] == 255) << "the banner's picture is in";
    }
    // The log names its two frame counts apart.
    EXPECT_TRUE(Contains(run.out, "event: ToyCard found at engine frame ")) << run.out;
    EXPECT_TRUE(Contains(run.out, "model attached to ToyCard and animating at session frame ")) << run.out;
    // The engine's time follows the fixed-step loop, not the wall clock: every
    // change comes a whole number of frame steps (the app's 30 a second)
    // after the first; the engine may hold its time over a frame, as after a
    // pause, so the frame counts alone do not fix it.
    std::vector<double> times;
    for (size_t at = events.find("\"time\": "); at != std::string::npos; at = events.find("\"time\": ", at + 1))
        times.push_back(std::atof(events.c_str() + at + 8));
    ASSERT_GE(times.size(), 3u) << events;
    for (double time : times)
    {
        const double steps = (time - times[0]) / (2 * orvex::ui::RunLoop::kRefreshInterval);
        EXPECT_NEAR(steps, std::round(steps), 0.1) << time << "\n" << events;
    }

    // The camera view 30 frames after the first found (the recording started
    // at the found): the card upright over the whole view, the model on it,
    // the toolbar below; and the engine view alone, as the recorder takes it.
    int width = 0, height = 0, viewWidth = 0, viewHeight = 0;
    std::vector<uint8_t> screen, view;
    ASSERT_TRUE(orvex::test::DecodePng(ReadBytes(app / "screens" / "05-frames.png"), width, height, screen));
    ASSERT_TRUE(orvex::test::DecodePng(ReadBytes(app / "screens" / "05-frames-view.png"), viewWidth, viewHeight, view));
#if !defined(__SANITIZE_THREAD__)
    // Not under ThreadSanitizer: there the kit's tracking, bounded by real
    // time for each camera frame, can place the card a frame apart.
    ExpectMatchesGolden("camera_view_session", screen, width, height);
    ExpectMatchesGolden("camera_view_session_view", view, viewWidth, viewHeight);
#endif
    ExpectTheModelOnTheCardsTruePose(view, viewWidth, viewHeight);

    // The movie: one H.264 picture stream of the view at twice its points,
    // about 12 frames a second for the recorded time, and one 44.1 kHz mono
    // PCM stream of the microphone as long; the album holds it.
    const MovieFacts movie = ReadMovieFacts((app / "Documents" / "video.mov").string());
    ASSERT_TRUE(movie.read);
    EXPECT_EQ(movie.videoStreams, 1);
    EXPECT_EQ(movie.videoCodec, "h264");
    EXPECT_EQ(movie.width, 640);
    EXPECT_EQ(movie.height, 1136);
    EXPECT_NEAR(movie.videoSeconds, 2.0, 0.4);
    EXPECT_NEAR(movie.videoFrames / movie.videoSeconds, 12.0, 1.5) << movie.videoFrames << " frames";
    EXPECT_EQ(movie.audioStreams, 1);
    EXPECT_EQ(movie.audioCodec.rfind("pcm_", 0), 0u) << movie.audioCodec;
    EXPECT_EQ(movie.sampleRate, 44100);
    EXPECT_EQ(movie.channels, 1);
    EXPECT_NEAR(movie.audioSeconds, movie.videoSeconds, 0.3);
    // Its sound is the microphone's (the device's file, looped), from the start.
    const std::vector<uint8_t> microphone = ReadBytes(app / orvex::demo::kDemoMicrophoneFile);
    ASSERT_GT(microphone.size(), 44u);
    std::vector<int16_t> spoken((microphone.size() - 44) / 2);
    std::memcpy(spoken.data(), microphone.data() + 44, spoken.size() * 2);
    ASSERT_NEAR(double(movie.sound.size()) / 44100, movie.audioSeconds, 0.05) << movie.audioCodec;
    size_t differing = 0;
    for (size_t k = 0; k < movie.sound.size(); ++k)
        differing += movie.sound[k] != spoken[k % spoken.size()];
    EXPECT_EQ(differing, 0u) << "of " << movie.sound.size() << " samples";
    // The movie's frame at the golden's moment: 30 engine frames (1 s) after
    // the record tap is tick 12, shown 0.25 s early as the recorder stamps
    // its frames; one tick of slack.
    const std::vector<MovieFrame> frames = ReadMovieFrames((app / "Documents" / "video.mov").string());
    double best = 0;
    std::ostringstream measured;
    for (const MovieFrame& frame : frames)
        if (std::abs(frame.seconds + 0.25 - 1.0) < 1.5 / 12)
        {
            const double psnr =
                orvex::test::PsnrAgainstGolden("camera_view_session_view", frame.rgba, frame.width, frame.height);
            measured << frame.seconds << " s: " << psnr << " dB; ";
            best = std::max(best, psnr);
        }
#if !defined(__SANITIZE_THREAD__)
    EXPECT_GE(best, 25.0) << measured.str() << frames.size() << " frames";
#endif
    std::error_code missing;
    std::vector<std::string> album;
    for (const auto& entry : std::filesystem::directory_iterator(app / "Library" / "Album", missing))
        album.push_back(entry.path().filename().string());
    EXPECT_EQ(album.size(), 1u);

    // The bundle's sound, through the engine's sources into the mix: the
    // hum looped from the model's attachment, stopped while the card was
    // lost, played again from its start when found again, silent after the
    // last lost. (The mixer keeps real time, so only the order is fixed.)
    std::string problem;
    const std::vector<float> mix = ReadMixLeft(wav, problem);
    ASSERT_FALSE(mix.empty()) << problem;
    const std::vector<std::pair<size_t, size_t>> stretches = HumStretches(mix, 1.0f);
    std::ostringstream heard;
    for (const auto& [first, frames] : stretches)
        heard << frames << " frames of the hum at " << double(first) / orvex::demo::kDemoHumRate << " s; ";
    ASSERT_EQ(stretches.size(), 2u) << heard.str();
    for (const auto& stretch : stretches)
        EXPECT_GT(stretch.second, orvex::demo::DemoHumSamples().size() * 3 / 2) << "the clip looped: " << heard.str();
}

// A script the player cannot follow is refused before anything runs; a step
// that never comes ends the session at the frame limit with its reason, the
// events written so far.
TEST(OrvexPlayer, AScriptedSessionEndsAtTheStepThatFailsAndABadScriptIsRefused)
{
    const std::string bad = orvex::test::TestPath("bad.actions");
    ASSERT_TRUE(orvex::test::WriteTestFile(bad, "home\nrecord forever\n"));
    const PlayerRun refused = RunPlayer({"--demo", "--actions", bad, orvex::test::TestPath("unwritten-app")});
    EXPECT_EQ(refused.status, 2) << refused.out;
    EXPECT_TRUE(Contains(refused.out, bad + ": line 2: \"record\" takes a number 0 to 600, not \"forever\"")) << refused.out;
    EXPECT_FALSE(std::filesystem::exists(orvex::test::TestPath("unwritten-app")));
    const PlayerRun alone = RunPlayer({"--actions", bad});
    EXPECT_EQ(alone.status, 2) << alone.out;
    EXPECT_TRUE(Contains(alone.out, "--actions goes with --demo")) << alone.out;

    const std::filesystem::path app = orvex::test::TestPath("unfound-app");
    const std::string script = orvex::test::TestPath("unfound.actions");
    ASSERT_TRUE(orvex::test::WriteTestFile(script, "home\ncamera\nfound NoSuchCard\nquit\n"));
    const PlayerRun run = RunPlayer({"--demo", "--actions", script, "--fixed-step", "--frames", "90", app.string()},
                                    {"ORVEX_DOCUMENTS_PATH=", "ORVEX_CACHES_PATH=", "ORVEX_ALBUM_PATH="}, std::string(), 300);
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_TRUE(Contains(run.out, "session failed at step 3 (found): stopped at the limit of 90 frames: NoSuchCard not found"))
        << run.out;
    EXPECT_FALSE(Contains(run.out, "step 4")) << run.out;
    std::ifstream eventsIn(app / "events.json");
    const std::string events((std::istreambuf_iterator<char>(eventsIn)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(Contains(events, "{\"target\": \"ToyCard\", \"change\": \"found\"")) << events;
    EXPECT_TRUE(std::filesystem::is_regular_file(app / "screens" / "02-camera.png"));
}

// The player's child process running the program of that name (its
// command, as the kernel keeps it, cut to 15 bytes); 0 when none.
pid_t ChildNamed(pid_t parent, const std::string& program)
{
    std::error_code missing;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(parent) + "/task", missing))
    {
        std::ifstream children(task.path() / "children");
        for (pid_t child = 0; children >> child;)
        {
            std::ifstream comm("/proc/" + std::to_string(child) + "/comm");
            std::string name;
            if (std::getline(comm, name) && name == program.substr(0, 15))
                return child;
        }
    }
    return 0;
}

// A session that cannot go on ends at its step with the cause, not at the
// frame limit: a main data with two bytes changed (a shader that does not
// compile, a component that cannot be read; the camera-view demo too), the
// data set missing (the first scene loads behind the home screen), the
// content server lost before the card comes into view, each with what the
// engine logged; a camera whose frames are one flat grey with
// what the screen does not show.
TEST(OrvexPlayer, ASessionThatCannotGoOnSaysWhyAtItsStep)
{
    const std::filesystem::path made = orvex::test::TestPath("trouble-made");
    ASSERT_TRUE(MakeCameraViewApp(made.string()));
    const std::string script = orvex::test::TestPath("trouble.actions");
    ASSERT_TRUE(orvex::test::WriteTestFile(script, "home\ncamera\nfound ToyCard\ndownloaded\nanimating\nquit\n"));
    const auto breakMainData = [](const std::filesystem::path& app) {
        std::vector<uint8_t> data = ReadBytes(app / "Data" / "mainData");
        std::string text(data.begin(), data.end());
        const size_t shader = text.find("gl_Position");
        const size_t script = text.find("BackgroundPlaneBehaviour");
        ASSERT_NE(shader, std::string::npos);
        ASSERT_NE(script, std::string::npos);
        data[shader + 7] = '1';
        data[script + 20] = '0';
        std::ofstream(app / "Data" / "mainData", std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    };
    const auto flatCamera = [](const std::filesystem::path& app) {
        const std::vector<uint8_t> grey(size_t(orvex::demo::kDemoCameraWidth) * orvex::demo::kDemoCameraHeight, 120);
        const std::vector<uint8_t> png = orvex::test::EncodeGreyPng(orvex::demo::kDemoCameraWidth,
                                                                    orvex::demo::kDemoCameraHeight, grey.data(),
                                                                    orvex::demo::kDemoCameraWidth);
        for (const auto& entry : std::filesystem::directory_iterator(app / orvex::demo::kDemoCameraFolder))
            std::ofstream(entry.path(), std::ios::binary | std::ios::trunc)
                .write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
    };
    const auto loseServer = [](pid_t player) {
        for (int tries = 0; tries < 100; ++tries, usleep(20 * 1000))
            if (const pid_t server = ChildNamed(player, "demo-content-server"))
            {
                kill(server, SIGKILL);
                return;
            }
        ADD_FAILURE() << "no content server";
    };
    const struct
    {
        const char* name;
        std::function<void(const std::filesystem::path&)> damage;
        std::vector<std::string> args;
        std::string at;  // output that sets the server's loss off
        std::string said;
    } cases[] = {
        {"damaged main data", breakMainData, {"--actions", script}, "",
         "session failed at step 1 (home): the engine logged \"A script behaviour has a different serialization layout"},
        {"damaged main data, camera view", breakMainData, {"--camera-view"}, "",
         "demo failed: the engine logged \"A script behaviour has a different serialization layout"},
        {"no data set", [](const std::filesystem::path& app) { std::filesystem::remove(app / "VRIX" / "Toys.xml"); },
         {"--actions", script}, "", "(home): the engine logged \"Dataset Toys could not be loaded"},
        {"server lost", nullptr, {"--actions", script}, "step 1 (", "the engine logged \"Exception: WWW download:"},
        {"flat camera", flatCamera, {"--actions", script}, "",
         "session failed at step 2 (camera): stopped at the limit of 200 frames: the camera image does not show"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::filesystem::path app = orvex::test::TestPath("trouble-app");
        std::filesystem::remove_all(app);
        std::filesystem::copy(made, app, std::filesystem::copy_options::recursive);
        if (c.damage)
            c.damage(app);
        std::vector<std::string> args{"--demo", "--fixed-step", "--frames", "200"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back(app.string());
        const PlayerRun run = RunPlayer(args, {"ORVEX_DOCUMENTS_PATH=", "ORVEX_CACHES_PATH=", "ORVEX_ALBUM_PATH="}, c.at,
                                        300, std::string(), loseServer);
        EXPECT_EQ(run.status, 1) << run.out;
        EXPECT_TRUE(Contains(run.out, c.said)) << run.out;
        EXPECT_FALSE(Contains(run.out, "every step worked")) << run.out;
        EXPECT_FALSE(Contains(run.out, "frames: no bundle downloaded")) << run.out;
    }
}

// A quit while a recording runs stops and finishes it (a whole movie, its
// picture-only part readable too) and says so.
TEST(OrvexPlayer, AQuitDuringARecordingFinishesTheMovieAndSaysSo)
{
    const std::filesystem::path app = orvex::test::TestPath("quit-recording-app");
    ASSERT_TRUE(MakeCameraViewApp(app.string()));
    const std::string script = orvex::test::TestPath("quit-recording.actions");
    ASSERT_TRUE(orvex::test::WriteTestFile(script, "home\ncamera\nrecord 1\nquit\n"));
    const PlayerRun run = RunPlayer({"--demo", "--actions", script, "--fixed-step", app.string()},
                                    {"ORVEX_DOCUMENTS_PATH=", "ORVEX_CACHES_PATH=", "ORVEX_ALBUM_PATH="}, std::string(), 300);
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_TRUE(Contains(run.out, "quit during a recording: the recording was stopped and finished into " +
                                      (app / "Documents" / "video.mov").string()))
        << run.out;
    for (const std::filesystem::path& movie : {app / "Documents" / "video.mov", app / "Library" / "Caches" / "output.mov"})
    {
        const MovieFacts facts = ReadMovieFacts(movie.string());
        EXPECT_TRUE(facts.read) << movie;
        EXPECT_EQ(facts.videoStreams, 1) << movie;
        EXPECT_NEAR(facts.videoSeconds, 0.75, 0.3) << movie;
    }
}

// The sweep of the files a session reads from an app folder: each replaced
// in turn by a FIFO, a huge sparse file and itself with a byte flipped, under
// a session whose steps reach every one of them (the guide shows: the user
// defaults the sweep writes hold no first start); the pictures one screen
// reads together are replaced together, each in a real session still (a
// session to the dialog costs seconds under the sanitizers). Every run ends
// by itself, in bounded memory, with no sanitizer report; a FIFO or a huge
// file is refused and the run fails naming it, and a flipped byte ends as
// the table says its file's format allows.
enum class Replacement
{
    kFifo,
    kHugeSparse,
    kFlippedByte,
};

// How a run on the file with a byte flipped must end.
enum class FlippedEnd
{
    // Failed, the file named: its format carries a check (a PNG's chunk
    // CRCs, a signature, the bundle's CRC, eight hex digits).
    kNamed,
    // Failed with the step's reason: the file is a key, which checks
    // another file's signature (then named as failing it).
    kFails,
    // Every step worked, or failed with the step's reason: nothing in the
    // format tells a changed byte (text, samples, serialized objects, JPEG
    // data).
    kEither,
};

struct SweptFile
{
    const char* path;  // in the app folder
    FlippedEnd flipped;
    // Pictures one screen reads together, at one step, each through the
    // picture road, which names every file it refuses: replaced together in
    // one run (of the same kind), each must be said refused. A file swept
    // alone has none.
    const char* together = nullptr;
};

// The user defaults: the player's own file in the app's Library, written
// by the sweep (make-demo-app writes none).
const char* const kSweptDefaults = "Library/Preferences/orvex-player.prefs";

const SweptFile kSweptFiles[] = {
    {"Data/mainData", FlippedEnd::kEither},
    {"Data/sharedassets0.assets", FlippedEnd::kEither},
    {"Data/orvex default resources", FlippedEnd::kEither},
    {"Info.plist", FlippedEnd::kEither},
    {"DeviceSettings.txt", FlippedEnd::kEither},
    {kSweptDefaults, FlippedEnd::kEither},
    {"content.orvex3d", FlippedEnd::kNamed},
    {"content.orvex3d.crc", FlippedEnd::kNamed},
    {"VRIX/Toys.xml", FlippedEnd::kEither},
    {"VRIX/Toys.dat", FlippedEnd::kNamed},
    {"VRIX/DeviceProfiles.zip", FlippedEnd::kNamed},
    {"Library/Caches/VRIX/keys/key0.der", FlippedEnd::kFails},
    {"Library/Caches/VRIX/keys/key1.der", FlippedEnd::kFails},
    // The camera reads its frames in turn through one road: the first, and
    // one read while the model plays, stand for the others.
    {"Camera/frames/frame-0000.png", FlippedEnd::kNamed},
    {"Camera/frames/frame-0040.png", FlippedEnd::kNamed},
    {"Microphone.wav", FlippedEnd::kEither},
    // The home screen's, the guide's, the camera view's and the dialog's
    // pictures; the stop button's is read alone, when a recording starts.
    {"help.png", FlippedEnd::kNamed, "HomeButtons"},
    {"goAR.png", FlippedEnd::kNamed, "HomeButtons"},
    {"rank.png", FlippedEnd::kNamed, "HomeButtons"},
    {"recommend.png", FlippedEnd::kNamed, "HomeButtons"},
    {"carP.jpg", FlippedEnd::kEither, "HomeBanner"},
    {"kitchenP.jpg", FlippedEnd::kEither, "HomeBanner"},
    {"shaP.jpg", FlippedEnd::kEither, "HomeBanner"},
    {"guide1.png", FlippedEnd::kNamed, "Guide"},
    {"guide2.png", FlippedEnd::kNamed, "Guide"},
    {"guide3.png", FlippedEnd::kNamed, "Guide"},
    {"guide4.png", FlippedEnd::kNamed, "Guide"},
    {"guide5.png", FlippedEnd::kNamed, "Guide"},
    {"index.png", FlippedEnd::kNamed, "Guide"},
    {"back.png", FlippedEnd::kNamed, "CameraView"},
    {"photo.png", FlippedEnd::kNamed, "CameraView"},
    {"unlock.png", FlippedEnd::kNamed, "CameraView"},
    {"vstart.png", FlippedEnd::kNamed, "CameraView"},
    {"vstop.png", FlippedEnd::kNamed},
    {"save.png", FlippedEnd::kNamed, "Dialog"},
    {"cancel.png", FlippedEnd::kNamed, "Dialog"},
    {"PlayButton.png", FlippedEnd::kNamed, "Dialog"},
    {"sina.png", FlippedEnd::kNamed, "Dialog"},
    {"weixin.png", FlippedEnd::kNamed, "Dialog"},
};

// What make-demo-app writes that no session reads: the scene file (the
// first scene is the main data's), and the pictures and movies of the
// lists', the toys' details and the gallery's pages, which no step opens.
const char* const kUnreadAppFiles[] = {
    "Data/level0", "PauseButton.png", "dCancel.png", "fieldbg.png", "praiseB.png", "praiseC.png", "share.png",
    "bear.jpg",    "bear.mov",        "bear1.jpg",   "bear2.jpg",   "bear3.jpg",   "bear4.jpg",   "bear5.jpg",
    "bear6.jpg",   "bear7.jpg",       "bearB.jpg",   "bearC.jpg",   "car.jpg",     "car.mov",     "carB.jpg",
    "carC.jpg",    "house.jpg",       "house.mov",   "houseB.jpg",  "houseC.jpg",  "kitchen.mov", "kitchen.png",
    "kitchenB.jpg", "kitchenC.jpg",   "pmat.mov",    "pmat.png",    "pmatB.jpg",   "pmatC.jpg",   "sha.mov",
    "sha.png",     "shaB.jpg",        "shaC.jpg",    "table.jpg",   "table.mov",   "tableB.jpg",  "tableC.jpg",
};

// What one run replaces: a file swept alone, or the pictures a screen reads together.
struct SweptSet
{
    std::string name;  // the file's path (as a name) or the pictures' screen
    std::vector<std::string> paths;
    FlippedEnd flipped;
};

void PrintTo(const SweptSet& set, std::ostream* out)
{
    *out << set.name;
}

std::vector<SweptSet> SweptSets()
{
    std::vector<SweptSet> sets;
    for (const SweptFile& file : kSweptFiles)
    {
        const auto same = std::find_if(sets.begin(), sets.end(), [&](const SweptSet& set) {
            return file.together != nullptr && set.name == file.together;
        });
        if (same != sets.end())
        {
            same->paths.push_back(file.path);
            continue;
        }
        std::string name = file.together != nullptr ? file.together : "";
        for (const char* c = file.path; file.together == nullptr && *c != '\0'; ++c)
            name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
        sets.push_back({name, {file.path}, file.flipped});
    }
    return sets;
}

using SweepCase = std::tuple<Replacement, SweptSet>;

std::string SweepCaseName(const testing::TestParamInfo<SweepCase>& info)
{
    const Replacement replacement = std::get<0>(info.param);
    return (replacement == Replacement::kFifo ? "Fifo_" : replacement == Replacement::kHugeSparse ? "Huge_" : "Flipped_") +
           std::get<1>(info.param).name;
}

// Each case has an app folder of its own, removed after it: a folder that
// a case before it in the process replaced files in is never the next one's.
class OrvexPlayerAppFiles : public testing::TestWithParam<SweepCase>
{
protected:
    void SetUp() override
    {
        const std::string test = testing::UnitTest::GetInstance()->current_test_info()->name();
        m_App = orvex::test::TestPath("swept-" + test.substr(test.rfind('/') + 1));
    }
    void TearDown() override
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_App, ignored);
        std::filesystem::remove(m_App.string() + ".actions", ignored);
    }
    std::filesystem::path m_App;
};

TEST_P(OrvexPlayerAppFiles, AReplacedFileEndsTheSessionInTimeAndSaysWhy)
{
    const Replacement replacement = std::get<0>(GetParam());
    const SweptSet& swept = std::get<1>(GetParam());
    const std::filesystem::path& app = m_App;
    ASSERT_TRUE(MakeCameraViewApp(app.string()));
    ASSERT_TRUE(orvex::test::WriteTestFile((app / kSweptDefaults).string(),
                                           "orvex-user-defaults 1\na allVideoInfo video.mov\n"));
    const std::string script = app.string() + ".actions";
    ASSERT_TRUE(orvex::test::WriteTestFile(
        script, "home\ncamera\nfound ToyCard\ndownloaded\nanimating\nrecord 1\nstop\nsave\nclose\nquit\n"));
    for (const std::string& file : swept.paths)
    {
        const std::filesystem::path path = app / file;
        ASSERT_TRUE(std::filesystem::is_regular_file(path)) << path;
        if (replacement == Replacement::kFlippedByte)
        {
            std::vector<uint8_t> bytes = ReadBytes(path);
            ASSERT_FALSE(bytes.empty());
            bytes[bytes.size() / 2] ^= 0xFF;
            std::ofstream(path, std::ios::binary | std::ios::trunc)
                .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        }
        else
        {
            std::filesystem::remove(path);
            if (replacement == Replacement::kFifo)
            {
                ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
            }
            else
            {
                std::ofstream(path, std::ios::binary).seekp((std::streamoff(3) << 30) - 1).put('\0');
                ASSERT_EQ(std::filesystem::file_size(path), uintmax_t(3) << 30);
            }
        }
    }
    const PlayerRun run = RunPlayer({"--demo", "--actions", script, "--fixed-step", "--frames", "600", app.string()},
                                    {"ORVEX_DOCUMENTS_PATH=", "ORVEX_CACHES_PATH=", "ORVEX_ALBUM_PATH="},
                                    std::string(), 180);
    EXPECT_TRUE(run.status == 0 || run.status == 1) << "ended by itself, status " << run.status << "\n" << run.out;
    EXPECT_LT(run.maxResidentKB, 2L << 20) << "KB";
    for (const char* report : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:"})
        EXPECT_FALSE(Contains(run.out, report)) << run.out;
    // The line that says what failed: the session's, the demo's or the
    // player's start-up's; named when it names the file (the engine names
    // its files by their names in the data folder), one of the pictures
    // read together.
    // A FIFO's line says what it is, whichever reader met it first.
    bool failureSaid = false, named = false, fifoSaid = false;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);)
        for (const char* failure : {"session failed at step ", "demo failed: ", "orvex-player: ", "   the main data "})
            if (line.rfind(failure, 0) == 0)
            {
                failureSaid = true;
                for (const std::string& file : swept.paths)
                {
                    const std::string fileName = std::filesystem::path(file).filename().string();
                    named = named || Contains(line, fileName);
                    fifoSaid = fifoSaid || (Contains(line, fileName) && Contains(line, " not a regular file"));
                }
            }
    if (replacement != Replacement::kFlippedByte || swept.flipped == FlippedEnd::kNamed)
    {
        EXPECT_EQ(run.status, 1) << run.out;
        EXPECT_TRUE(failureSaid && named) << "named\n" << run.out;
        EXPECT_TRUE(replacement != Replacement::kFifo || fifoSaid) << "said to be no regular file\n" << run.out;
        // Pictures read together: the road refused each, by its path.
        for (const std::string& file : swept.paths)
            EXPECT_TRUE(swept.paths.size() == 1 ||
                        Contains(run.out, "refused " + (app / file).string() + ": " +
                                              (replacement == Replacement::kFifo ? "not a regular file\n" : "")))
                << file << " said refused\n" << run.out;
    }
    else if (swept.flipped == FlippedEnd::kFails || run.status == 1)
    {
        EXPECT_EQ(run.status, 1) << run.out;
        EXPECT_TRUE(failureSaid) << run.out;
    }
    else
        EXPECT_TRUE(Contains(run.out, "every step worked")) << run.out;
}

// File handling, no threads of its own: the sanitized build sweeps it,
// ThreadSanitizer's has no cases.
#if defined(__SANITIZE_THREAD__)
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(OrvexPlayerAppFiles);
#else
INSTANTIATE_TEST_SUITE_P(Swept, OrvexPlayerAppFiles,
                         testing::Combine(testing::Values(Replacement::kFifo, Replacement::kHugeSparse,
                                                          Replacement::kFlippedByte),
                                          testing::ValuesIn(SweptSets())),
                         SweepCaseName);
#endif

// Every file make-demo-app writes is swept or one that no session reads:
// a file the app gains is put in one of the two lists.
TEST(OrvexPlayer, TheAppFileSweepCoversEveryFileASessionReads)
{
    const std::filesystem::path app = orvex::test::TestPath("listed-app");
    ASSERT_TRUE(MakeCameraViewApp(app.string()));
    std::set<std::string> listed(std::begin(kUnreadAppFiles), std::end(kUnreadAppFiles));
    for (const SweptFile& swept : kSweptFiles)
        listed.insert(swept.path);
    size_t files = 0;
    for (const std::filesystem::directory_entry& entry : std::filesystem::recursive_directory_iterator(app))
    {
        if (!entry.is_regular_file())
            continue;
        ++files;
        const std::string name = std::filesystem::relative(entry.path(), app).string();
        const bool frame = name.rfind(std::string(orvex::demo::kDemoCameraFolder) + "/", 0) == 0;
        EXPECT_TRUE(frame || listed.count(name) == 1) << name << " is neither swept nor listed as unread";
        listed.erase(name);
    }
    EXPECT_GT(files, 0u);
    // What the lists name is all there (but the defaults, which the sweep writes).
    listed.erase(kSweptDefaults);
    for (const std::string& name : listed)
        ADD_FAILURE() << name << " is listed but make-demo-app writes no such file";
}

// Every file under a folder with its size and the time it was last written.
std::map<std::string, std::pair<uintmax_t, std::filesystem::file_time_type>> FolderState(const std::filesystem::path& folder)
{
    std::map<std::string, std::pair<uintmax_t, std::filesystem::file_time_type>> state;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            state[std::filesystem::relative(entry.path(), folder).string()] = {entry.file_size(), entry.last_write_time()};
    return state;
}

// --demo FOLDER writes the demo app only into a new or empty folder: a
// folder of the user's that is not a demo app, and a used app whose bundle
// was removed, are refused with what they lack and left as they were (as
// make-demo-app leaves a folder with files); an empty one gets the app.
TEST(OrvexPlayer, TheDemoWritesItsAppOnlyIntoANewOrEmptyFolder)
{
    const std::filesystem::path mine = orvex::test::TestPath("users-folder");
    std::filesystem::remove_all(mine);
    ASSERT_TRUE(orvex::test::WriteTestFile((mine / "Info.plist").string(), "<plist>the user's own</plist>"));
    ASSERT_TRUE(orvex::test::WriteTestFile((mine / "back.png").string(), "the user's picture"));
    const auto before = FolderState(mine);
    const PlayerRun refused = RunPlayer({"--demo", mine.string()});
    EXPECT_EQ(1, refused.status) << refused.out;
    EXPECT_TRUE(Contains(refused.out, mine.string() + " is not a demo app (it has no Data/mainData and no " +
                                          orvex::demo::kDemoContentFile + ")"))
        << refused.out;
    EXPECT_EQ(FolderState(mine), before);
    const char* player = std::getenv("ORVEX_PLAYER");
    const std::string tool = (std::filesystem::path(player != nullptr ? player : "").parent_path() / "../tools/make-demo-app").string();
    EXPECT_EQ(orvex::test::RunChildProgram(tool, {mine.string()}, orvex::test::TestPath("made.txt")), 1);
    EXPECT_EQ(FolderState(mine), before);

    const std::filesystem::path used = orvex::test::TestPath("used-app");
    ASSERT_TRUE(MakeCameraViewApp(used.string()));
    std::filesystem::remove(used / orvex::demo::kDemoContentFile);
    const auto app = FolderState(used);
    const PlayerRun unbundled = RunPlayer({"--demo", "--camera-view", "--fixed-step", used.string()});
    EXPECT_EQ(1, unbundled.status) << unbundled.out;
    EXPECT_TRUE(Contains(unbundled.out, "(it has no " + std::string(orvex::demo::kDemoContentFile) + ")")) << unbundled.out;
    EXPECT_EQ(FolderState(used), app) << "no keys, data set or profiles made again";

    const std::filesystem::path empty = orvex::test::TestPath("empty-folder");
    std::filesystem::remove_all(empty);
    std::filesystem::create_directories(empty);
    const PlayerRun written = RunPlayer({"--demo", "--fixed-step", "--frames", "3", empty.string()}, {"ORVEX_DOCUMENTS_PATH="});
    EXPECT_TRUE(Contains(written.out, "demo app written to " + empty.string() + "\n")) << written.out;
    EXPECT_TRUE(std::filesystem::is_regular_file(empty / "Data" / "mainData"));
}

TEST(OrvexPlayer, AnInfoPlistTooDeepIsRefusedAndThePlayerRuns)
{
    const std::string app = WriteApp("DeepListApp");
    std::string list = "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>UIStatusBarHidden</key>";
    for (int i = 0; i < 40000; ++i)
        list += "<array>";
    for (int i = 0; i < 40000; ++i)
        list += "</array>";
    ASSERT_TRUE(orvex::test::WriteTestFile(app + "/Info.plist", list + "</dict></plist>"));
    const PlayerRun run = RunPlayer({"--frames", "2", "--fixed-step", app});
    EXPECT_EQ(0, run.status) << run.out.substr(0, 2000);
    EXPECT_TRUE(Contains(run.out, "/Info.plist is not the bundle's property list (it nests elements deeper than 256"))
        << run.out.substr(0, 2000);
    EXPECT_EQ("-> applicationWillTerminate()", LastLine(run.out));
}

TEST(OrvexPlayer, SigtermTerminatesWithStatusZero)
{
    const std::string app = WriteApp("SignalApp");
    const PlayerRun run = RunPlayer({app}, {}, "-> myOrvexPause");
    EXPECT_EQ(0, run.status) << run.out;
    EXPECT_EQ("-> applicationWillTerminate()", LastLine(run.out));
}

TEST(OrvexPlayer, BadInputGetsClearLinesAndStatuses)
{
    const PlayerRun none = RunPlayer({});
    EXPECT_EQ(0, none.status);
    EXPECT_TRUE(Contains(none.out, "no application to run\n")) << none.out;

    const PlayerRun missing = RunPlayer({orvex::test::TestPath("NoSuchApp")});
    EXPECT_EQ(1, missing.status) << missing.out;
    EXPECT_TRUE(Contains(missing.out, "   engine intialization failed\n")) << missing.out;
    EXPECT_FALSE(Contains(missing.out, "-> applicationWillTerminate()"));

    // A main data the engine cannot read is named, with why, before the
    // start-up's line: a FIFO (refused without waiting for a writer) and a
    // file of zeros (no header the engine reads).
    const std::string app = WriteApp("UnreadMainData");
    const std::string mainData = app + "/Data/mainData";
    for (const bool fifo : {true, false})
    {
        std::filesystem::remove(mainData);
        if (fifo)
            ASSERT_EQ(mkfifo(mainData.c_str(), 0600), 0);
        else
            ASSERT_TRUE(orvex::test::WriteTestFile(mainData, std::string(4096, '\0')));
        const PlayerRun unread = RunPlayer({"--frames", "3", app});
        EXPECT_EQ(1, unread.status) << unread.out;
        EXPECT_TRUE(Contains(unread.out, "   the main data " + mainData +
                                             (fifo ? " was refused: not a regular file\n" : " could not be read: ")))
            << unread.out;
        EXPECT_TRUE(Contains(unread.out, "   engine intialization failed\n")) << unread.out;
    }

    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--frames"}, {"--frames", "0"}, {"--frames", "-3"}, {"--frames", "5x"}, {"--nope"}})
    {
        const PlayerRun bad = RunPlayer(args);
        EXPECT_EQ(2, bad.status) << args.back() << bad.out;
        EXPECT_TRUE(Contains(bad.out, "usage: orvex-player")) << bad.out;
    }
}

// The text after prefix up to the end of its line, empty when absent.
std::string LineValue(const std::string& text, const std::string& prefix)
{
    const size_t at = text.find(prefix);
    if (at == std::string::npos)
        return std::string();
    const size_t start = at + prefix.size();
    return text.substr(start, text.find('\n', start) - start);
}

TEST(OrvexPlayer, DemoRunsTheShellDownloadsSavesAScreenshotAndExitsZero)
{
    // No folder: the demo app goes to a new folder under TMPDIR, the
    // screenshot to the app's Documents folder.
    const std::string tmp = orvex::test::TestPath("demo-tmp");
    ASSERT_TRUE(orvex::test::WriteTestFile(tmp + "/.keep", ""));
    // The picture is checked on the default phone with the stand-in's
    // synthetic camera, not on the demo app's own phone and camera frames.
    const std::string phone = orvex::test::TestPath("demo-phone.settings");
    ASSERT_TRUE(orvex::test::WriteTestFile(phone, "screenWidth = 320\nscreenHeight = 568\n"));
    const auto start = std::chrono::steady_clock::now();
    const PlayerRun run = RunPlayer({"--demo"}, {"TMPDIR=" + tmp, "ORVEX_DOCUMENTS_PATH=", "ORVEX_DEVICE_SETTINGS=" + phone},
                                    std::string(), 60);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(0, run.status) << run.out;
    EXPECT_LT(seconds, 60.0);
    for (const char* line :
         {"demo app written to " , "-> applicationDidFinishLaunching()\n", "-> applicationDidBecomeActive()\n",
          "Initialize engine version: ", "-> myOrvexResume\n", "serving ", "frame statistics: ",
          "refused: CRC Mismatch. Provided ", "download progress: ", "stream ready at frame ",
          "download complete at frame ", "bundle 'demo' opened with 4 assets:\n", "  assets/models/spaceship.fbx\n",
          "loaded asset 'Spaceship' (Mesh) asynchronously",
          "instantiated 'Spaceship(Clone)' under 'DemoParent' with 1 child, active",
          "destroyed the clone: 'DemoParent' has 0 children", "unloaded bundle 'demo' keeping its loaded objects",
          "unused assets collected: ", "demo finished after ", "screenshot saved to "})
        EXPECT_TRUE(Contains(run.out, line)) << line << "\n" << run.out;
    EXPECT_FALSE(Contains(run.out, "demo failed")) << run.out;
    // The player loop's will-render step reaches a managed subscriber of
    // Canvas.willRenderCanvases every frame.
    const std::string heard = LineValue(run.out, "canvases' will-render event heard in ");
    int heardFrames = 0, ranFrames = 0;
    ASSERT_EQ(2, std::sscanf(heard.c_str(), "%d of %d", &heardFrames, &ranFrames)) << run.out;
    EXPECT_GT(heardFrames, 0) << run.out;
    EXPECT_GE(heardFrames, ranFrames - 1) << heard;
    // The demo's data holds what a built player's does (every global
    // manager, the error shader, the engine image's classes, a shader
    // parsed only by the player): nothing is reported missing or made up.
    for (const char* complaint : {"WARNING", "Unsupported", "could not be loaded", "Loading manager failed",
                                  "Unable to find", "couldn't be found"})
        EXPECT_FALSE(Contains(run.out, complaint)) << complaint << "\n" << run.out;
    // The engine's threads, the downloads' and the graphics driver's all
    // ended before the exit.
    EXPECT_FALSE(Contains(run.out, "threads still running at exit")) << run.out;
    EXPECT_EQ("-> applicationWillTerminate()", LastLine(run.out));

    const std::string app = LineValue(run.out, "demo app written to ");
    EXPECT_EQ(0u, app.rfind(tmp + "/orvex-demo-", 0)) << app;
    std::string screenshot = LineValue(run.out, "screenshot saved to ");
    screenshot = screenshot.substr(0, screenshot.find(" ("));
    EXPECT_EQ(app + "/Documents/demo.png", screenshot);
    std::ifstream png(screenshot, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(png)), std::istreambuf_iterator<char>());
    ASSERT_GT(bytes.size(), 8u);
    EXPECT_EQ(std::string("\x89PNG\r\n\x1a\n", 8), bytes.substr(0, 8));
    // Taken while the model shows: the checkered cube, skinned, its hull bone
    // turned one step, lit by the scene's sun, over the camera image (the
    // stand-in camera's synthetic frames, held on frame 96 by the demo so
    // that the picture is the same every run).
    int width = 0, height = 0;
    std::vector<uint8_t> rgba;
    ASSERT_TRUE(orvex::test::DecodePng(std::vector<uint8_t>(bytes.begin(), bytes.end()), width, height, rgba));
    ExpectMatchesGolden("demo_screenshot", rgba, width, height);
    // Independently: the corner is the camera image (its red the held frame
    // number, not the clear colour's 20) and the centre is the model, not it.
    EXPECT_NEAR(96, rgba[0], 1);
    EXPECT_EQ(255, rgba[3]);
    const size_t centre = (size_t(height / 2) * size_t(width) + size_t(width / 2)) * 4;
    EXPECT_GT(std::abs(int(rgba[centre]) - 96), 40);
    EXPECT_TRUE(Contains(run.out, "showing the camera image behind the scene")) << run.out;

    // The same folder again runs the app already written there, with the
    // Documents folder the environment names.
    const std::string documents = orvex::test::TestPath("demo-documents");
    const PlayerRun again =
        RunPlayer({"--demo", "--fixed-step", app}, {"ORVEX_DOCUMENTS_PATH=" + documents}, std::string(), 60);
    EXPECT_EQ(0, again.status) << again.out;
    EXPECT_TRUE(Contains(again.out, "demo app in " + app + "\n")) << again.out;
    EXPECT_TRUE(Contains(again.out, "screenshot saved to " + documents + "/demo.png")) << again.out;
    EXPECT_EQ("-> applicationWillTerminate()", LastLine(again.out));
    // There on the app's own phone, whose back camera plays the card's
    // frames: the image behind the model is the held frame's grey ground
    // (its red, green and blue alike), not the synthetic pattern (red the
    // frame number, blue the column).
    std::ifstream ownPng(documents + "/demo.png", std::ios::binary);
    const std::string ownBytes((std::istreambuf_iterator<char>(ownPng)), std::istreambuf_iterator<char>());
    ASSERT_TRUE(orvex::test::DecodePng(std::vector<uint8_t>(ownBytes.begin(), ownBytes.end()), width, height, rgba));
    ASSERT_EQ(750, width);
    for (const int x : {0, width / 8, width - 1})
    {
        const uint8_t* pixel = &rgba[size_t(x) * 4];
        EXPECT_NEAR(pixel[0], pixel[1], 12) << "column " << x;
        EXPECT_NEAR(pixel[1], pixel[2], 12) << "column " << x;
        EXPECT_GT(pixel[1], 70) << "column " << x;
        EXPECT_LT(pixel[1], 160) << "column " << x;
    }
}
}

namespace player_process_tests
{
// The demo loops its clip while its frames run and stops it before the end;
// the mix the player writes holds the clip's own samples at the source's
// volume, both channels alike, from its first sample, across its loop, and
// silence after the stop.
TEST(OrvexPlayer, TheDemoLoopsItsClipIntoTheAudioFile)
{
    const std::string tmp = orvex::test::TestPath("audio-tmp");
    const std::string wav = orvex::test::TestPath("audio/mix.wav");
    ASSERT_TRUE(orvex::test::WriteTestFile(tmp + "/.keep", ""));
    std::filesystem::create_directories(std::filesystem::path(wav).parent_path());
    const PlayerRun run = RunPlayer({"--demo", "--audio-wav", wav}, {"TMPDIR=" + tmp, "ORVEX_DOCUMENTS_PATH="},
                                    std::string(), 60);
    EXPECT_EQ(0, run.status) << run.out;
    EXPECT_TRUE(Contains(run.out, "playing 'EngineHum' looped at volume 0.5\n")) << run.out;
    EXPECT_TRUE(Contains(run.out, "stopped 'EngineHum'\n")) << run.out;

    std::string problem;
    const std::vector<float> mix = ReadMixLeft(wav, problem);
    ASSERT_FALSE(mix.empty()) << problem;
    const std::vector<std::pair<size_t, size_t>> stretches = HumStretches(mix, orvex::demo::kDemoHumVolume);
    ASSERT_EQ(stretches.size(), 1u) << "one stretch of sound, then silence after the stop";
    EXPECT_GT(stretches[0].first, 0u);
    EXPECT_GT(stretches[0].second, orvex::demo::DemoHumSamples().size() * 3 / 2) << "the clip looped";
}

TEST(OrvexPlayer, WrittenFramesAreOnePngPerPresentedFrameAtTheSurfaceSize)
{
    const std::string frames = orvex::test::TestPath("frames/out");
    const std::string tmp = orvex::test::TestPath("frames-tmp");
    // Only this run's frames are counted.
    std::filesystem::remove_all(frames);
    ASSERT_TRUE(orvex::test::WriteTestFile(tmp + "/.keep", ""));
    std::vector<std::string> args = {"--demo", "--fixed-step", "--write-frames", frames};
    // The app the test run made once, copied (the run writes its documents
    // into the app folder); run alone, the player makes one.
    if (const char* made = std::getenv("ORVEX_MADE_DEMO_APP"); made != nullptr && *made != '\0')
    {
        const std::string app = orvex::test::TestPath("frames-demo-app");
        std::filesystem::remove_all(app);
        std::error_code copied;
        std::filesystem::copy(made, app, std::filesystem::copy_options::recursive, copied);
        ASSERT_FALSE(copied) << made << ": " << copied.message();
        args.push_back(app);
    }
    const PlayerRun run = RunPlayer(args,
                                    {"TMPDIR=" + tmp, "ORVEX_DOCUMENTS_PATH="},
                                    std::string(), 60);
    EXPECT_EQ(0, run.status) << run.out;
    EXPECT_EQ("-> applicationWillTerminate()", LastLine(run.out)) << run.out;
    EXPECT_FALSE(Contains(run.out, "Failed to store screen shot")) << run.out;
    // The demo stops the loop once its steps are done: every frame the
    // player ran for it (those waiting for the camera's first image, then
    // the demo's own) presented is there, numbered without a gap, with no
    // more than the shell's own presents beside them (the repaints at
    // start-up and after a rotation or the resume's pause, the frame at
    // termination). Its frames wait for display ticks and its download is
    // paced in real time, so a loaded machine takes more of them.
    const int demoFrames = std::atoi(LineValue(run.out, "demo finished after ").c_str());
    EXPECT_GT(demoFrames, 0) << run.out;
    const std::string cameraText = LineValue(run.out, "camera image after ");
    EXPECT_FALSE(cameraText.empty()) << run.out;
    const int playerFrames = demoFrames + std::atoi(cameraText.c_str());
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(frames))
        count += entry.path().extension() == ".png" ? 1 : 0;
    EXPECT_GE(count, playerFrames) << run.out;
    EXPECT_LE(count, playerFrames + 3) << run.out;
    int width = 0, height = 0;
    for (int i = 0; i < count; ++i)
    {
        char name[32];
        std::snprintf(name, sizeof(name), "/frame-%05d.png", i);
        std::ifstream file(frames + name, std::ios::binary);
        const std::vector<uint8_t> png((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        int w = 0, h = 0;
        std::vector<uint8_t> rgba;
        ASSERT_TRUE(orvex::test::DecodePng(png, w, h, rgba)) << name << "\n" << run.out;
        if (i == 0)
        {
            width = w;
            height = h;
        }
        EXPECT_TRUE(w == width && h == height && w > 0 && h > 0) << name << ": " << w << "x" << h;
    }
    // The surface is the screen the demo's screenshot shows.
    std::string screenshot = LineValue(run.out, "screenshot saved to ");
    screenshot = screenshot.substr(0, screenshot.find(" ("));
    if (!screenshot.empty())
    {
        std::ifstream file(screenshot, std::ios::binary);
        const std::vector<uint8_t> png((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        int w = 0, h = 0;
        std::vector<uint8_t> rgba;
        ASSERT_TRUE(orvex::test::DecodePng(png, w, h, rgba));
        EXPECT_EQ(width, w);
        EXPECT_EQ(height, h);
    }

    // A folder that cannot be made stops the player before it starts.
    const std::string file = orvex::test::TestPath("frames/plain-file");
    std::ofstream(file) << "x";
    const PlayerRun bad = RunPlayer({"--write-frames", file + "/below", WriteApp("frames-app")});
    EXPECT_EQ(1, bad.status) << bad.out;
    EXPECT_TRUE(Contains(bad.out, "orvex-player: cannot make the frames folder ")) << bad.out;
    const PlayerRun missing = RunPlayer({"--write-frames"});
    EXPECT_EQ(2, missing.status) << missing.out;
    EXPECT_TRUE(Contains(missing.out, "--write-frames needs a folder")) << missing.out;
}
}

namespace player_process_tests
{
// An application folder given relative to the working folder runs as the
// same folder given absolutely does; the demo keeps to a frame limit and
// says where it stopped.
TEST(OrvexPlayer, ARelativeAppFolderRunsAndTheDemoKeepsToItsFrameLimit)
{
    const std::string app = WriteApp("relative/app");
    const std::string parent = orvex::test::TestPath("relative");
    // The demo writes its app only into a folder that has none yet.
    std::filesystem::remove_all(parent + "/demo");
    const PlayerRun relative = RunPlayer({"--frames", "3", "app"}, {}, std::string(), 60, parent);
    EXPECT_EQ(0, relative.status) << relative.out;
    EXPECT_FALSE(Contains(relative.out, "engine intialization failed")) << relative.out;
    EXPECT_EQ("-> applicationWillTerminate()", LastLine(relative.out)) << relative.out;

    const PlayerRun demo = RunPlayer({"--demo", "--fixed-step", "--frames", "12", "demo"},
                                     {"ORVEX_DOCUMENTS_PATH="}, std::string(), 60, parent);
    EXPECT_EQ(1, demo.status) << demo.out;
    EXPECT_TRUE(Contains(demo.out, "demo app written to " + parent + "/demo\n")) << demo.out;
    EXPECT_TRUE(Contains(demo.out, "demo stopped at its limit of 12 frames: ")) << demo.out;
    EXPECT_FALSE(Contains(demo.out, "demo finished after")) << demo.out;
    EXPECT_FALSE(Contains(demo.out, "demo failed")) << demo.out;
    EXPECT_EQ("-> applicationWillTerminate()", LastLine(demo.out)) << demo.out;

    // The phone's camera without its frames fails the demo with a message.
    const std::string frames = parent + "/demo/" + orvex::demo::kDemoCameraFolder;
    ASSERT_TRUE(std::filesystem::is_directory(frames));
    std::filesystem::rename(frames, frames + ".away");
    const PlayerRun blind = RunPlayer({"--demo", "--fixed-step", "--frames", "12", "demo"},
                                      {"ORVEX_DOCUMENTS_PATH="}, std::string(), 60, parent);
    std::filesystem::rename(frames + ".away", frames);
    EXPECT_EQ(1, blind.status) << blind.out;
    EXPECT_TRUE(Contains(blind.out, "demo failed: the back camera has no frames in " + frames + "\n")) << blind.out;
    EXPECT_EQ("-> applicationWillTerminate()", LastLine(blind.out)) << blind.out;

    // A content server that cannot serve (the CRC beside the content
    // damaged) fails the demo with a message; the player still ends cleanly.
    // The server starts once the camera's first frame is in, which a loaded
    // machine may take more than a few frames to decode: the limit leaves
    // it room.
    ASSERT_TRUE(orvex::test::WriteTestFile(parent + "/demo/" + orvex::demo::kDemoContentCRCFile, "damaged"));
    const PlayerRun unserved = RunPlayer({"--demo", "--fixed-step", "--frames", "600", "demo"},
                                         {"ORVEX_DOCUMENTS_PATH="}, std::string(), 60, parent);
    EXPECT_EQ(1, unserved.status) << unserved.out;
    EXPECT_TRUE(Contains(unserved.out, "demo failed: the content server ")) << unserved.out;
    EXPECT_TRUE(Contains(unserved.out, "demo-content-server: no content CRC (eight hex digits) in " + parent + "/demo/" +
                                           orvex::demo::kDemoContentCRCFile))
        << unserved.out;
    EXPECT_FALSE(Contains(unserved.out, "threads still running at exit")) << unserved.out;
    EXPECT_EQ("-> applicationWillTerminate()", LastLine(unserved.out)) << unserved.out;
}
}
