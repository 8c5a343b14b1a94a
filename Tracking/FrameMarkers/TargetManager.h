/*
 * Declares the registry through which the stages of a frame share targets and markers:
 * TargetManager is the interface, TargetManagerDefault the version that stores them in lists.
 * Within a frame beginFrame comes first, the id and template lookups serve identification, and the
 * report calls fill the found lists that later stages such as the pose filter read. Pointers
 * handed out here stay good only until the target is removed or the registry is cleared.
 */
#pragma once
#include <cstdint>

#include "Tracking/Base/KitVector.h"
#include "Tracking/FrameMarkers/Feature.h"

// The pipeline's registry: the configured targets (owned), their markers
// indexed by kind for the identification stages (ids in two sorted indexes,
// templates in order), and what each frame found. No lock of its own: the
// node serialises outside changes with its frames.
namespace VRIX::FrameMarkers
{
class Marker;
class Target;
class TargetSingleMarker;
class TargetMultiMarker;

class TargetManager : public Feature
{
public:
    const char* typeName() const override { return "TargetManager"; }
    bool isOfType(const char* name) const override;
    // Null means refused; on success the manager owns the new target and deletes the marker with
    // it.
    virtual TargetSingleMarker* addMarker(const char* name, Marker* marker) = 0;
    // On false the target still belongs to the caller.
    virtual bool addTarget(TargetMultiMarker* target) = 0;
    virtual bool removeTarget(TargetSingleMarker* target) = 0;
    virtual bool removeMultiTarget(TargetMultiMarker* target) = 0;
    virtual void clear() = 0;
    virtual uint64_t simpleIdCount() const = 0;
    // Null when no marker with this id is registered.
    virtual Marker* findSimpleId(uint32_t id) const = 0;
    virtual uint64_t frameSimpleIdCount() const = 0;
    virtual Marker* findFrameSimpleId(uint32_t id) const = 0;
    virtual uint64_t templateCount() const = 0;
    // The index goes to the list as given; it must be below templateCount().
    virtual Marker* templateAt(uint64_t index) const = 0;
    virtual bool reportMarkerFound(Marker* marker) = 0;
    // Appends to the list foundTargets() returns, so a loop over that list that may report has to
    // go by index.
    virtual bool reportTargetFound(Target* target) = 0;
    virtual void beginFrame() = 0;
    // These accessors return the live lists, not copies: report calls, removals and beginFrame
    // change them under the caller.
    virtual const KitVector<Marker*>& foundSingleMarkers() const = 0;
    virtual const KitVector<Marker*>& foundMultiMarkers() const = 0;
    virtual const KitVector<Target*>& targets() const = 0;
    virtual const KitVector<Target*>& foundTargets() const = 0;
    // Markers reported between the last two beginFrame calls, less those removed since.
    virtual const KitVector<Marker*>& previousSingleMarkers() const = 0;
    virtual const KitVector<Marker*>& previousMultiMarkers() const = 0;
};

// Kept in ascending id order with unique ids, which the lookup relies on; the marker is not owned.
struct MarkerIdEntry
{
    uint32_t id;
    Marker* marker;
};

// The identifier indexes grow by 16 pairs at a time.
struct MarkerIdStorage
{
    static void* allocate(size_t bytes) { return CountedMalloc(bytes); }
    static void free(void* block) { CountedFree(block); }
    static uint64_t grow(uint64_t count) { return count + 16; }
};
using MarkerIdIndex = BasicKitVector<MarkerIdEntry, MarkerIdStorage>;

class TargetManagerDefault final : public TargetManager
{
public:
    // Destroys the targets still registered (with their handles).
    ~TargetManagerDefault() override;
    const char* typeName() const override { return "TargetManagerDefault"; }
    bool isOfType(const char* name) const override;
    bool init() override
    {
        m_Initialised = true;
        return true;
    }
    TargetSingleMarker* addMarker(const char* name, Marker* marker) override;
    bool addTarget(TargetMultiMarker* target) override;
    bool removeTarget(TargetSingleMarker* target) override;
    bool removeMultiTarget(TargetMultiMarker* target) override;
    void clear() override;
    uint64_t simpleIdCount() const override { return m_SimpleIds.size(); }
    Marker* findSimpleId(uint32_t id) const override { return Find(m_SimpleIds, id); }
    uint64_t frameSimpleIdCount() const override { return m_FrameSimpleIds.size(); }
    Marker* findFrameSimpleId(uint32_t id) const override { return Find(m_FrameSimpleIds, id); }
    uint64_t templateCount() const override { return m_Templates.size(); }
    Marker* templateAt(uint64_t index) const override { return m_Templates[index]; }
    bool reportMarkerFound(Marker* marker) override;
    bool reportTargetFound(Target* target) override;
    void beginFrame() override;
    const KitVector<Marker*>& foundSingleMarkers() const override { return m_FoundSingle; }
    const KitVector<Marker*>& foundMultiMarkers() const override { return m_FoundMulti; }
    const KitVector<Target*>& targets() const override { return m_Targets; }
    const KitVector<Target*>& foundTargets() const override { return m_FoundTargets; }
    const KitVector<Marker*>& previousSingleMarkers() const override { return m_PreviousSingle; }
    const KitVector<Marker*>& previousMultiMarkers() const override { return m_PreviousMulti; }

private:
    static Marker* Find(const MarkerIdIndex& index, uint32_t id);
    static void Set(MarkerIdIndex& index, uint32_t id, Marker* marker);
    static void Remove(MarkerIdIndex& index, uint32_t id);
    void registerMarker(Marker* marker);
    void unregisterMarker(Marker* marker);
    void destroyTarget(Target* target);

    // The owning list; the members below hold borrowed pointers, which must not outlast the
    // targets here.
    KitVector<Target*> m_Targets;
    MarkerIdIndex m_SimpleIds;
    KitVector<Marker*> m_Templates;
    // Separate from m_SimpleIds, so id 5 can name one marker of either kind at the same time.
    MarkerIdIndex m_FrameSimpleIds;
    KitVector<Marker*> m_FoundSingle;
    KitVector<Marker*> m_FoundMulti;
    KitVector<Target*> m_FoundTargets;
    KitVector<Marker*> m_PreviousSingle;
    KitVector<Marker*> m_PreviousMulti;
};
}
