#pragma once
#include <string>

// Saving the rendered screen as a PNG file. A request stores a path and a
// super-size factor; the present code asks IsScreenshotPending just before it
// shows a frame whose surface allows capture and then calls
// CaptureScreenshotNow on the presenting thread. The image is encoded and
// written on the screenshot writer thread.

// Stores a request; a relative path is taken under the application's
// Documents folder. A factor below 2 captures at the screen's size, n >= 2
// renders the screen cameras n x n times with sub-pixel offsets into an
// image n times as wide and high. A newer request replaces a pending one; an
// empty path cancels it.
void RequestScreenshot(const char* path, int superSize);
bool IsScreenshotPending();
// Performs the pending capture and clears the request, whether or not it
// succeeded ("Failed to capture screen shot" when the device cannot read
// the screen back).
void CaptureScreenshotNow();
// Waits until the writer thread has stored the last captured image.
void WaitForScreenshotWriter();

class PixelImage;
// Hands an image (top row first) to the writer thread, which encodes it as
// a PNG at an absolute path. The writer holds one image: a caller waits for
// the one before to be stored, so no image is dropped. "Failed to store
// screen shot" when it cannot be written.
void WriteImageOnScreenshotWriter(const std::string& path, PixelImage&& image);
