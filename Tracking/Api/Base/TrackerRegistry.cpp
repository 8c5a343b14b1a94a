#include "Tracking/Api/Base/TrackerRegistry.h"

#include <cstring>

namespace VRIX
{
VRIX_DEFINE_TYPE(Internal::TrackerImpl, "TrackerImpl")
VRIX_DEFINE_TYPE(Internal::Tracker, "Tracker")

TrackerRegistry& TrackerRegistry::instance()
{
    static TrackerRegistry* registry = new TrackerRegistry();
    return *registry;
}

TrackerRegistry::~TrackerRegistry()
{
    deinit();
    destroyContexts();
}

Internal::TrackerFactory* TrackerRegistry::findFactory(const char* name) const
{
    for (Internal::TrackerFactory* factory : m_Factories)
    {
        if (std::strcmp(factory->name(), name) == 0)
            return factory;
    }
    return nullptr;
}

bool TrackerRegistry::registerFactory(Internal::TrackerFactory* factory)
{
    if (factory == nullptr)
        return false;
    if (findFactory(factory->name()) != nullptr)
    {
        delete factory;
        return false;
    }
    m_Factories.pushBack(factory);
    return true;
}

Internal::Tracker* TrackerRegistry::createTracker(const char* name, CameraDeviceImpl* camera)
{
    if (name == nullptr)
        return nullptr;
    KitLockGuard<KitMutex> guard(m_Lock);
    Internal::TrackerFactory* factory = findFactory(name);
    if (factory == nullptr)
        return nullptr;
    for (const Pair& pair : m_Pairs)
    {
        if (pair.factory == factory && pair.camera == camera)
            return nullptr;
    }
    Internal::Tracker* tracker = nullptr;
    Internal::TrackerImpl* impl = nullptr;
    if (!factory->create(tracker, impl))
        return nullptr;
    if (impl == nullptr || !impl->initialise())
    {
        delete tracker;
        delete impl;
        return nullptr;
    }
    m_Pairs.pushBack(Pair{tracker, impl, factory, camera});
    return tracker;
}

bool TrackerRegistry::destroyTracker(Internal::Tracker* tracker)
{
    KitLockGuard<KitMutex> guard(m_Lock);
    for (uint64_t i = 0; i < m_Pairs.size(); ++i)
    {
        if (m_Pairs[i].tracker != tracker || tracker == nullptr)
            continue;
        const Pair pair = m_Pairs[i];
        pair.impl->deinitialise();
        m_Pairs.erase(i);
        delete pair.tracker;
        delete pair.impl;
        return true;
    }
    return false;
}

void TrackerRegistry::deinit()
{
    KitLockGuard<KitMutex> guard(m_Lock);
    for (Internal::TrackerFactory* factory : m_Factories)
        delete factory;
    m_Factories.reserve(0);
    // Pairs left alive no longer name a kind: a factory registered again may
    // make its kind anew.
    for (Pair& pair : m_Pairs)
        pair.factory = nullptr;
}

CameraTrackingContext* TrackerRegistry::contextFor(CameraDeviceImpl* camera)
{
    if (camera == nullptr)
        return nullptr;
    KitLockGuard<KitMutex> guard(m_Lock);
    for (CameraTrackingContext* context : m_Contexts)
        if (context->device() == camera)
            return context;
    auto* context = new CameraTrackingContext(camera);
    if (!m_Contexts.pushBack(context))
    {
        delete context;
        return nullptr;
    }
    return context;
}

void TrackerRegistry::destroyContext(CameraDeviceImpl* camera)
{
    KitLockGuard<KitMutex> guard(m_Lock);
    for (uint64_t i = 0; i < m_Contexts.size(); ++i)
        if (m_Contexts[i]->device() == camera)
        {
            delete m_Contexts[i];
            m_Contexts.erase(i);
            return;
        }
}

void TrackerRegistry::destroyContexts()
{
    KitLockGuard<KitMutex> guard(m_Lock);
    for (CameraTrackingContext* context : m_Contexts)
        delete context;
    m_Contexts.clear();
}

uint64_t TrackerRegistry::pairCount()
{
    KitLockGuard<KitMutex> guard(m_Lock);
    return m_Pairs.size();
}

bool TrackerRegistry::mergeCameras(CameraDeviceImpl* a, CameraDeviceImpl* b)
{
    if (a == nullptr || b == nullptr)
        return false;
    if (a == b)
        return true;
    KitLockGuard<KitMutex> guard(m_Lock);
    // The hand-over only into a camera that holds no trackers.
    for (const Pair& pair : m_Pairs)
        if (pair.camera == b)
            return false;
    for (Pair& pair : m_Pairs)
        if (pair.camera == a)
            pair.camera = b;
    return true;
}

CameraDeviceImpl* TrackerRegistry::cameraOf(Internal::Tracker* tracker)
{
    KitLockGuard<KitMutex> guard(m_Lock);
    for (const Pair& pair : m_Pairs)
        if (pair.tracker == tracker)
            return pair.camera;
    return nullptr;
}
}
