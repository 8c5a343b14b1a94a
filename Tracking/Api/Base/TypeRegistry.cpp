/*
 * Gives every public class name a 16-bit type id and answers whether one type derives from
 * another. The first call of instance() runs build(), which adds the placeholder and then
 * registers kPublicTypes row by row, so a type's position decides its id. Two structures describe
 * the same entries: m_Entries by index, for ids and base links, and m_Map sorted by name, for
 * binary search. isOfType needs only the first, following base indexes upwards until it meets the
 * wanted id or runs out.
 */
#include "Tracking/Api/Base/TypeRegistry.h"

#include <cstring>

namespace VRIX
{
namespace
{
// The public type names in registration order, each with its base.
struct TypeRow
{
    const char* name;
    const char* base;
};
// The order carries meaning twice. A row's position is its id, so a row put in the middle shifts
// all later ids; and a base must stand above its derived types, because a base name not yet
// registered is taken as no base.
constexpr TypeRow kPublicTypes[] = {
    {"Tracker", ""},
    {"ObjectTracker", "Tracker"},
    {"MarkerTracker", "Tracker"},
    {"TextTracker", "Tracker"},
    {"SmartTerrainTracker", "Tracker"},
    {"ObjectTargetRawBuilder", "Tracker"},
    {"Trackable", ""},
    {"ObjectTarget", "Trackable"},
    {"Marker", "Trackable"},
    {"Word", "Trackable"},
    {"SmartTerrainTrackable", "Trackable"},
    {"ImageTarget", "ObjectTarget"},
    {"CylinderTarget", "ObjectTarget"},
    {"MultiTarget", "ObjectTarget"},
    {"Surface", "SmartTerrainTrackable"},
    {"Prop", "SmartTerrainTrackable"},
    {"ObjectTargetRaw", "Trackable"},
    {"CylinderTargetState", "CylinderTarget"},
    {"CylinderTargetLive", "CylinderTarget"},
    {"ImageTargetState", "ImageTarget"},
    {"ImageTargetLive", "ImageTarget"},
    {"MarkerState", "Marker"},
    {"MarkerLive", "Marker"},
    {"MultiTargetState", "MultiTarget"},
    {"MultiTargetLive", "MultiTarget"},
    {"ObjectTargetState", "ObjectTarget"},
    {"ObjectTargetLive", "ObjectTarget"},
    {"WordState", "Word"},
    {"SurfaceState", "Surface"},
    {"PropState", "Prop"},
    {"ObjectTargetRawState", "ObjectTargetRaw"},
    {"TrackableResult", ""},
    {"ObjectTargetResult", "TrackableResult"},
    {"MarkerResult", "TrackableResult"},
    {"WordResult", "TrackableResult"},
    {"SurfaceResult", "TrackableResult"},
    {"PropResult", "TrackableResult"},
    {"ImageTargetResult", "ObjectTargetResult"},
    {"CylinderTargetResult", "ObjectTargetResult"},
    {"MultiTargetResult", "ObjectTargetResult"},
    {"ObjectTargetRawResult", "TrackableResult"},
    {"AssemblyReconstruction", ""},
    {"AssemblyVerification", ""},
    {"AssemblyReconstructionResult", ""},
    {"AssemblyVerificationResult", ""},
    {"SmartTerrainBuilder", ""},
    {"Reconstruction", ""},
    {"ReconstructionFromTarget", "Reconstruction"},
    {"ReconstructionFromEnvironment", "Reconstruction"},
};
// With the placeholder this makes 50 entries, and ids 0x1101 to 0x1131.
static_assert(sizeof(kPublicTypes) / sizeof(kPublicTypes[0]) == 49);
}

TypeRegistry& TypeRegistry::instance()
{
    // Built by the first caller (the initialisation is thread-safe); never
    // destroyed, so ids stay valid to the end of the process.
    static TypeRegistry* registry = [] {
        TypeRegistry* built = new TypeRegistry();
        built->build();
        return built;
    }();
    return *registry;
}

TypeRegistry::~TypeRegistry()
{
    for (Entry* entry : m_Entries)
        delete entry;
}

void TypeRegistry::build()
{
    // Has to come first: it takes index 0, which leaves 0 free to mean "no base" and "not found".
    m_Entries.pushBack(new Entry{KitString(), 0, 0});
    for (const TypeRow& row : kPublicTypes)
        registerType(row.name, row.base);
}

uint64_t TypeRegistry::lowerBound(const char* name) const
{
    return LowerBound(m_Map, [name](const NameId& entry) { return std::strcmp(entry.name, name) < 0; });
}

uint16_t TypeRegistry::registerType(const char* name, const char* baseName)
{
    if (name == nullptr || name[0] == 0)
        return 0;
    KitLockGuard<KitMutex> guard(m_Lock);
    for (const Entry* entry : m_Entries)
    {
        // A name registered again keeps its first id and base; the new base name is ignored.
        if (entry->name == name)
            return entry->typeId;
    }
    // The size before the push is the new index: ImageTarget finds 12 entries and gets 0x110C. Its
    // base is looked up before it is listed itself, so a base index is always lower than the index
    // of its type.
    Entry* entry = new Entry{KitString(name), indexOf(baseName), static_cast<uint16_t>(kFirstId + m_Entries.size())};
    m_Entries.pushBack(entry);
    // The map borrows the entry's text. Entries are allocated one by one, so the pointer holds
    // when m_Entries grows.
    m_Map.insert(lowerBound(name), NameId{entry->name.c_str(), entry->typeId});
    return entry->typeId;
}

uint32_t TypeRegistry::indexOf(const char* name) const
{
    if (name == nullptr || name[0] == 0)
        return 0;
    const uint64_t at = lowerBound(name);
    if (at == m_Map.size() || std::strcmp(m_Map[at].name, name) != 0 || m_Map[at].id == 0)
        return 0;
    return static_cast<uint32_t>(m_Map[at].id - kFirstId);
}

uint16_t TypeRegistry::getTypeId(const char* name) const
{
    const uint32_t index = indexOf(name);
    return index == 0 ? 0 : static_cast<uint16_t>(kFirstId + index);
}

bool TypeRegistry::isRegistered(uint16_t id) const
{
    // The comparison with kFirstId comes before the subtraction, which would be negative for a
    // lower id and turn into a huge index.
    return id != 0 && id != kFirstId && id > kFirstId && static_cast<uint64_t>(id - kFirstId) < m_Entries.size() &&
           m_Entries[id - kFirstId] != nullptr;
}

bool TypeRegistry::isOfType(uint16_t a, uint16_t b) const
{
    if (!isRegistered(a) || !isRegistered(b))
        return false;
    // Ends because base indexes only fall. ImageTargetState against Trackable goes 0x1114, 0x110C,
    // 0x1108, 0x1107 and matches; against Tracker it goes on to base 0 and fails.
    while (a != b)
    {
        const uint32_t base = m_Entries[a - kFirstId]->baseIndex;
        if (base == 0)
            return false;
        a = static_cast<uint16_t>(kFirstId + base);
    }
    return true;
}

uint16_t PublicTypeId(const char* name)
{
    return TypeRegistry::instance().getTypeId(name);
}
}
