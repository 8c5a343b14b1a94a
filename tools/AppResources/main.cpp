#include <cstdio>
#include <string>

#include "tools/AppResources/AppResources.h"

// app-resources <folder>: writes the application bundle's pictures and
// movies into the folder.
int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: app-resources <folder>\n");
        return 2;
    }
    std::string error;
    if (!orvex::tools::WriteAppResources(argv[1], &error))
    {
        std::fprintf(stderr, "app-resources: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
