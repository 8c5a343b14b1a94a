#include "Tracking/Api/ImageTargetBuilder.h"

#include <cstring>

#include "Tracking/Api/DataSetImpl.h"
#include "Tracking/Base/KitLogger.h"
#include "Tracking/Base/KitString.h"
#include "Tracking/ImageTargets/Hooks/UserTargetBuilder.h"
#include "Tracking/Platform/Core/PlatformCore.h"
#include "Tracking/Services/Diagnostics.h"

namespace VRIX
{
std::atomic<int32_t> ImageTargetBuilder::s_ScanState{ImageTargetBuilder::kNoScan};

namespace
{
constexpr int32_t kUserTargetSource = 3;

uint32_t QualityOf(const ImageTargets::ImageTargetBuilder* impl)
{
    const int32_t quality = impl != nullptr ? impl->getFrameQuality() : ImageTargets::ImageTargetBuilder::kNoQuality;
    return static_cast<uint8_t>(quality);
}
}

ImageTargetBuilder::ImageTargetBuilder(ImageTargets::ImageTargetBuilder* impl) : m_Impl(impl), m_Lock(new KitMutex())
{
    const char* extensions = PLGetString(kPLStringExtensions);
    if (extensions != nullptr && std::strstr(extensions, "AR_EXT_BX_VRIX") != nullptr)
        m_UniqueIdFunction = reinterpret_cast<PLTextQueryFunction>(PLGetExtensionFunction("ariguuid"));
}

ImageTargetBuilder::~ImageTargetBuilder()
{
    delete m_PublicSource.load();
    KitMutex* lock = m_Lock;
    lock->lock();
    m_Lock = nullptr;
    lock->unlock();
    delete lock;
    s_ScanState.store(kNoScan, std::memory_order_relaxed);
}

void ImageTargetBuilder::uniqueId(char (&id)[33]) const
{
    id[0] = '\0';
    if (m_UniqueIdFunction == nullptr)
        return;
    uint32_t size = sizeof(id);
    if (m_UniqueIdFunction(id, &size) != 0)
        id[0] = '\0';
    id[32] = '\0';
}

void ImageTargetBuilder::startScan()
{
    s_ScanState.store(kNoScan, std::memory_order_relaxed);
    if (m_Impl != nullptr)
        m_Impl->startScan();
    m_Scanning = true;
    s_ScanState.store(kScanning, std::memory_order_relaxed);
    DiagEvents::onScanStarted(static_cast<uint8_t>(m_ScanCounter.fetch_add(1) + 1));
}

void ImageTargetBuilder::stopScan()
{
    const uint32_t quality = QualityOf(m_Impl);
    if (m_Impl != nullptr)
        m_Impl->stopScan();
    m_Scanning = false;
    if (s_ScanState.exchange(kNoScan, std::memory_order_relaxed) != kNoScan)
        DiagEvents::onScanEnded(m_ScanCounter, false, quality, "");
}

int32_t ImageTargetBuilder::getFrameQuality()
{
    if (!m_Scanning || m_Impl == nullptr)
        return -1;
    return m_Impl->getFrameQuality();
}

bool ImageTargetBuilder::build(const char* name, float sceneSizeWidth)
{
    if (m_Lock == nullptr || !m_Lock->tryLock())
        return false;
    KitLogger& log = KitLogger::instance();
    if (name == nullptr || std::strlen(name) > static_cast<size_t>(kMaxNameLength) || m_Impl == nullptr)
    {
        if (name == nullptr)
            log.error("Invalid parameters to build User Defined Target: Target name must not be NULL");
        else if (m_Impl != nullptr)
            log.error("Invalid parameters to build User Defined Target: Target name exceeds 64 character limit");
        m_BuildPending = false;
        m_Lock->unlock();
        return false;
    }
    const uint32_t quality = QualityOf(m_Impl);
    const bool accepted = m_Impl->build(KitString(name), sceneSizeWidth);
    m_BuildPending = accepted;
    if (accepted)
    {
        DiagEvents::onBuildRequested(m_ScanCounter, quality);
        s_ScanState.store(kBuildRequested, std::memory_order_relaxed);
    }
    else
    {
        log.error("Could not initiate UserDef Target build process");
        if (quality == 255)
            log.error("Not in scanning state or invalid frame quality reading of -1. Call build() again in scanning "
                      "mode with valid frame quality values.");
        if (!(sceneSizeWidth > 0))
            log.error("Invalid parameters to build User Defined Target: Scene size must be greater than zero");
        if (name[0] == '\0')
            log.error("Invalid parameters to build User Defined Target: Target name must not be empty");
    }
    m_Lock->unlock();
    return accepted;
}

TrackableSource* ImageTargetBuilder::getTrackableSource()
{
    if (!m_BuildPending)
        return m_PublicSource;
    if (m_Lock == nullptr || !m_Lock->tryLock())
        return nullptr;
    char id[33];
    uniqueId(id);
    m_BuiltSource = m_Impl != nullptr ? m_Impl->getTrackableSource(KitString(id)) : nullptr;
    if (m_BuiltSource == nullptr)
    {
        m_Lock->unlock();
        return nullptr;
    }
    m_BuildPending = false;
    // The one public source follows the latest build: the builder keeps
    // only that build's internal source.
    TrackableSource* source = m_PublicSource.load();
    if (source == nullptr)
        m_PublicSource = source = new TrackableSource(m_BuiltSource, kUserTargetSource);
    else
        source->setSource(m_BuiltSource);
    if (s_ScanState.exchange(kNoScan, std::memory_order_relaxed) != kNoScan)
        DiagEvents::onScanEnded(m_ScanCounter, true, QualityOf(m_Impl), id);
    m_Lock->unlock();
    return source;
}
}
