#pragma once
// Folders of the checkout and of the build that tests read and write. They
// come from one small object made per build folder, so that no other test
// object holds an absolute path and a checkout in another folder compiles
// them from the shared compiler cache.

namespace orvex::test
{
const char* SourceDir();        // the checkout
const char* TestDataDir();      // tests/data of the checkout
const char* GoldenDir();        // tests/data/golden: the reference images
const char* GoldenOutputDir();  // where frames that differ are written (in the build)
const char* SupportBuildDir();  // the build's tests/support (the test libraries it makes)
}  // namespace orvex::test
