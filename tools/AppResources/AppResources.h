#pragma once
#include <string>
#include <vector>

// The application bundle's pictures and movies, made rather than shipped:
// every picture the native screens name, drawn as a flat colour (one per
// name) with the name written across it, PNG or JPEG by its extension, and
// every catalogue movie as a short MPEG-4 movie whose frames show
// the movie's name over a colour that changes each frame.
namespace orvex::tools
{
// The file names, each once, in a fixed order.
std::vector<std::string> AppPictureNames();
std::vector<std::string> AppMovieNames();

// Writes them all into folder (made when missing); false, with the reason,
// at the first that fails.
bool WriteAppResources(const std::string& folder, std::string* error);
// One picture of width x height, or one movie of frames at fps (64 x 48
// points drawn at 2x), for callers that need a single resource.
bool WriteAppPicture(const std::string& path, const std::string& name, int width, int height, std::string* error);
bool WriteAppMovie(const std::string& path, const std::string& name, int frames, int fps, std::string* error);
}
