/*
 * Replaces drawing, texture creation, orientation and time with static functions, since the
 * extension table and the visualiser's setters take plain function pointers; their shared state
 * therefore sits in one process-wide instance. SetUp installs them before the base fixture starts.
 * TearDown runs the base fixture's first, while they are still installed, so textures released
 * there are counted before the live count is checked and the old table returns.
 */
#pragma once
#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include "Tracking/ImageTargets/Hooks/ScanLineVisualiser.h"
#include "Tracking/Platform/Core/PlatformCore.h"
#include "tests/Tracking/ImageTargets/TargetFinderFixture.h"

// The scan line over stand-ins for the platform: "arrdtq" and "arritq"
// record what they are asked to draw, textures are copies of the pixels
// they were made from, the surface orientation and the clock are the
// test's.
namespace orvex::test
{
struct RecordedQuad
{
    // Kept for comparing only; the quad doesn't own the texture and may outlive it.
    const void* texture;
    int32_t viewport[4];
    float size[2];
    float colour[4];
    float translation[2];
};

struct FakeTexture
{
    std::vector<uint8_t> pixels;
    int32_t width;
    int32_t height;
};

struct ScanLineStandIns
{
    static ScanLineStandIns& instance()
    {
        static ScanLineStandIns standIns;
        return standIns;
    }

    std::mutex lock;
    // Guarded by lock, unlike the atomics below, which are read and written without it.
    std::vector<RecordedQuad> quads;
    // SetUp resets neither this nor madeTextures nor the clock, so a test should compare with an
    // earlier reading instead of expecting an exact total.
    std::atomic<int> programs{0};
    std::atomic<int> liveTextures{0};
    std::atomic<int> madeTextures{0};
    std::atomic<bool> failTextures{false};
    std::atomic<int32_t> orientation{0x10005014};
    std::atomic<int64_t> nanoseconds{1'000'000'000};

    // Returns a copy, so the caller can walk it without holding the lock while drawing goes on.
    std::vector<RecordedQuad> Quads()
    {
        std::lock_guard<std::mutex> guard(lock);
        return quads;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> guard(lock);
        quads.clear();
    }

    static int InitQuad()
    {
        ++instance().programs;
        return 0;
    }
    static int DrawQuad(void* texture, const float*, const float* modelView, const float*, int32_t x, int32_t y,
                        int32_t width, int32_t height, float quadWidth, float quadHeight, const float* colour)
    {
        // Elements 12 and 13 are the x and y translation of a column-major 4x4 matrix. The colour
        // starts at zero and is filled by the copy below, which reads four floats.
        RecordedQuad quad{texture, {x, y, width, height}, {quadWidth, quadHeight}, {}, {modelView[12], modelView[13]}};
        std::memcpy(quad.colour, colour, sizeof quad.colour);
        std::lock_guard<std::mutex> guard(instance().lock);
        instance().quads.push_back(quad);
        return 0;
    }
    static int32_t Orientation() { return instance().orientation.load(); }
    static void* Create(const uint8_t* rgba, int32_t width, int32_t height)
    {
        // Failing before the counters move keeps liveTextures balanced, as no Release follows a
        // null texture.
        if (instance().failTextures.load())
            return nullptr;
        ++instance().liveTextures;
        ++instance().madeTextures;
        // Four bytes per pixel: a 32 by 32 texture copies 4096 bytes.
        return new FakeTexture{std::vector<uint8_t>(rgba, rgba + width * height * 4), width, height};
    }
    static void Release(void* texture)
    {
        --instance().liveTextures;
        delete static_cast<FakeTexture*>(texture);
    }
    static VRIX::KitTimestamp Now() { return VRIX::KitTimestamp::fromNanoseconds(instance().nanoseconds.load()); }
};

class ScanLineTest : public TargetFinderTest
{
protected:
    void SetUp() override
    {
        ScanLineStandIns& s = ScanLineStandIns::instance();
        s.Clear();
        s.failTextures = false;
        s.orientation = 0x10005014;
        m_Table[0] = {"arrdtq", reinterpret_cast<PLExtensionFunction>(&ScanLineStandIns::DrawQuad)};
        m_Table[1] = {"arritq", reinterpret_cast<PLExtensionFunction>(&ScanLineStandIns::InitQuad)};
        m_Table[2] = {"arrgrvr", reinterpret_cast<PLExtensionFunction>(&ScanLineStandIns::Orientation)};
        // The recognition client's token is made of these three.
        m_Table[3] = {"arigdid", RecognitionIdentity::DeviceIdFunction()};
        m_Table[4] = {"arigai", RecognitionIdentity::AppIdFunction()};
        m_Table[5] = {"arigmid", RecognitionIdentity::MarketIdFunction()};
        m_Table[6] = {"arcgs", RecognitionIdentity::NetworkFunction()};
        // The swap is given no length, so this null pair marks the end; seven entries plus the end
        // fill the eight places.
        m_Table[7] = {nullptr, nullptr};
        m_Saved = PLSwapExtensionTable(m_Table);
        VRIX::ImageTargets::ScanLineVisualiser::setTextureFunctions(&ScanLineStandIns::Create,
                                                                    &ScanLineStandIns::Release);
        VRIX::ImageTargets::ScanLineVisualiser::setClock(&ScanLineStandIns::Now);
        TargetFinderTest::SetUp();
    }
    void TearDown() override
    {
        TargetFinderTest::TearDown();
        EXPECT_EQ(ScanLineStandIns::instance().liveTextures.load(), 0);
        VRIX::ImageTargets::ScanLineVisualiser::setTextureFunctions(nullptr, nullptr);
        VRIX::ImageTargets::ScanLineVisualiser::setClock(nullptr);
        VRIX::ImageTargets::ScanLineVisualiser::setEyewearQuery(nullptr);
        PLSwapExtensionTable(m_Saved);
        PLGetLastError();
    }
    VRIX::ImageTargets::ScanLineVisualiser& visualiser() { return finder->visualiser(); }
    void Advance(double seconds)
    {
        // Whole nanoseconds are added and the rest is cut off: 0.25 adds 250,000,000.
        ScanLineStandIns::instance().nanoseconds += static_cast<int64_t>(seconds * 1e9);
    }

private:
    PLExtensionPair m_Table[8] = {};
    const PLExtensionPair* m_Saved = nullptr;
};
}
