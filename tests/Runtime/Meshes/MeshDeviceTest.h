#pragma once
#include <gtest/gtest.h>

#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "tests/support/RecordingGfxDevice.h"

namespace mesh_tests
{
// The recording device current: waking a mesh (copies, instantiation)
// uploads it.
class MeshDeviceTest : public ::testing::Test
{
protected:
    void SetUp() override { SetGfxDevice(&device); }
    void TearDown() override
    {
        SetGfxDevice(nullptr);
        ResetGraphicsCaps();
    }
    orvex::test::RecordingGfxDevice device;
};
}
