// make-demo-app [--camera-view] <folder>: writes the demo's app folder (see
// DemoApp.h); --camera-view makes the camera view its first scene. The
// folder must not exist yet or be empty: a folder with files is the user's.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "tools/Demo/DemoApp.h"

int main(int argc, char** argv)
{
    const bool cameraView = argc == 3 && std::strcmp(argv[1], "--camera-view") == 0;
    if (argc != 2 && !cameraView)
    {
        std::fprintf(stderr, "usage: make-demo-app [--camera-view] <app folder>\n");
        return 2;
    }
    const char* folder = argv[argc - 1];
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::symlink_status(folder, error);
    if (status.type() != std::filesystem::file_type::not_found &&
        (status.type() != std::filesystem::file_type::directory ||
         std::filesystem::directory_iterator(folder, error) != std::filesystem::directory_iterator() || error))
    {
        std::fprintf(stderr, "make-demo-app: %s is not a new or empty folder: nothing is written into it\n", folder);
        return 1;
    }
    if (!orvex::demo::MakeDemoAppWithOwnObjectModel(
            folder, cameraView ? orvex::demo::DemoScene::kCameraView : orvex::demo::DemoScene::kPlain))
    {
        std::fprintf(stderr, "make-demo-app: could not write %s\n", folder);
        return 1;
    }
    std::printf("demo app written to %s\n", folder);
    return 0;
}
