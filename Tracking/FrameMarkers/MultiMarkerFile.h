#pragma once

// The text file of a multi-marker target: "size: ", "scale: ", "offset: ",
// "right: ", "up: ", "rotation: " settings and a "simple-id: " line per
// member ('#' starts a comment; lines of at most 255 characters, longer ones
// read in pieces). Size, scale and offset carry over to the following
// members; rotation, right and up start again at every "simple-id: " line.
namespace VRIX
{
class StoragePath;
}

namespace VRIX::FrameMarkers
{
class TargetMultiMarker;

// False only when the file cannot be opened; bad numbers, unknown lines
// and members that cannot be made or placed are passed over.
bool readMultiMarkerFile(TargetMultiMarker& target, const StoragePath& path);
// A target of that name filled from the file; null when it cannot be opened.
TargetMultiMarker* loadMultiMarkerTarget(const char* name, const StoragePath& path);
}
