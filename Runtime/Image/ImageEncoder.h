#pragma once
#include <cstdint>
#include <string>

#include "Runtime/Utilities/dynamic_array.h"

class ImageRef;

// Encoders of image views into PNG and JPEG files. The view's last row (the
// top of the picture, views being stored bottom row first) becomes the
// file's first. They append to the output and answer true when it is not
// empty afterwards; any thread, each call with its own view and output.

// RGBA for a view format with alpha, else RGB, 8 bits a channel; other view
// formats are converted first. Compression level 1, no interlace.
bool EncodeImageToPNG(const ImageRef& image, dynamic_array<uint8_t>& out);
// Baseline-or-not JPEG of the view as RGB at quality (libjpeg's 1..100).
bool EncodeImageToJPG(const ImageRef& image, dynamic_array<uint8_t>& out, int quality);
// EncodeImageToPNG, then the bytes to the file at path (created or
// truncated); false when either fails.
bool EncodeImageToPNGFile(const ImageRef& image, const std::string& path);
