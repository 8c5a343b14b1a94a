// make-demo-app <folder>: writes the demo's app folder (see DemoApp.h).
#include <cstdio>

#include "Runtime/AssetBundles/AssetBundleScripting.h"
#include "Runtime/Preload/PreloadRegistration.h"
#include "Runtime/Misc/DeleteBatch.h"
#include "bench/support/ObjectModelEngine.h"
#include "tools/Demo/DemoApp.h"

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: make-demo-app <app folder>\n");
        return 2;
    }
    RegisterPreloadClasses();
    RegisterAssetBundleClasses();
    orvex::bench::StartObjectModelEngine(true);
    StartBatchDelete();
    const bool written = orvex::demo::MakeDemoApp(argv[1]);
    StopBatchDelete();
    orvex::bench::StopObjectModelEngine(true);
    if (!written)
    {
        std::fprintf(stderr, "make-demo-app: could not write %s\n", argv[1]);
        return 1;
    }
    std::printf("demo app written to %s\n", argv[1]);
    return 0;
}
