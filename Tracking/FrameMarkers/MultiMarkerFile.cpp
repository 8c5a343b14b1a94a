/*
 * Turns a text description into the members of one multi-marker target. Each line is matched
 * against fixed keywords and changes a Settings record; a member is built from that record only
 * when the next simple-id line, or the end of the file, shows that its settings are complete. The
 * reading therefore runs one member behind the file, which is why Emit is called from two places.
 */
#include "Tracking/FrameMarkers/MultiMarkerFile.h"

#include <cstdio>
#include <cstring>

#include "Tracking/Base/KitStorage.h"
#include "Tracking/FrameMarkers/Markers.h"
#include "Tracking/FrameMarkers/PatternImage.h"

namespace VRIX::FrameMarkers
{
namespace
{
// The factor the file's degrees are turned into radians with (not pi / 180).
constexpr float kDegreesToRadians = 0.017452778f;

struct Settings
{
    float size = 100;
    float scale = 1;
    float offset[3] = {0, 0, 0};
    float right[3] = {1, 0, 0};
    float up[3] = {0, 1, 0};
    float rotation = 0;
    // False until an id has been read, so the first simple-id line emits nothing.
    bool pending = false;
    int32_t id = 0;
};

// The keywords end in a space, so "size:50" matches none of them and is passed over. rest is
// written only on a match.
bool StartsWith(const char* line, const char* keyword, const char*& rest)
{
    const size_t length = std::strlen(keyword);
    if (std::strncmp(line, keyword, length) != 0)
        return false;
    rest = line + length;
    return true;
}

// Up to three numbers: one sets x, two x and y (and z only with three, or
// to 0 for an offset).
void ReadVector(const char* text, float out[3], bool offset)
{
    float values[3];
    // sscanf gives -1 for blank text, which skips the loop and keeps the old values.
    const int read = std::sscanf(text, "%f %f %f", &values[0], &values[1], &values[2]);
    for (int i = 0; i < read && i < 3; ++i)
        out[i] = values[i];
    if (offset && read == 2)
        out[2] = 0;
}

void Emit(TargetMultiMarker& target, const Settings& s)
{
    if (!s.pending)
        return;
    // Scale is applied here, not when its line is read, so it may follow the size or offset it
    // acts on: size 50, offset x 10 and scale 2 give side 100 and x 20.
    const float side = s.size * s.scale;
    MarkerSimpleId* marker = MarkerSimpleId::create(s.id, side);
    if (marker == nullptr)
        return;
    const float offset[3] = {s.offset[0] * s.scale, s.offset[1] * s.scale, s.offset[2] * s.scale};
    target.addMember(marker, offset, s.right, s.up, s.rotation);
}
}

bool readMultiMarkerFile(TargetMultiMarker& target, const StoragePath& path)
{
    KitInputFile* file = StorageManager::instance().openFile(path, 0);
    if (file == nullptr)
        return false;
    Settings s;
    char line[256];
    // A line longer than 255 characters comes in pieces; the file's end is
    // the end of the reads.
    while (!file->isEOF() || file->tell() < file->size())
    {
        const uint64_t before = file->tell();
        ReadTextLine(*file, line, sizeof(line), true);
        // A read that does not move the file would otherwise repeat for ever.
        if (file->tell() == before)
            break;
        const char* rest = nullptr;
        float value;
        if (StartsWith(line, "size: ", rest))
        {
            if (std::sscanf(rest, "%f", &value) == 1)
                s.size = value;
        }
        else if (StartsWith(line, "scale: ", rest))
        {
            if (std::sscanf(rest, "%f", &value) == 1)
                s.scale = value;
        }
        else if (StartsWith(line, "offset: ", rest))
            ReadVector(rest, s.offset, true);
        else if (StartsWith(line, "right: ", rest))
            ReadVector(rest, s.right, false);
        else if (StartsWith(line, "up: ", rest))
            ReadVector(rest, s.up, false);
        else if (StartsWith(line, "rotation: ", rest))
        {
            if (std::sscanf(rest, "%f", &value) == 1)
                s.rotation = value * kDegreesToRadians;
        }
        else if (StartsWith(line, "simple-id: ", rest))
        {
            // The lines since the last id belong to that earlier member, so it goes out before its
            // orientation is cleared and its id replaced.
            Emit(target, s);
            s.rotation = 0;
            const float right[3] = {1, 0, 0}, up[3] = {0, 1, 0};
            std::memcpy(s.right, right, sizeof(right));
            std::memcpy(s.up, up, sizeof(up));
            int32_t id;
            if (std::sscanf(rest, "%d", &id) == 1)
            {
                s.id = id;
                s.pending = true;
            }
        }
    }
    // No simple-id line follows the last member to send it out.
    Emit(target, s);
    file->close();
    KitInputFile::destroy(file);
    return true;
}

TargetMultiMarker* loadMultiMarkerTarget(const char* name, const StoragePath& path)
{
    auto* target = new TargetMultiMarker(name);
    if (!readMultiMarkerFile(*target, path))
    {
        delete target;
        return nullptr;
    }
    return target;
}
}
