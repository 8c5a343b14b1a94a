#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvex::ui
{
class Image;
}

// The photo album stand-in: a folder (ORVEX_ALBUM_PATH, else the Library
// folder's "Album") that pictures and movies are saved into under numbered
// names ("IMG_0001.png", "VID_0001.mov", ...). Saves may come from any
// thread (numbering is under the album's lock, held alone); a movie's
// completion runs on the main queue with the saved movie's path and, when it
// failed, the reason.
namespace orvex::media
{
// The album's folder (made when first saved into).
std::string PhotoAlbumPath();
// Replaces the folder (tests); empty returns to the default.
void SetPhotoAlbumPath(const std::string& path);

// Saves the picture (its colour, alpha dropped) as a PNG; false when it
// could not be written.
bool SaveImageToPhotoAlbum(const ui::Image& image);
// Whether a file is a movie the album takes: a regular file whose movie
// reader finds a video track.
bool IsVideoCompatibleWithSavedPhotosAlbum(const std::string& path);
typedef std::function<void(const std::string& path, const std::optional<std::string>& error)> SaveVideoCompletion;
// Copies the movie into the album; the completion (may be empty) runs on
// the main queue.
void SaveVideoToPhotoAlbum(const std::string& path, SaveVideoCompletion completion);
// The album's files in the order they were saved.
std::vector<std::string> PhotoAlbumContents();
}
