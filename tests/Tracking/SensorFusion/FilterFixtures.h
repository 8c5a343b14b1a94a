#pragma once
// What the filter-core tests share: a working folder of their own for the
// parameter, warm-start and report files (the filter names them relative to
// the working directory), the camera model of a 640 x 480 camera, and the
// texts of those files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "Tracking/Geometry/CameraCalibration.h"
#include "Tracking/SensorFusion/SensorFusionCore.h"
#include "tests/support/TestFolders.h"

namespace VRIX::SensorFusion::test
{
// A fresh folder inside the test folders, the working directory for the
// holder's life; the previous one comes back after.
class WorkingFolder
{
public:
    WorkingFolder()
    {
        static std::atomic<int> serial{0};
        const orvex::test::TestFolders& folders = orvex::test::SetUpTestFolders();
        m_Path = folders.root + "/filter-" + std::to_string(serial++);
        std::filesystem::create_directories(m_Path);
        m_Previous = std::filesystem::current_path();
        std::filesystem::current_path(m_Path);
    }
    ~WorkingFolder()
    {
        std::error_code ignored;
        std::filesystem::current_path(m_Previous, ignored);
        std::filesystem::remove_all(m_Path, ignored);
    }
    WorkingFolder(const WorkingFolder&) = delete;
    WorkingFolder& operator=(const WorkingFolder&) = delete;

    const std::string& path() const { return m_Path; }
    std::string file(const std::string& name) const { return m_Path + "/" + name; }

private:
    std::string m_Path;
    std::filesystem::path m_Previous;
};

inline void WriteText(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

inline std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline bool Exists(const std::string& path)
{
    return std::filesystem::exists(path);
}

// 640 x 480, focal lengths 500, principal point (320, 240), no distortion.
inline CameraCalibration Camera640()
{
    CameraCalibration camera;
    const float none[8] = {};
    camera.setParameters(Vec2{640, 480}, Vec2{500, 500}, Vec2{320, 240}, none);
    return camera;
}

struct CoreDeleter
{
    void operator()(SensorFusionCore* core) const { delete core; }
};
using CoreHolder = std::unique_ptr<SensorFusionCore, CoreDeleter>;

// A core set up with the given parameter file text (none: the built-in
// defaults), a warm-start path that need not exist.
inline CoreHolder SetUpCore(const WorkingFolder& folder, const char* parameters = nullptr)
{
    CoreHolder core(new SensorFusionCore());
    if (parameters != nullptr)
    {
        WriteText(folder.file("sfconfig.txt"), parameters);
        EXPECT_TRUE(core->initialise(Camera640(), folder.file("sfconfig.txt").c_str(), "warmStart.txt"));
    }
    else
        EXPECT_TRUE(core->initialise(Camera640(), nullptr, "warmStart.txt"));
    return core;
}

// Keeps every trace line.
class RecordingSink : public TraceSink
{
public:
    void traceLine(const char* text, size_t length) override { lines.emplace_back(text, length); }
    std::vector<std::string> lines;
};

// count points spread over the image, as normalised coordinates.
inline KitVector<Vec2> SpreadPoints(int count)
{
    KitVector<Vec2> points;
    for (int i = 0; i < count; ++i)
        points.pushBack(Vec2{-0.5f + 0.05f * static_cast<float>(i), 0.3f - 0.03f * static_cast<float>(i)});
    return points;
}
}
