#include <gtest/gtest.h>

#include "tests/support/TestFolders.h"

// The tests start and stop the player themselves; the process only gets its
// folders (the application bundle with "Data" and "Data/Managed").
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    orvex::test::SetUpTestFolders();
    const int result = RUN_ALL_TESTS();
    orvex::test::RemoveTestFolders();
    return result;
}
