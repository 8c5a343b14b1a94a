/*
 * Passes entry operations, frames and the camera model to the engine, mostly under names of its
 * own. The switch is read through m_Settings, which points into the configuration of m_Owner, so
 * the two must change together. processFrame records in m_Skipped whether the frame was withheld,
 * and results() picks its list by that flag.
 */
#include "Tracking/SLAMTracking/RelocaliserEngineAdapter.h"

namespace VRIX
{
// Members are initialised in declaration order, so m_Owner is set before the engine and m_Settings
// read its configuration.
RelocaliserEngineAdapter::RelocaliserEngineAdapter(SlamContext* owner)
    : m_Owner(owner != nullptr ? owner : new SlamContext("Relocator")),
      m_Engine(new MapRelocaliser(m_Owner->configuration())), m_Settings(&m_Owner->configuration().relocalisation)
{
}

RelocaliserEngineAdapter::~RelocaliserEngineAdapter() = default;

void RelocaliserEngineAdapter::setConfigurationOwner(SlamContext* owner)
{
    if (owner == nullptr)
        return;
    // Replacing the owner may release the previous one, so m_Settings must be repointed at once.
    // The engine keeps the settings it copied when built.
    m_Owner = owner;
    m_Settings = &m_Owner->configuration().relocalisation;
}

bool RelocaliserEngineAdapter::loadEntries(const MapRelocaliser::MapLoader& loader, const KitString& description)
{
    return m_Engine->loadMap(loader, description);
}

bool RelocaliserEngineAdapter::addEntry(MapHandle handle, uint32_t data, const KitString& name)
{
    return m_Engine->addMap(handle, data, name);
}

bool RelocaliserEngineAdapter::updateEntry(MapHandle handle)
{
    // Only activates the entry; refreshEntry is what refills it from a live map.
    return m_Engine->activateMap(handle);
}

bool RelocaliserEngineAdapter::releaseEntryData(MapHandle handle)
{
    return m_Engine->deactivateMap(handle);
}

bool RelocaliserEngineAdapter::entryHasData(MapHandle handle)
{
    return m_Engine->isMapActive(handle);
}

bool RelocaliserEngineAdapter::removeEntry(MapHandle handle)
{
    // An active entry is refused, so releaseEntryData has to come first.
    return m_Engine->removeMap(handle);
}

bool RelocaliserEngineAdapter::resetEntry(MapHandle handle)
{
    // This also deactivates the entry, so updateEntry is needed before it is searched again.
    return m_Engine->clearMap(handle);
}

bool RelocaliserEngineAdapter::refreshEntry(MapHandle handle, uint32_t data, SLAMMap& target)
{
    return m_Engine->updateMapFromSLAMMap(handle, data, target);
}

int64_t RelocaliserEngineAdapter::linkEntry(MapHandle handle, uint16_t value)
{
    return m_Engine->setMapNumber(handle, value);
}

void RelocaliserEngineAdapter::unlinkEntry(MapHandle handle, uint16_t value)
{
    m_Engine->clearMapNumber(handle, value);
}

const KitVector<RelocalisationResult>& RelocaliserEngineAdapter::results() const
{
    return m_Skipped ? m_NoResults : m_Engine->results();
}

KitString RelocaliserEngineAdapter::entryName(MapHandle entry)
{
    return m_Engine->mapName(entry);
}

KitString RelocaliserEngineAdapter::entryLabel(MapHandle entry)
{
    return m_Engine->mapDescription(entry);
}

uint64_t RelocaliserEngineAdapter::entryCount()
{
    // This reads the database directly, so it must take the lock itself.
    KitLockGuard<KitMutex> guard(m_Engine->database().lock());
    return m_Engine->database().entryCount();
}

void RelocaliserEngineAdapter::collectStatistics(KitVector<TaggedByteArray>& out)
{
    m_Engine->activeMapNames(out);
}

bool RelocaliserEngineAdapter::processFrame(const ImagePyramid& frame)
{
    m_Skipped = m_Settings->enabled == 0;
    // True here does not mean that a pose was found; the caller has to look at results().
    if (m_Skipped)
        return true;
    return m_Engine->relocalise(frame);
}

void RelocaliserEngineAdapter::setCameraModel(const CameraCalibration& model)
{
    m_Camera.assign(model);
    m_Engine->setCalibration(m_Camera);
}
}
