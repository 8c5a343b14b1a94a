#include "Tracking/SLAMMap/MapPoint.h"

#include <cmath>

namespace VRIX
{
MapPoint::~MapPoint()
{
    observations.forEach([](Observation* observation) { delete observation; });
    observations.clear();
}

ObservationHandle MapPoint::addObservation(Keyframe* keyframe, const float image[2], const float normalised[2],
                                           float value)
{
    auto* observation = new Observation();
    observation->keyframe = keyframe;
    for (int i = 0; i < 2; ++i)
    {
        observation->image[i] = image[i];
        observation->normalised[i] = normalised[i];
    }
    const float scale =
        1.0f / std::sqrt(normalised[0] * normalised[0] + normalised[1] * normalised[1] + 1.0f);
    observation->bearing[0] = normalised[0] * scale;
    observation->bearing[1] = normalised[1] * scale;
    observation->bearing[2] = scale;
    observation->value = value;
    observation->handle.id = static_cast<uint16_t>(nextObservationId & 0xFFFF);
    ++nextObservationId;
    if (!observations.insert(observation))
    {
        delete observation;
        return ObservationHandle();
    }
    ++activeObservations;
    return observation->handle;
}

bool MapPoint::removeObservation(ObservationHandle handle)
{
    Observation* observation = nullptr;
    if (!observations.remove(handle, &observation))
        return false;
    if (observation->active != 0 && state != kStateKeyframesUncounted)
    {
        if (observation->keyframe && observation->keyframe->activeObservations > 0)
            --observation->keyframe->activeObservations;
        if (activeObservations > 0)
            --activeObservations;
    }
    delete observation;
    return true;
}

bool MapPoint::setObservationActive(ObservationHandle handle, bool active)
{
    Observation* observation = observations.findItem(handle);
    if (observation == nullptr)
        return false;
    if ((observation->active != 0) == active)
        return true;
    observation->active = active ? 1 : 0;
    Keyframe* keyframe = state != kStateKeyframesUncounted ? observation->keyframe.get() : nullptr;
    if (active)
    {
        ++activeObservations;
        if (keyframe != nullptr)
            ++keyframe->activeObservations;
    }
    else
    {
        if (activeObservations > 0)
            --activeObservations;
        if (keyframe != nullptr && keyframe->activeObservations > 0)
            --keyframe->activeObservations;
    }
    return true;
}

bool MapPoint::isObservationActive(ObservationHandle handle)
{
    const Observation* observation = observations.findItem(handle);
    return observation != nullptr && observation->active != 0;
}

void MapPoint::deactivate()
{
    observations.forEach([this](Observation* observation) { setObservationActive(observation->handle, false); });
    valid = 0;
}

void MapPoint::addViewingDirection(const float direction[3])
{
    if (status == 0)
        status = 2;
    for (int i = 0; i < 3; ++i)
        viewingDirections[i] += direction[i];
    ++viewingDirectionCount;
}
}
