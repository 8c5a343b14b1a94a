// Start-up and stop of the platform layer, the last-error code, strings,
// extension lookup and the device queries.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "Tracking/Platform/Core/PlatformCore.h"
#include "tests/support/KitLogCapture.h"
#include "tests/support/RandomDrawers.h"

namespace
{
// Records which hook ran, in order; the failing module (if any) answers -1.
std::vector<std::string> g_Calls;
PLModule g_FailingModule = PLModule::Count;
int g_FailingStep = 0;

template<PLModule M, int Step>
int Hook()
{
    g_Calls.push_back(std::to_string(static_cast<int>(M)) + "." + std::to_string(Step));
    return M == g_FailingModule && Step == g_FailingStep ? -1 : 0;
}

template<PLModule M>
PLModuleHooks Recording()
{
    return PLModuleHooks{&Hook<M, 1>, &Hook<M, 2>, &Hook<M, 3>};
}

// Puts recording hooks on every module for a test and the originals back after.
class PlatformStartup : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_Calls.clear();
        g_FailingModule = PLModule::Count;
        Install<0>();
        PLGetLastError();
    }
    void TearDown() override
    {
        for (int i = 0; i < static_cast<int>(PLModule::Count); ++i)
            PLSetModuleHooks(static_cast<PLModule>(i), m_Saved[i]);
    }

    template<int I>
    void Install()
    {
        if constexpr (I < static_cast<int>(PLModule::Count))
        {
            m_Saved[I] = PLSetModuleHooks(static_cast<PLModule>(I), Recording<static_cast<PLModule>(I)>());
            Install<I + 1>();
        }
    }

    static std::vector<std::string> Expected(int step, std::vector<int> modules)
    {
        std::vector<std::string> out;
        for (int m : modules)
            out.push_back(std::to_string(m) + "." + std::to_string(step));
        return out;
    }

    PLModuleHooks m_Saved[static_cast<int>(PLModule::Count)];
};

constexpr int kViewExtension = static_cast<int>(PLModule::ViewExtension);
constexpr int kCaptureSizes = static_cast<int>(PLModule::CaptureSizes);

TEST_F(PlatformStartup, HooksRunInModuleOrderForEachStep)
{
    ASSERT_EQ(PLInit(), 0);
    EXPECT_EQ(g_Calls, Expected(1, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, kViewExtension, kCaptureSizes}));

    g_Calls.clear();
    PLPlatformContext context{&g_Calls, kPLRenderingGLES2};
    ASSERT_EQ(PLSetPlatformContext(&context), 0);
    EXPECT_EQ(g_Calls, Expected(2, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}));
    EXPECT_EQ(PLGetPlatformContext()->context, &g_Calls);
    EXPECT_EQ(PLGetPlatformContext()->renderingInterface, kPLRenderingGLES2);

    g_Calls.clear();
    EXPECT_EQ(PLDeinit(), 0);
    EXPECT_EQ(g_Calls, Expected(3, {kViewExtension, kCaptureSizes, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}));
    EXPECT_EQ(PLGetLastError(), kPLErrorNone);
}

TEST_F(PlatformStartup, FailingFirstStepStopsTheLoopWithCodeSix)
{
    g_FailingModule = PLModule::Folders;
    g_FailingStep = 1;
    EXPECT_EQ(PLInit(), -1);
    EXPECT_EQ(PLGetLastError(), kPLErrorFailed);
    // The modules already started are not stopped again; later ones never ran.
    EXPECT_EQ(g_Calls, Expected(1, {0, 1, 2, 3}));

    g_Calls.clear();
    g_FailingModule = PLModule::CaptureSizes;
    EXPECT_EQ(PLInit(), -1);
    EXPECT_EQ(PLGetLastError(), kPLErrorFailed);
    EXPECT_EQ(g_Calls.back(), Expected(1, {kCaptureSizes})[0]);
}

TEST_F(PlatformStartup, SecondStepRefusalsGiveCodeThree)
{
    EXPECT_EQ(PLSetPlatformContext(nullptr), -1);
    EXPECT_EQ(PLGetLastError(), kPLErrorOutOfRange);

    // An unknown rendering interface is refused but kept, and no hook runs.
    PLPlatformContext unknown{&g_Calls, 0x40000003};
    EXPECT_EQ(PLSetPlatformContext(&unknown), -1);
    EXPECT_EQ(PLGetLastError(), kPLErrorOutOfRange);
    EXPECT_EQ(PLGetPlatformContext()->renderingInterface, 0x40000003);
    EXPECT_TRUE(g_Calls.empty());

    g_FailingModule = PLModule::Http;
    g_FailingStep = 2;
    PLPlatformContext context{nullptr, kPLRenderingGLES1};
    EXPECT_EQ(PLSetPlatformContext(&context), -1);
    EXPECT_EQ(PLGetLastError(), kPLErrorOutOfRange);
    EXPECT_EQ(g_Calls.back(), Expected(2, {static_cast<int>(PLModule::Http)})[0]);

    // PLInit clears the kept context.
    g_FailingModule = PLModule::Count;
    ASSERT_EQ(PLInit(), 0);
    EXPECT_EQ(PLGetPlatformContext()->context, nullptr);
    EXPECT_EQ(PLGetPlatformContext()->renderingInterface, kPLRenderingNone);
}

// A line logged before the first start-up of the process, once, before the
// first test (the identifier stays set once a start-up gave it).
std::string g_LineBeforeStartUp;
class LogBeforeStartUp : public testing::EmptyTestEventListener
{
    void OnEnvironmentsSetUpEnd(const testing::UnitTest&) override
    {
        if (!g_LineBeforeStartUp.empty())
            return;
        orvex::test::KitLogCapture capture;
        PLLog(kPLLogInfo, "T", "before");
        const auto lines = capture.Lines();
        g_LineBeforeStartUp = lines.size() == 1 ? lines[0].text : "<" + std::to_string(lines.size()) + " lines>";
    }
};
const bool g_LoggedBeforeStartUp = (testing::UnitTest::GetInstance()->listeners().Append(new LogBeforeStartUp), true);

TEST(PlatformStartupDefaults, ProcessModuleGivesTheLogItsIdentifier)
{
    EXPECT_EQ(g_LineBeforeStartUp, "INFO/T(0) before");
    orvex::test::KitLogCapture capture;
    ASSERT_EQ(PLInit(), 0);
    PLLog(kPLLogInfo, "T", "after");
    const auto lines = capture.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "INFO/T(" + std::to_string(getpid()) + ") after");
    EXPECT_EQ(PLDeinit(), 0);
}

// The generator the trackers draw from starts where the setting says, so a
// run repeats: the fixed default, a seed of the application's, and the
// clock only when asked for.
std::vector<int32_t> Draws(int count)
{
    std::vector<int32_t> draws;
    for (int i = 0; i < count; ++i)
        draws.push_back(PLRandomNext());
    return draws;
}

std::vector<int32_t> DrawsOfSeed(uint32_t seed, int count)
{
    PLSeedRandom(seed);
    return Draws(count);
}

TEST(PlatformStartupDefaults, TheRandomSeedComesFromTheSetting)
{
    EXPECT_EQ(PLRandomSeed(), kPLDefaultRandomSeed);
    const std::vector<int32_t> fixed = DrawsOfSeed(kPLDefaultRandomSeed, 4);
    const std::vector<int32_t> chosen = DrawsOfSeed(4711, 4);
    for (int64_t seed : {static_cast<int64_t>(kPLDefaultRandomSeed), int64_t{4711}})
    {
        PLSetRandomSeed(seed);
        for (int run = 0; run < 2; ++run)
        {
            // PLInit gives this thread the process-wide state again; a thread
            // that never seeded draws on from the same state.
            ASSERT_EQ(PLInit(), 0);
            std::vector<int32_t> draws = Draws(2);
            std::thread([&] {
                const std::vector<int32_t> more = Draws(2);
                draws.insert(draws.end(), more.begin(), more.end());
            }).join();
            EXPECT_EQ(draws, seed == 4711 ? chosen : fixed) << seed << " run " << run;
            EXPECT_EQ(PLDeinit(), 0);
        }
    }
    PLSetRandomSeed(kPLRandomSeedFromClock);
    ASSERT_EQ(PLInit(), 0);
    const std::vector<int32_t> clock = Draws(4);
    EXPECT_EQ(PLDeinit(), 0);
    EXPECT_NE(clock, fixed);
    PLSetRandomSeed(kPLDefaultRandomSeed);
}

// The kit's generator is the C library's rand() (the same draws for the same
// seed, so the Parts' formulas over rand() keep their distribution), but a
// thread's draws after its own seed depend on that seed only: one thread's
// run repeats while others seed and draw at the same time, or draw from the
// shared state without seeding.
TEST(PlatformRandom, DrawsAreTheCLibrarysAndEachThreadKeepsItsOwn)
{
#ifdef __GLIBC__
    for (uint32_t seed : {0u, 1u, 7u, 4711u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu})
    {
        std::srand(seed);
        std::vector<int32_t> library;
        for (int i = 0; i < 1000; ++i)
            library.push_back(std::rand());
        EXPECT_EQ(DrawsOfSeed(seed, 1000), library) << seed;
    }
#endif
    const std::vector<int32_t> alone = DrawsOfSeed(5, 20000);
    std::vector<int32_t> beside[2];
    {
        orvex::test::RandomDrawers others(3);
        std::atomic<bool> stop{false};
        std::thread unseeded([&stop] {
            while (!stop.load())
                PLRandomNext();
        });
        std::thread mine[2];
        for (auto& run : beside)
            mine[&run - beside] = std::thread([&run] { run = DrawsOfSeed(5, 20000); });
        for (std::thread& t : mine)
            t.join();
        stop = true;
        unseeded.join();
    }
    EXPECT_EQ(beside[0], alone);
    EXPECT_EQ(beside[1], alone);
}

TEST(PlatformErrors, LastErrorIsReadOnceAndRangeChecked)
{
    EXPECT_EQ(PLSetLastError(9), 0);
    EXPECT_EQ(PLGetLastError(), 9);
    EXPECT_EQ(PLGetLastError(), 0);
    EXPECT_EQ(PLSetLastError(10), -1);
    EXPECT_EQ(PLGetLastError(), kPLErrorInvalidHandle);
}

TEST(PlatformStrings, KnownIdsAndRefusals)
{
    EXPECT_STREQ(PLGetString(kPLStringVendor), "Brantoll");
    EXPECT_STREQ(PLGetString(kPLStringVersion), "0.8");
    EXPECT_STREQ(PLGetString(kPLStringExtensions), "AR_EXT_BX_VRIX AR_EXT_BX_CAMERASETTINGS");
    for (int32_t id : {0x10001003, 0x0FFFFFFF})
    {
        PLGetLastError();
        EXPECT_EQ(PLGetString(id), nullptr);
        EXPECT_EQ(PLGetLastError(), kPLErrorOutOfRange);
    }
}

void FunctionA() {}
void FunctionB() {}
int32_t g_Rotation = 0;
int32_t StoredRotation()
{
    return g_Rotation;
}

TEST(PlatformExtensions, LookupIsExactAndEndsAtTheFirstNullPair)
{
    const PLExtensionPair table[] = {
        {"arrims", &FunctionA}, {"arrgm", &FunctionB}, {"arrsm", nullptr}, {"arrsfl", &FunctionA}, {nullptr, nullptr}};
    const PLExtensionPair* builtin = PLSwapExtensionTable(table);
    EXPECT_EQ(PLGetExtensionFunction("arrgm"), &FunctionB);
    for (const char* key : {"ARRGM", "arrg", static_cast<const char*>(nullptr), "arrsfl"})
    {
        PLGetLastError();
        EXPECT_EQ(PLGetExtensionFunction(key), nullptr) << (key ? key : "null");
        EXPECT_EQ(PLGetLastError(), kPLErrorInvalidArgument);
    }
    PLSwapExtensionTable(nullptr);
    EXPECT_EQ(PLSwapExtensionTable(builtin), builtin);
}

TEST(PlatformExtensions, BuiltInTableTakesFunctionsOfListedKeysOnly)
{
    // Every key is listed but none has a function yet, so the walk ends at once.
    EXPECT_EQ(PLGetExtensionFunction("arrims"), nullptr);
    ASSERT_EQ(PLSetExtensionFunction("arrims", &FunctionA), 0);
    EXPECT_EQ(PLGetExtensionFunction("arrims"), &FunctionA);
    EXPECT_EQ(PLGetExtensionFunction("arrgm"), nullptr);
    PLGetLastError();
    EXPECT_EQ(PLSetExtensionFunction("arnone", &FunctionA), -1);
    EXPECT_EQ(PLGetLastError(), kPLErrorInvalidArgument);
    EXPECT_EQ(PLSetExtensionFunction("arrims", nullptr), 0);
}

TEST(PlatformDevice, SurfaceOrientationPassesOnlyTheFourRotations)
{
    PLGetLastError();
    EXPECT_EQ(PLGetSurfaceOrientationChecked(), kPLSurfaceRotationNone);
    EXPECT_EQ(PLGetLastError(), kPLErrorNotSupported);
    EXPECT_EQ(PLGetSurfaceOrientation(), 0);

    const PLExtensionPair table[] = {{"arrgrvr", reinterpret_cast<PLExtensionFunction>(&StoredRotation)},
                                     {nullptr, nullptr}};
    const PLExtensionPair* builtin = PLSwapExtensionTable(table);
    const struct
    {
        int32_t stored;
        int32_t checked;
    } cases[] = {{0, kPLSurfaceRotationNone},   {0x10005011, kPLSurfaceRotationNone},
                 {0x10005012, 0x10005012},      {0x10005015, 0x10005015},
                 {0x10005016, kPLSurfaceRotationNone}};
    for (const auto& c : cases)
    {
        g_Rotation = c.stored;
        EXPECT_EQ(PLGetSurfaceOrientation(), c.stored);
        EXPECT_EQ(PLGetSurfaceOrientationChecked(), c.checked) << std::hex << c.stored;
    }
    PLSwapExtensionTable(builtin);
}

TEST(PlatformDevice, FixedQueries)
{
    int32_t features = 0;
    EXPECT_EQ(PLGetCpuFeatures(&features), 0);
    EXPECT_EQ(features, 3);
    PLGetLastError();
    EXPECT_EQ(PLGetCpuFeatures(nullptr), -1);
    EXPECT_EQ(PLGetLastError(), kPLErrorNotSupported);

    int32_t size[2] = {7, 8};
    EXPECT_EQ(PLGetScreenSize(size), -1);
    EXPECT_EQ(PLGetLastError(), kPLErrorNotSupported);
    EXPECT_EQ(size[0], 7);

    PLSetLastError(9);
    char folder[8] = "x";
    EXPECT_EQ(PLGetConfigurationLocation(folder, sizeof(folder), nullptr, 0, nullptr), -1);
    EXPECT_EQ(PLGetLastError(), 9);
    EXPECT_STREQ(folder, "x");
}

TEST(PlatformDevice, EyewearStereoNeedsDisplayTypeOneOrTwo)
{
    const struct
    {
        int32_t displayType;
        int32_t flag;
        int32_t answer;
        int32_t stereo;
    } cases[] = {{3, 1, 0, 0}, {2, 1, 1, 1}, {1, 1, 1, 1}, {0, 1, 0, 0}, {3, 0, 1, 0}, {3, 5, 1, 5}};
    for (const auto& c : cases)
    {
        EXPECT_EQ(PLEyewearSetDisplayType(nullptr, c.displayType), 0);
        EXPECT_EQ(PLEyewearIsStereo(), 0) << "a new display type clears the flag";
        EXPECT_EQ(PLEyewearSetStereo(c.flag), c.answer) << c.displayType << " " << c.flag;
        EXPECT_EQ(PLEyewearIsStereo(), c.stereo);
    }
}
}
