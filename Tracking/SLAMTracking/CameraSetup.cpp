/*
 * Passes camera settings from the threads that change them to the one that uses them. The setters
 * change the name, calibration or size under the lock and then raise a revision number; take
 * compares that number with the last one it saw and copies the settings out when it differs.
 * CameraInUse then fits its own copy of the calibration and configures the frame data from the
 * result.
 */
#include "Tracking/SLAMTracking/CameraSetup.h"

#include <algorithm>

#include "Tracking/Base/PixelFormats.h"
#include "Tracking/Graph/CameraFrameData.h"
#include "Tracking/Graph/AttributeStore.h"

namespace VRIX
{
bool CameraSetup::updateCalibration(const CameraCalibration* calibration, NodeGraph* graph)
{
    const KitString source = cameraName();
    // Read outside the setup lock: the store takes its own.
    CameraCalibration read;
    if (calibration == nullptr)
    {
        if (!ReadCameraCalibration(graph, source.c_str(), read))
            return false;
        calibration = &read;
    }
    KitLockGuard<KitMutex> guard(m_Lock);
    // Kept so that a calibration that cannot be fitted leaves the former one in force; the
    // revision then stays as it was and take reports nothing new.
    const CalibrationInput kept = m_Calibration;
    m_Calibration.received = *calibration;
    // A size requested earlier is dropped with the old calibration.
    m_Calibration.size[0] = m_Calibration.size[1] = 0;
    if (!m_Calibration.fit())
    {
        m_Calibration = kept;
        return false;
    }
    m_Calibration.valid = true;
    m_Revision.fetch_add(1, std::memory_order_release);
    return true;
}

bool CameraSetup::setImageSize(int32_t width, int32_t height)
{
    KitLockGuard<KitMutex> guard(m_Lock);
    if (!m_Calibration.resize(width, height, [&] { return m_Calibration.fit(); }))
    {
        m_Calibration.fit();  // the working calibration of the size kept
        return false;
    }
    m_Revision.fetch_add(1, std::memory_order_release);
    return true;
}

void CameraSetup::setCameraName(const KitString& name)
{
    KitLockGuard<KitMutex> guard(m_Lock);
    m_SourceName = name;
    m_Revision.fetch_add(1, std::memory_order_release);
}

KitString CameraSetup::cameraName() const
{
    KitLockGuard<KitMutex> guard(m_Lock);
    return m_SourceName;
}

bool CameraSetup::getImageFormats(KitVector<ImageFormatRecord>& out) const
{
    KitLockGuard<KitMutex> guard(m_Lock);
    const CameraCalibration& working = m_Calibration.working;
    if (!m_Calibration.valid || working.width * working.height == 0.0f)
        return false;
    out.clear();
    out.pushBack(ImageFormatRecord{static_cast<int32_t>(working.width), static_cast<int32_t>(working.height),
                                   kPixelFormatGrayscale, 1});
    return true;
}

bool CameraSetup::take(Taken& out)
{
    // This check takes no lock, so an unchanged setup costs one atomic read. m_Taken is read here
    // unguarded, so calls to take must come from one thread at a time.
    if (m_Revision.load(std::memory_order_acquire) == m_Taken)
        return false;
    KitLockGuard<KitMutex> guard(m_Lock);
    // Read again under the lock, where the setters raise it, so the number matches the values
    // copied. If it went from 5 to 6 since the check, 6 is stored and the next call returns false.
    m_Taken = m_Revision.load(std::memory_order_relaxed);
    out.sourceName = m_SourceName;
    out.calibrated = m_Calibration.valid;
    // Without a valid calibration the calibration and size in out are left as they were, so the
    // caller must look at calibrated first.
    if (out.calibrated)
    {
        out.calibration = m_Calibration.received;
        out.size[0] = m_Calibration.size[0];
        out.size[1] = m_Calibration.size[1];
    }
    return true;
}

bool CameraInUse::fit(CameraFrameData& frame)
{
    // Starts from the untouched input, so repeated fits do not build on each other. A failure
    // returns before the frame is configured.
    working = input;
    if (!FitCalibrationToRequestedSize(working, requestedSize[0], requestedSize[1]))
        return false;
    const int32_t width = static_cast<int32_t>(working.width);
    const int32_t height = static_cast<int32_t>(working.height);
    // The longer side decides: 1280 x 720 gets 5 pyramid levels and 640 x 480 gets 4, as does a
    // side of exactly 800.
    const bool large = std::max(width, height) > 800;
    pyramidLevels = large ? 5 : 4;
    frame.configure(sourceName.c_str(), KitSize{width, height}, large ? 4 : 3, pyramidLevels);
    frame.setExtraLevel(1200, true);
    return true;
}
}
