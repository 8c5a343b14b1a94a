#pragma once
#include <cstdint>
#include <map>

#include <sparsehash/dense_hash_set>

#include "Runtime/Utilities/dynamic_array.h"

class MonoScript;
class Object;
class Transform;
class TypeTree;

// The identity of a legacy curve: its path below the animated object (empty
// for the object itself), class, attribute and, for script curves, the
// script; the strings belong to the clip's curve. Equal when hash, class,
// script and both strings are equal.
struct LegacyCurveID
{
    const char* path = "";
    int32_t classID = 0;
    const char* attribute = "";
    MonoScript* script = nullptr;
    uint32_t hash = 0;
    // The index of the identity's bound record.
    int32_t slot = -1;
};

// The ELF hash of the path, 4 and the ELF hash of the attribute combined;
// never 0 or 1, the set's empty and deleted keys.
uint32_t LegacyCurveHash(const char* path, const char* attribute);

struct LegacyCurveIDHash
{
    size_t operator()(const LegacyCurveID& id) const { return id.hash; }
};
struct LegacyCurveIDEqual
{
    bool operator()(const LegacyCurveID& a, const LegacyCurveID& b) const;
};
typedef google::dense_hash_set<LegacyCurveID, LegacyCurveIDHash, LegacyCurveIDEqual> LegacyCurveIDSet;

// The empty and deleted keys, room for a rig's identities (it grows).
void InitLegacyCurveIDSet(LegacyCurveIDSet& set);
// The identity's slot: its existing one, or the next (the count held before).
int32_t InsertLegacyCurveID(LegacyCurveIDSet& set, LegacyCurveID id);

// What a bound value is (bits 0-3 of the kind word).
enum LegacyCurveKind : uint32_t
{
    kLegacyUnbound = 0,
    kLegacyLocalPosition = 1,
    kLegacyLocalRotation = 2,
    kLegacyLocalScale = 3,
    kLegacyFloatField = 5,
    kLegacyBoolField = 6,
    kLegacyBlendShape = 7,  // the shape's index from bit 4
    kLegacyActive = 8,
    kLegacyMaterialField = 9,
    kLegacySpriteField = 10,
    kLegacyMaterialFloat = 11,   // property ID in bits 4-27, component in 28-29
    kLegacyMaterialVector = 12,
    kLegacyMaterialScaleOffset = 13,
};
inline uint32_t LegacyKindOf(uint32_t kindWord)
{
    return kindWord & 0xF;
}

// One bound value: the target's instance ID (to notice it was destroyed),
// the value word (the value's address; for material kinds the material
// index in the low 32 bits and the shader property ID in the high ones),
// the kind word, the mask of the active states that drive it, the target.
struct LegacyBoundCurve
{
    int32_t targetInstanceID = 0;
    uint64_t value = 0;
    uint32_t kind = 0;
    uint32_t activeStateMask = 0;
    Object* target = nullptr;
};

// The type trees of the classes whose fields curves bind to, generated once
// per class (never for script components, whose fields are their script's),
// shared by every animation component; made at engine start, freed at its end.
class LegacyTypeTreeCache
{
public:
    LegacyTypeTreeCache() = default;
    ~LegacyTypeTreeCache();
    LegacyTypeTreeCache(const LegacyTypeTreeCache&) = delete;
    LegacyTypeTreeCache& operator=(const LegacyTypeTreeCache&) = delete;
    // The class's cached tree, or null.
    const TypeTree* Find(int classID) const;
    // Takes the tree.
    void Add(int classID, TypeTree* tree);
    size_t GetCount() const { return m_Trees.size(); }

private:
    std::map<int, TypeTree*> m_Trees;
};
// The engine's cache (null outside the engine's life).
LegacyTypeTreeCache* GetLegacyTypeTreeCache();

// Binds the attribute of the target (class classID): transforms' three
// values, activity, blend shapes, material properties, or any float, bool,
// material or sprite field found in the class's type tree. False when
// nothing binds.
bool BindLegacyCurve(LegacyTypeTreeCache& cache, int classID, Object& target, const char* attribute,
                     uint64_t& value, uint32_t& kind);

// Binds every identity of the set below root into records (one per slot;
// those that find nothing stay unbound), and lists the topmost animated
// transforms with the channels (1 position, 2 rotation, 8 scale) animated.
void BindLegacyCurves(LegacyTypeTreeCache& cache, const LegacyCurveIDSet& set, Transform& root,
                      dynamic_array<LegacyBoundCurve>& records, dynamic_array<Transform*>& animatedTransforms,
                      uint32_t& channels);

// Writes a float through a record of a float, bool, blend-shape, activity
// or material kind; false for the other kinds and a material out of range.
bool ApplyLegacyFloat(const LegacyBoundCurve& record, float value);
