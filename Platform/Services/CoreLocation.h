#pragma once
#include <memory>
#include <vector>

#include "Platform/Services/FoundationValue.h"

// The location stand-in: a location manager with its accuracy, distance
// filter and delegate; tests deliver locations, headings and failures.
// Main thread only.
namespace orvex::location
{
// Metres.
extern const double kLocationAccuracyKilometer;

struct Location
{
    double latitude = 0, longitude = 0;
    double altitude = 0;
    double horizontalAccuracy = 0, verticalAccuracy = 0;
    double timestamp = 0;  // seconds since 1970
};

struct Heading
{
    double magneticHeading = 0, trueHeading = 0;  // degrees
    double x = 0, y = 0, z = 0;                    // raw magnetic field
    double timestamp = 0;                          // seconds since 1970
};

class LocationManager;
class LocationManagerDelegate
{
public:
    virtual ~LocationManagerDelegate() = default;
    virtual void DidUpdateLocations(LocationManager& manager, const std::vector<Location>& locations) {}
    virtual void DidUpdateHeading(LocationManager& manager, const Heading& heading) {}
    virtual bool ShouldDisplayHeadingCalibration(LocationManager& manager) { return true; }
    virtual void DidFailWithError(LocationManager& manager, const foundation::Error& error) {}
};

class LocationManager
{
public:
    // The delegate is not owned.
    void SetDelegate(LocationManagerDelegate* delegate) { m_Delegate = delegate; }
    LocationManagerDelegate* GetDelegate() const { return m_Delegate; }
    void SetDesiredAccuracy(double metres) { m_DesiredAccuracy = metres; }
    double GetDesiredAccuracy() const { return m_DesiredAccuracy; }
    void SetDistanceFilter(double metres) { m_DistanceFilter = metres; }
    double GetDistanceFilter() const { return m_DistanceFilter; }

    void StartUpdatingLocation() { m_UpdatingLocation = true; }
    void StopUpdatingLocation() { m_UpdatingLocation = false; }
    bool IsUpdatingLocation() const { return m_UpdatingLocation; }
    void StartUpdatingHeading() { m_UpdatingHeading = true; }
    void StopUpdatingHeading() { m_UpdatingHeading = false; }
    bool IsUpdatingHeading() const { return m_UpdatingHeading; }

    // ---- the device side, for tests: reach the delegate at once.
    void DeliverLocations(const std::vector<Location>& locations);
    void DeliverHeading(const Heading& heading);
    void DeliverError(const foundation::Error& error);
    // What the delegate answers; true without a delegate.
    bool AskShouldDisplayHeadingCalibration();

private:
    LocationManagerDelegate* m_Delegate = nullptr;
    double m_DesiredAccuracy = 0;
    double m_DistanceFilter = -1;
    bool m_UpdatingLocation = false;
    bool m_UpdatingHeading = false;
};
}
