#pragma once
#include <cstdint>

#include "Tracking/Base/KitStorage.h"
#include "Tracking/Base/KitString.h"
#include "Tracking/Base/KitVector.h"

// The target information of a data set's "config.info": one record per
// target, in a table sorted by name (byte order). The detector's database
// load looks its targets up here; the tracker's data-set readers keep the
// same record. (The reader of "config.info" comes with the natural-feature
// tracker's data sets.)
namespace VRIX
{
// A cylinder entry's keyframe: a pose ("AR:" axis and angle in radians,
// and a translation) or none.
struct PartKeyframe
{
    KitString name;
    bool hasPose = false;
    float translation[3] = {};
    float rotation[4] = {};  // axis x, y, z and angle in radians
};

struct TargetInfo
{
    struct Entry
    {
        KitString name;
        int32_t values[8] = {};
    };

    int32_t kind = 3;  // 0 image, 1 object, 2 cylinder, 3 not set
    KitString name;
    KitString targetId;
    int32_t versionMajor = -1;
    int32_t versionMinor = -1;
    KitString toolVersion;
    int32_t unpaddedWidth = -1;
    int32_t unpaddedHeight = -1;
    float sideLength = 0.0f;
    float topDiameter = 0.0f;
    float bottomDiameter = 0.0f;
    // The member paths an image target was read from.
    StoragePath texturePath;
    StoragePath keypointPath;
    // Keyframe elements first, then PoselessKeyframe ones, each in order.
    KitVector<PartKeyframe> keyframes;
    KitVector<Entry> entries;
    int64_t size = 0;   // the readers' own
    int32_t flags = 0;  // the readers' own
};

class TargetInfoTable
{
public:
    // The entry of that name, inserted at its sorted place when absent
    // (null when the table cannot grow).
    TargetInfo* insert(const KitString& name);
    const TargetInfo* find(const char* name) const;
    // The table becomes the read entries sorted by name, the later of two
    // equal names kept.
    bool adopt(KitVector<TargetInfo>& read);
    TargetInfo* find(const char* name);
    uint64_t size() const { return m_Entries.size(); }
    const TargetInfo& operator[](uint64_t i) const { return m_Entries[i]; }
    void clear() { m_Entries.clear(); }

private:
    uint64_t lowerBound(const char* name) const;
    KitVector<TargetInfo> m_Entries;
};
}
