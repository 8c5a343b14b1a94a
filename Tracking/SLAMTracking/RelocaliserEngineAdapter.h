#pragma once
// How the Relocator node drives its relocalisation engine (the map
// relocaliser): the adapter owns the engine, forwards the entry operations
// to it unchanged, hands it frames only while the group's relocalisation
// switch is set, and keeps the camera model in step in itself and the
// engine. Every call comes from the Relocator's thread; the engine's entry
// operations and frames take the engine's database lock themselves (its
// lock order is written in MapRelocaliser.h), so the back end's map hooks
// may run meanwhile.
#include <cstdint>

#include "Tracking/Base/KitByteArray.h"
#include "Tracking/Base/KitRefCounted.h"
#include "Tracking/Base/KitString.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/Geometry/CameraCalibration.h"
#include "Tracking/SLAMTracking/Relocalisation/MapRelocaliser.h"
#include "Tracking/SLAMMapper/Hooks/SLAMContexts.h"

namespace VRIX
{
class ImagePyramid;
class SLAMMap;

class RelocaliserEngineAdapter
{
public:
    // The owner is retained and its relocalisation block read at every
    // frame; the engine is built from its configuration. Without an owner
    // the adapter keeps a default configuration of its own.
    explicit RelocaliserEngineAdapter(SlamContext* owner);
    virtual ~RelocaliserEngineAdapter();
    RelocaliserEngineAdapter(const RelocaliserEngineAdapter&) = delete;
    RelocaliserEngineAdapter& operator=(const RelocaliserEngineAdapter&) = delete;

    // The switch is read from this owner from now on (the node learns its
    // group's holder only when it joins a graph); null keeps the present one.
    void setConfigurationOwner(SlamContext* owner);

    // The entry operations, forwarded unchanged.
    virtual bool loadEntries(const MapRelocaliser::MapLoader& loader, const KitString& description);
    virtual bool addEntry(MapHandle handle, uint32_t data, const KitString& name);
    virtual bool updateEntry(MapHandle handle);       // the entry is relocalised against
    virtual bool releaseEntryData(MapHandle handle);  // no longer
    virtual bool entryHasData(MapHandle handle);      // whether it is
    virtual bool removeEntry(MapHandle handle);
    virtual bool resetEntry(MapHandle handle);
    virtual bool refreshEntry(MapHandle handle, uint32_t data, SLAMMap& target);
    virtual int64_t linkEntry(MapHandle handle, uint16_t value);
    virtual void unlinkEntry(MapHandle handle, uint16_t value);
    virtual const KitVector<RelocalisationResult>& results() const;
    virtual KitString entryName(MapHandle entry);
    virtual KitString entryLabel(MapHandle entry);
    virtual uint64_t entryCount();
    virtual void collectStatistics(KitVector<TaggedByteArray>& out);

    // The engine's answer (true when a map received a pose), or true at
    // once, without handing the engine the frame, while relocalisation is
    // switched off; results() is then empty until the next frame the engine
    // sees, so no earlier pose is taken for this frame's.
    bool processFrame(const ImagePyramid& frame);
    // The model copied into the adapter, then into the engine.
    void setCameraModel(const CameraCalibration& model);
    const CameraCalibration& cameraModel() const { return m_Camera; }
    MapRelocaliser& engine() { return *m_Engine; }

private:
    SmartPtr<SlamContext> m_Owner;
    SmartPtr<MapRelocaliser> m_Engine;
    CameraCalibration m_Camera;
    const RelocalisationSettings* m_Settings;
    bool m_Skipped = false;
    KitVector<RelocalisationResult> m_NoResults;
};
}
