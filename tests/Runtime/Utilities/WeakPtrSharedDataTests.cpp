/*
 * Counts destructor runs in a global to show that a new record starts with one reference, that
 * AddRef adds another, and that the record is deleted by the Release that drops the last one.
 */
#include <gtest/gtest.h>

#include "Runtime/Utilities/WeakPtrSharedData.h"

namespace
{
int g_Destroyed = 0;

class SoundHandleData : public WeakPtrSharedData
{
public:
    SoundHandleData() : WeakPtrSharedData(kMemNewDelete) {}
    void OnTargetDestroyed() override { alive = false; }
    bool alive = true;

protected:
    // Protected, so a test cannot delete the record directly.
    ~SoundHandleData() override { ++g_Destroyed; }
};

TEST(WeakPtrSharedData, TheLastReferenceFreesTheRecordUnderItsLabel)
{
    g_Destroyed = 0;
    SoundHandleData* data = new SoundHandleData();
    EXPECT_EQ(kMemNewDelete, data->GetMemoryLabel());
    EXPECT_EQ(1, data->GetRefCount());
    data->AddRef();
    data->OnTargetDestroyed();
    EXPECT_FALSE(data->alive);
    WeakPtrSharedData::Release(data);
    EXPECT_EQ(0, g_Destroyed);
    WeakPtrSharedData::Release(data);
    EXPECT_EQ(1, g_Destroyed);
    WeakPtrSharedData::Release(nullptr);
}
}
