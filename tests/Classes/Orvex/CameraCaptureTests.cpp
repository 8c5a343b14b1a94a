#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Classes/Orvex/CameraCapture.h"
#include "Classes/Orvex/RenderingShell.h"
#include "Platform/Net/URLConnection.h"
#include "Platform/Services/UIKit.h"
#include "Runtime/Video/WebCamTexture.h"
#include "tests/support/GLTestContext.h"

using namespace orvex::media;

namespace
{
std::vector<std::string> g_Assertions;
void RecordAssertion(const char* function, const char* text)
{
    g_Assertions.push_back(text);
}

class CameraCapture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(orvex::test::MakeTestGLContextCurrent());
        OrvexSetRenderingContext(orvex::test::GetTestEAGLContext());
        g_Assertions.clear();
        m_SavedHandler = orvex::ui::GetAssertionHandler();
        orvex::ui::SetAssertionHandler(&RecordAssertion);
        m_Back = std::make_shared<CaptureDevice>("Back Camera", CaptureDevicePosition::kBack);
        m_Front = std::make_shared<CaptureDevice>("Front Camera", CaptureDevicePosition::kFront);
        SetVideoCaptureDevices({m_Back, m_Front});
    }
    void TearDown() override
    {
        SetVideoCaptureDevices({});
        OrvexSetRenderingContext(nullptr);
        SetCameraAuthorizationStatus(AuthorizationStatus::kAuthorized);
        SetCameraAuthorizationAnswerable(true);
        CaptureVideoDataOutput::SetAvailableForTesting(true);
        orvex::ui::SetAssertionHandler(m_SavedHandler);
    }
    static CameraCaptureController* Controller(void* capture) { return static_cast<CameraCaptureController*>(capture); }

    orvex::ui::AssertionHandler m_SavedHandler = nullptr;
    CaptureDeviceRef m_Back;
    CaptureDeviceRef m_Front;
    WebCamTextureCaptureRecord m_Record;
};

TEST_F(CameraCapture, ListsDevicesWithTheirFacing)
{
    std::vector<std::pair<std::string, int>> listed;
    OrvexCameraCaptureListDevices(&listed, [](void* list, const char* name, int front) {
        static_cast<std::vector<std::pair<std::string, int>>*>(list)->emplace_back(name, front);
    });
    EXPECT_EQ(listed, (std::vector<std::pair<std::string, int>>{{"Back Camera", 0}, {"Front Camera", 1}}));
}

TEST_F(CameraCapture, PresetFollowsTheWidthAmongThoseTheSessionAccepts)
{
    const std::vector<std::string> all = {kCaptureSessionPreset352x288, kCaptureSessionPreset640x480,
                                          kCaptureSessionPreset1280x720, kCaptureSessionPreset1920x1080};
    const struct
    {
        int width;
        std::vector<std::string> supported;
        const char* expected;
        bool reported;
    } cases[] = {
        {800, all, kCaptureSessionPreset640x480, false},
        {1000, all, kCaptureSessionPreset1280x720, false},
        {1000, {kCaptureSessionPreset352x288, kCaptureSessionPreset640x480}, kCaptureSessionPreset640x480, false},
        {496, all, kCaptureSessionPreset352x288, false},
        {4000, all, kCaptureSessionPreset1920x1080, false},
        {640, {}, kCaptureSessionPresetHigh, true},
    };
    for (const auto& c : cases)
    {
        g_Assertions.clear();
        m_Back->SetSupportedPresets(c.supported);
        void* capture = OrvexCameraCaptureCreate(0, c.width, 480, 30, &m_Record);
        ASSERT_NE(capture, nullptr);
        EXPECT_EQ(Controller(capture)->captureSession()->GetSessionPreset(), c.expected) << c.width;
        EXPECT_EQ(g_Assertions == std::vector<std::string>{"Cannot pick capture preset"}, c.reported) << c.width;
        OrvexCameraCaptureStop(capture);
    }
}

TEST_F(CameraCapture, FrameRateRangeNearestTheRateSetsTheFrameDurations)
{
    CaptureDeviceFormat format;
    format.videoSupportedFrameRateRanges = {FrameRateRange::Make(2, 30), FrameRateRange::Make(2, 60)};
    m_Back->GetFormats() = {format, CaptureDeviceFormat()};
    m_Back->SetActiveFormatIndex(0);
    const struct
    {
        int fps;
        double minDuration;
    } cases[] = {{60, 1.0 / 60}, {24, 1.0 / 30}, {120, 1.0 / 60}, {1, 1.0 / 30}};
    for (const auto& c : cases)
    {
        void* capture = OrvexCameraCaptureCreate(0, 640, 480, c.fps, &m_Record);
        ASSERT_NE(capture, nullptr);
        EXPECT_NEAR(m_Back->GetActiveMinFrameDuration().Seconds(), c.minDuration, 1e-6) << c.fps;
        EXPECT_NEAR(m_Back->GetActiveMaxFrameDuration().Seconds(), 0.5, 1e-6) << c.fps;
        EXPECT_FALSE(Controller(capture)->captureOutput()->GetMinFrameDuration().IsValid());
        EXPECT_FALSE(m_Back->IsLockedForConfiguration());
        OrvexCameraCaptureStop(capture);
    }
    EXPECT_TRUE(g_Assertions.empty());

    // A format without ranges is reported; without an active format the
    // output's minimum frame duration takes the rate.
    m_Back->SetActiveFormatIndex(1);
    void* capture = OrvexCameraCaptureCreate(0, 640, 480, 15, &m_Record);
    EXPECT_EQ(g_Assertions, std::vector<std::string>{"Cannot pick frame rate range"});
    EXPECT_EQ(CompareMediaTime(Controller(capture)->captureOutput()->GetMinFrameDuration(), MediaTime::Make(1, 15)), 0);
    OrvexCameraCaptureStop(capture);
    m_Back->SetActiveFormatIndex(-1);
    g_Assertions.clear();
    capture = OrvexCameraCaptureCreate(0, 640, 480, 20, &m_Record);
    EXPECT_TRUE(g_Assertions.empty());
    EXPECT_EQ(CompareMediaTime(Controller(capture)->captureOutput()->GetMinFrameDuration(), MediaTime::Make(1, 20)), 0);
    OrvexCameraCaptureStop(capture);

    // A device that cannot be locked keeps its rate.
    m_Back->SetActiveFormatIndex(0);
    m_Back->SetLockable(false);
    const MediaTime before = m_Back->GetActiveMinFrameDuration();
    capture = OrvexCameraCaptureCreate(0, 640, 480, 24, &m_Record);
    EXPECT_EQ(CompareMediaTime(m_Back->GetActiveMinFrameDuration(), before), 0);
    EXPECT_FALSE(Controller(capture)->captureOutput()->GetMinFrameDuration().IsValid());
    OrvexCameraCaptureStop(capture);
}

TEST_F(CameraCapture, CreationAnswersNullWhenRefusedOrIncomplete)
{
    const struct
    {
        AuthorizationStatus status;
        bool answerable;
        bool created;
    } statuses[] = {
        {AuthorizationStatus::kAuthorized, true, true},    {AuthorizationStatus::kNotDetermined, true, true},
        {AuthorizationStatus::kDenied, true, false},       {AuthorizationStatus::kRestricted, true, false},
        {AuthorizationStatus::kDenied, false, true},
    };
    for (const auto& s : statuses)
    {
        SetCameraAuthorizationStatus(s.status);
        SetCameraAuthorizationAnswerable(s.answerable);
        void* capture = OrvexCameraCaptureCreate(1, 640, 480, 30, &m_Record);
        EXPECT_EQ(capture != nullptr, s.created) << static_cast<int>(s.status) << s.answerable;
        if (capture != nullptr)
            OrvexCameraCaptureStop(capture);
    }
    SetCameraAuthorizationStatus(AuthorizationStatus::kAuthorized);
    SetCameraAuthorizationAnswerable(true);

    EXPECT_EQ(OrvexCameraCaptureCreate(2, 640, 480, 30, &m_Record), nullptr);
    EXPECT_EQ(OrvexCameraCaptureCreate(-1, 640, 480, 30, &m_Record), nullptr);
    m_Front->SetInputFails(true);
    EXPECT_EQ(OrvexCameraCaptureCreate(1, 640, 480, 30, &m_Record), nullptr);
    CaptureVideoDataOutput::SetAvailableForTesting(false);
    EXPECT_EQ(OrvexCameraCaptureCreate(0, 640, 480, 30, &m_Record), nullptr);
}

TEST_F(CameraCapture, FramesBecomeTexturesThroughStartPauseAndStop)
{
    CaptureDeviceFormat format;
    format.videoSupportedFrameRateRanges = {FrameRateRange::Make(2, 120)};
    m_Back->GetFormats() = {format};
    m_Back->SetActiveFormatIndex(0);
    void* capture = OrvexCameraCaptureCreate(0, 352, 288, 120, &m_Record);
    ASSERT_NE(capture, nullptr);
    m_Record.controller = capture;
    int width = -1, height = -1;
    OrvexCameraCaptureSize(capture, &width, &height);
    EXPECT_EQ(width, 0);
    EXPECT_EQ(height, 0);

    OrvexCameraCaptureStart(capture);
    ASSERT_TRUE(orvex::net::RunMainLoopUntil([&] { return m_Record.newFrame; }, 10.0));
    OrvexCameraCaptureSize(capture, &width, &height);
    EXPECT_EQ(width, 352);
    EXPECT_EQ(height, 288);
    ASSERT_NE(m_Record.lastTexture, 0);
    EXPECT_EQ(OrvexCameraCaptureIsFlipped(capture), 1);

    // The texture reads as RGBA: red is the frame number, green the row,
    // blue the column.
    const std::vector<uint8_t> texels = orvex::test::ReadTextureRGBA(static_cast<uint32_t>(m_Record.lastTexture), 352, 288);
    ASSERT_EQ(texels.size(), 352u * 288u * 4u);
    EXPECT_EQ(texels[(7 * 352 + 5) * 4 + 1], 7);
    EXPECT_EQ(texels[(7 * 352 + 5) * 4 + 2], 5);
    EXPECT_EQ(texels[(7 * 352 + 5) * 4 + 3], 255);

    // Bottom-up, tightly packed, BGRA as captured.
    std::vector<uint8_t> memory(352u * 288u * 4u, 0);
    OrvexCameraCaptureReadToMemory(capture, memory.data(), 352, 288);
    EXPECT_EQ(memory[(287 - 7) * 352 * 4 + 5 * 4 + 0], 5);
    EXPECT_EQ(memory[(287 - 7) * 352 * 4 + 5 * 4 + 1], 7);
    EXPECT_EQ(memory[0 * 352 * 4 + 9 * 4 + 1], 287 % 256);

    // Another size is reported and leaves the destination alone.
    std::vector<uint8_t> small(16 * 16 * 4, 0xEE);
    OrvexCameraCaptureReadToMemory(capture, small.data(), 16, 16);
    EXPECT_EQ(g_Assertions, std::vector<std::string>{"w == controller->_width && h == controller->_height"});
    EXPECT_EQ(small, std::vector<uint8_t>(16 * 16 * 4, 0xEE));

    OrvexCameraCapturePause(capture);
    EXPECT_FALSE(Controller(capture)->captureSession()->IsRunning());
    orvex::net::RunMainLoopOnce(0.02);
    m_Record.newFrame = false;
    orvex::net::RunMainLoopOnce(0.05);
    EXPECT_FALSE(m_Record.newFrame) << "no frames while paused";
    OrvexCameraCaptureSize(capture, &width, &height);
    EXPECT_EQ(width, 352) << "the size stays while paused";

    OrvexCameraCaptureStart(capture);
    EXPECT_TRUE(orvex::net::RunMainLoopUntil([&] { return m_Record.newFrame; }, 10.0));
    OrvexCameraCaptureStop(capture);
    m_Record.newFrame = false;
    orvex::net::RunMainLoopOnce(0.02);
    EXPECT_FALSE(m_Record.newFrame);
}

TEST_F(CameraCapture, RotationFollowsOrientationAndFacing)
{
    const int expected[][3] = {{1, 90, 90}, {2, 270, 270}, {3, 0, 180}, {4, 180, 0}};
    for (const auto& row : expected)
    {
        EXPECT_EQ(CameraCaptureRotationForOrientation(row[0], false), row[1]) << row[0];
        EXPECT_EQ(CameraCaptureRotationForOrientation(row[0], true), row[2]) << row[0];
    }
    EXPECT_TRUE(g_Assertions.empty());
    // Without the engine view there is no orientation to go by.
    void* front = OrvexCameraCaptureCreate(1, 640, 480, 30, &m_Record);
    EXPECT_EQ(OrvexCameraCaptureVideoRotationDeg(front), 0);
    EXPECT_EQ(g_Assertions, std::vector<std::string>{"false && \"bad orientation returned from OrvexCurrentOrientation()\""});
    OrvexCameraCaptureStop(front);
}
}
