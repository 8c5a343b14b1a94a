#include <gtest/gtest.h>

#include "tests/support/TestFolders.h"

// The main of tests that start the player (or the shell that starts it)
// themselves: the process only gets its folders (the application bundle with
// "Data" and "Data/Managed").
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    orvex::test::SetUpTestFolders();
    const int result = RUN_ALL_TESTS();
    orvex::test::RemoveTestFolders();
    return result;
}
