#pragma once
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Platform/Services/Image.h"
#include "Platform/Services/UIKit.h"

// A main bundle folder made for one test under the process's temporary
// folder, holding pictures of chosen sizes by the names the screens ask for
// (".jpg" written as JPEG, anything else as PNG), each a flat colour; the
// bundle path is set while the fixture lives and cleared after.
namespace orvex::test
{
class AppBundleFixture
{
public:
    AppBundleFixture()
    {
        static int made = 0;
        m_Folder = ::testing::TempDir() + "/app-bundle-" + std::to_string(++made);
        ::mkdir(m_Folder.c_str(), 0700);
        ui::SetMainBundlePath(m_Folder);
    }
    ~AppBundleFixture() { ui::SetMainBundlePath(""); }
    AppBundleFixture(const AppBundleFixture&) = delete;
    AppBundleFixture& operator=(const AppBundleFixture&) = delete;

    const std::string& Folder() const { return m_Folder; }

    // Writes the picture file name of width x height in one colour.
    void AddPicture(const std::string& name, int width, int height, uint8_t red = 200, uint8_t green = 120,
                    uint8_t blue = 40)
    {
        std::vector<uint8_t> rgb(size_t(width) * height * 3);
        for (size_t i = 0; i < rgb.size(); i += 3)
        {
            rgb[i] = red;
            rgb[i + 1] = green;
            rgb[i + 2] = blue;
        }
        std::vector<uint8_t> bytes;
        const bool jpeg = name.size() > 4 && name.compare(name.size() - 4, 4, ".jpg") == 0;
        const bool encoded = jpeg ? ui::EncodeJpeg(rgb.data(), width, height, size_t(width) * 3, 3, 90, bytes)
                                  : ui::EncodePng24(rgb.data(), width, height, size_t(width) * 3, bytes);
        ASSERT_TRUE(encoded) << name;
        ASSERT_TRUE(ui::WriteFileAtomically(m_Folder + "/" + name, bytes)) << name;
    }

private:
    std::string m_Folder;
};
}
