/*
 * Forwards each location list, heading, error or calibration question to the delegate
 * synchronously, without checking whether updating was started.
 */
#include "Platform/Services/CoreLocation.h"

namespace orvex::location
{
const double kLocationAccuracyKilometer = 1000.0;

void LocationManager::DeliverLocations(const std::vector<Location>& locations)
{
    // Handed on as given, an empty list too: the delegate must cope.
    if (m_Delegate != nullptr)
        m_Delegate->DidUpdateLocations(*this, locations);
}

void LocationManager::DeliverHeading(const Heading& heading)
{
    if (m_Delegate != nullptr)
        m_Delegate->DidUpdateHeading(*this, heading);
}

void LocationManager::DeliverError(const foundation::Error& error)
{
    if (m_Delegate != nullptr)
        m_Delegate->DidFailWithError(*this, error);
}

bool LocationManager::AskShouldDisplayHeadingCalibration()
{
    // The null test must stay left of the call: it short-circuits to true, so a null delegate is
    // never dereferenced.
    return m_Delegate == nullptr || m_Delegate->ShouldDisplayHeadingCalibration(*this);
}
}
