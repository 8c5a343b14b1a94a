/*
 * Saves pictures and movies as numbered files in one folder and lists what is there. Both savers
 * check their input, claim a name by creating an empty file, write the content over it and remove
 * the claimed file again when the write fails. The lock covers only the folder setting and the
 * claiming of names; encoding and writing run outside it.
 */
#include "Platform/Media/PhotoAlbum.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "Platform/Folders.h"
#include "Platform/Media/MediaAsset.h"
#include "Platform/RegularFiles.h"
#include "Platform/Services/Image.h"
#include "Platform/Services/UIKit.h"

namespace orvex::media
{
namespace
{
// The album's lock: guards the folder setting and the numbering; taken alone.
std::mutex g_AlbumLock;
// Empty means not set: FolderLocked then tries the environment and last the Library folder.
std::string g_AlbumPath;

constexpr uint64_t kMaxMovieBytes = uint64_t(4) << 30;

// The caller holds g_AlbumLock. It is not taken here because a std::mutex cannot be locked twice
// by one thread.
std::string FolderLocked()
{
    if (!g_AlbumPath.empty())
        return g_AlbumPath;
    const char* set = std::getenv("ORVEX_ALBUM_PATH");
    if (set != nullptr && *set != '\0')
        return set;
    return std::string(GetLibraryPath()) + "/Album";
}

// The next free numbered name in the folder, made now (so two savers never
// take one name); empty when the folder cannot be made.
std::string ClaimName(const char* prefix, const char* extension)
{
    std::lock_guard<std::mutex> lock(g_AlbumLock);
    const std::string folder = FolderLocked();
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    // Tries numbers from 1 upwards: with IMG_0001.png and IMG_0002.png present, the third attempt
    // creates IMG_0003.png.
    for (int n = 1; n <= 99999; ++n)
    {
        char name[32];
        std::snprintf(name, sizeof name, "%s_%04d.%s", prefix, n, extension);
        const std::string path = folder + "/" + name;
        // The "x" mode fails when the file exists, so testing and claiming a name are one step,
        // against other processes too.
        std::FILE* file = std::fopen(path.c_str(), "wx");
        if (file != nullptr)
        {
            std::fclose(file);
            return path;
        }
        // Only a name already taken leads on to the next number; another failure, such as a
        // missing folder, would repeat for each one.
        if (errno != EEXIST)
            return std::string();
    }
    return std::string();
}
}

std::string PhotoAlbumPath()
{
    std::lock_guard<std::mutex> lock(g_AlbumLock);
    return FolderLocked();
}

void SetPhotoAlbumPath(const std::string& path)
{
    std::lock_guard<std::mutex> lock(g_AlbumLock);
    g_AlbumPath = path;
}

bool SaveImageToPhotoAlbum(const ui::Image& image)
{
    const int width = image.GetWidth(), height = image.GetHeight();
    // The copy below relies on exactly four bytes per pixel: a 2 x 2 picture must bring 16.
    if (width <= 0 || height <= 0 || image.GetPixels().size() != size_t(width) * size_t(height) * 4)
        return false;
    std::vector<uint8_t> rgb(size_t(width) * size_t(height) * 3);
    const std::vector<uint8_t>& rgba = image.GetPixels();
    for (size_t i = 0, j = 0; i < rgba.size(); i += 4, j += 3)
        std::copy(rgba.begin() + std::ptrdiff_t(i), rgba.begin() + std::ptrdiff_t(i + 3), rgb.begin() + std::ptrdiff_t(j));
    std::vector<uint8_t> png;
    const std::string path = ClaimName("IMG", "png");
    if (path.empty() || !ui::EncodePng24(rgb.data(), width, height, size_t(width) * 3, png) ||
        !ui::WriteFileAtomically(path, png))
    {
        if (!path.empty())
            std::remove(path.c_str());
        return false;
    }
    return true;
}

bool IsVideoCompatibleWithSavedPhotosAlbum(const std::string& path)
{
    struct stat info;
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    URLAssetRef asset = URLAsset::Create("file://" + path);
    if (asset == nullptr)
        return false;
    asset->LoadValues();
    return asset->IsPlayable() && !asset->GetTracksWithMediaType(kMediaTypeVideo).empty();
}

void SaveVideoToPhotoAlbum(const std::string& path, SaveVideoCompletion completion)
{
    std::optional<std::string> failure;
    std::vector<uint8_t> bytes;
    if (!IsVideoCompatibleWithSavedPhotosAlbum(path))
        failure = "The movie cannot be saved to the album: " + path;
    else if (!orvex::platform::ReadRegularFile(path, bytes, kMaxMovieBytes))
        failure = "The movie could not be read: " + path;
    else
    {
        const size_t dot = path.rfind('.');
        // The dot counts only after the last slash: "/a.b/clip" has no extension of its own and is
        // saved as "mov".
        const std::string extension = dot != std::string::npos && path.find('/', dot) == std::string::npos
                                          ? path.substr(dot + 1)
                                          : std::string("mov");
        const std::string saved = ClaimName("VID", extension.c_str());
        if (saved.empty() || !ui::WriteFileAtomically(saved, bytes))
        {
            if (!saved.empty())
                std::remove(saved.c_str());
            failure = "The album could not be written";
        }
    }
    // Queued on success and failure alike, so the completion does not run inside this call. It
    // receives the path passed in, not the album's new name.
    if (completion)
        ui::RunLoop::DispatchAsyncMain([completion, path, failure] { completion(path, failure); });
}

std::vector<std::string> PhotoAlbumContents()
{
    std::vector<std::string> names;
    std::error_code error;
    // With the error code given, a missing folder yields an end iterator, and so an empty list,
    // instead of an exception.
    for (const auto& entry : std::filesystem::directory_iterator(PhotoAlbumPath(), error))
        if (entry.is_regular_file(error))
            names.push_back(entry.path().filename().string());
    // Numbered names sort in saving order within each kind.
    std::sort(names.begin(), names.end());
    return names;
}
}
