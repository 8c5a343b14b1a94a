// make-demo-app <folder>: writes the demo's app folder (see DemoApp.h).
#include <cstdio>

#include "tools/Demo/DemoApp.h"

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: make-demo-app <app folder>\n");
        return 2;
    }
    if (!orvex::demo::MakeDemoAppWithOwnObjectModel(argv[1]))
    {
        std::fprintf(stderr, "make-demo-app: could not write %s\n", argv[1]);
        return 1;
    }
    std::printf("demo app written to %s\n", argv[1]);
    return 0;
}
