#pragma once
// What an application shows of a stored object scan without loading its
// map: the package's preview and description. Packages are outside files:
// the preview entry is held to a cap before its buffer is made and must
// arrive whole, its sides are checked on the header pass before any pixel
// is allocated, and every number of "target.info" goes through a checked
// reader. A refusal leaves the caller's record untouched.
#include <cstdint>

#include "Tracking/SmartTerrain/Hooks/SmartTerrainImpl.h"

namespace VRIX
{
class StoragePath;

namespace SmartTerrain
{
// The preview entry's largest size, and the public layer's side limit.
constexpr uint64_t kMaxPreviewEntryBytes = uint64_t(64) << 20;
constexpr int32_t kMaxPreviewSide = 16384;

// The package's preview (RGB888), box and capture-application version into
// the record; false for a missing or damaged archive or entry, a preview that
// is not RGB or of a side outside 1..16384, or a description that lacks an
// element, a version, "captureAppVersion", "lastSaved" or "bbox", gives a
// number that does not read, a box value that is not finite, or a
// "maxFrameId" that is not decimal or names more frames than the archive
// has entries.
bool ReadPackageInfo(const StoragePath& path, PackageRecord& record);

// count integers separated by dots as scanf's "%i" reads them (decimal,
// 0x hexadecimal, octal with a leading 0, an optional sign; text after the
// last one is ignored); false when one is missing or lies outside 32 bits.
bool ReadDottedIntegers(const char* text, int32_t count, int64_t* values);
}
}
