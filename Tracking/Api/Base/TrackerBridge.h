#pragma once
#include "Tracking/Graph/KitType.h"

// Every tracker is a pair: a small public-facing bridge (a Tracker) and the
// implementation that owns the tracker's graph node (a TrackerImpl). Factories
// make pairs by kind name; the TrackerRegistry keeps them. These are the
// kit's internal classes (the public Tracker of the API is another class), so
// they live in VRIX::Internal and name themselves with the graph's type tags.
namespace VRIX
{
class CameraDeviceImpl;

namespace Internal
{
class TrackerImpl : public BaseType
{
    VRIX_TYPE(TrackerImpl, BaseType)

public:
    ~TrackerImpl() override = default;
    virtual bool start() = 0;
    virtual void stop() = 0;
    // Once after the pair is made; a failure undoes the creation.
    virtual bool initialise() { return true; }
    // Before the implementation is deleted.
    virtual void deinitialise() {}
};

class Tracker : public BaseType
{
    VRIX_TYPE(Tracker, BaseType)

public:
    explicit Tracker(TrackerImpl* impl) : m_Impl(impl) {}
    ~Tracker() override = default;
    virtual bool start() { return m_Impl != nullptr && m_Impl->start(); }
    virtual void stop()
    {
        if (m_Impl != nullptr)
            m_Impl->stop();
    }
    TrackerImpl* impl() const { return m_Impl; }

protected:
    TrackerImpl* m_Impl;
};

// One per kind of tracker; owned by the registry once registered.
class TrackerFactory
{
public:
    virtual ~TrackerFactory() = default;
    virtual const char* name() const = 0;
    // Makes the kind's bridge over a new implementation; false when it cannot.
    virtual bool create(Tracker*& tracker, TrackerImpl*& impl) = 0;
};

// The factory of a kind whose bridge is made over a default-made
// implementation.
template<class Bridge, class Impl>
class PairFactory : public TrackerFactory
{
public:
    explicit PairFactory(const char* name) : m_Name(name) {}
    const char* name() const override { return m_Name; }
    bool create(Tracker*& tracker, TrackerImpl*& impl) override
    {
        Impl* made = new Impl();
        impl = made;
        tracker = new Bridge(made);
        return true;
    }

private:
    const char* m_Name;
};
}
}
