#pragma once
// A test with a folder of its own holding "tree.ukm": a BlurD vocabulary
// tree made by k-means (8 branches, the given levels) over the BlurD
// descriptors of the room's textures, trained once per process and level
// count.
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/BlurDTreeFiles.h"
#include "tests/support/TempFolderTest.h"

namespace orvex::test
{
inline const BlurDTreeFile& RoomBlurDTree(int32_t levels)
{
    if (levels == 2)
    {
        static const BlurDTreeFile two = KMeansBlurDTree(SceneTextureBlurDDescriptors(3), 8, 2, 11);
        return two;
    }
    static const BlurDTreeFile three = KMeansBlurDTree(SceneTextureBlurDDescriptors(3), 8, 3, 11);
    return three;
}

class BlurDTreeFolderTest : public TempFolderTest
{
protected:
    BlurDTreeFolderTest(const char* name, int32_t levels) : TempFolderTest(name), m_Levels(levels) {}
    void SetUp() override
    {
        TempFolderTest::SetUp();
        treePath = folder + "/tree.ukm";
        ASSERT_TRUE(WriteBlurDTreeFile(treePath, RoomBlurDTree(m_Levels)));
    }

    std::string treePath;

private:
    int32_t m_Levels;
};
}
