#include <gtest/gtest.h>

#include "Runtime/Mono/ManagedRuntime.h"
#include "Scripting/OrvexEngine/OrvexEngineImage.h"
#include "tests/support/TestFolders.h"

// The main of tests that start the player (or the shell that starts it)
// themselves: the process only gets its folders (the application bundle with
// "Data" and "Data/Managed").
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // The collector on the main thread before the player's threads start.
    InitializeScriptingCollector();
    RegisterOrvexEngineImage();
    orvex::test::SetUpTestFolders();
    const int result = RUN_ALL_TESTS();
    orvex::test::RemoveTestFolders();
    return result;
}
