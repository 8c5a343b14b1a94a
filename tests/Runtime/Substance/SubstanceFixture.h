/*
 * Gives each procedural-texture test a recording graphics device, a new substance system and
 * helpers that build packages, materials and textures. Objects go through Make, which notes their
 * instance IDs so that TearDown can destroy them while the system still exists. MakeMaterial wires
 * textures to a material and, unless told otherwise, loads it, which hands it to the system.
 * Results then arrive through the system's updates, run by Pump or by the test, and are read back
 * from the uploads the device recorded.
 */
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Substance/SubstanceKit.h"
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/BaseClasses/InstanceIDMap.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Substance/ProceduralMaterial.h"
#include "Runtime/Substance/ProceduralTexture.h"
#include "Runtime/Substance/SubstanceArchive.h"
#include "Runtime/Substance/SubstanceSystem.h"
#include "Runtime/Textures/Texture2D.h"
#include "tests/support/RecordingGfxDevice.h"
#include "tests/support/SubstancePackages.h"

namespace orvex::test
{
// The procedural classes in place before the engine registers its classes.
struct SubstanceClassReplacement
{
    // Runs during static initialization, ahead of main and so of any test.
    SubstanceClassReplacement()
    {
        RegisterTextureClasses();
        RegisterSubstanceClasses();
    }
};
// An inline variable is one object for the whole program, so the registration runs once however
// many test files include this header.
inline SubstanceClassReplacement g_SubstanceClassReplacement;

// Channels round to the nearest byte: 0.5 * 255 = 127.5 becomes 128 and 0.25 * 255 = 63.75 becomes
// 64.
constexpr float kOrange[4] = {1.0f, 0.5f, 0.25f, 1.0f};  // bytes 255 128 64 255
constexpr float kBlue[4] = {0.0f, 0.0f, 1.0f, 0.5f};     // bytes 0 0 255 128

// A recording device and a fresh system from the class callbacks for each
// test; objects made here are destroyed before the system.
class SubstanceTest : public ::testing::Test
{
protected:
    // The device is set before the system is created, and any system left over is destroyed first.
    // The statistics are reset last, so counts a test reads start from zero after the setup's own
    // work.
    void SetUp() override
    {
        SubstanceKitClearFailures();
        SubstanceKitHoldRuns(false);
        SetGfxDevice(&device);
        SubstanceArchive::DestroySubstanceSystem();
        SubstanceArchive::CreateSubstanceSystem();
        system = GetSubstanceSystem();
        SubstanceKitResetStats();
    }

    void TearDown() override
    {
        // A test that stopped at a failed assertion may have left a run held. Destroying its
        // material would then wait for that run, so the hold is lifted first.
        SubstanceKitHoldRuns(false);
        // Newest first, so textures go before their material and the material before its archive.
        // Looking objects up by ID skips those the test has already destroyed.
        for (size_t i = objects.size(); i-- > 0;)
            if (Object* o = FindLoadedObject(objects[i]))
                DestroySingleObject(o);
        objects.clear();
        SubstanceArchive::DestroySubstanceSystem();
        // The device is a member of the fixture, so the global pointer to it is cleared before the
        // fixture goes away, and after the system that may use it.
        SetGfxDevice(nullptr);
        SubstanceKitClearFailures();
    }

    template<class T>
    T* Make()
    {
        T* object = static_cast<T*>(Object::Produce(T::kClassID, 0, kMemBaseObject, kCreateDefault));
        objects.push_back(object->GetInstanceID());
        return object;
    }

    SubstanceArchive* MakeArchive(const std::vector<uint8_t>& bytes)
    {
        SubstanceArchive* archive = Make<SubstanceArchive>();
        archive->SetPackageData(bytes.data(), bytes.size());
        return archive;
    }

    SubstanceArchive* MakeBasicArchive(int log2Side = 2)
    {
        return MakeArchive(WriteSubstancePackage({MakeBasicGraph("A", log2Side, kOrange, kBlue, 0),
                                                  MakeBasicGraph("B", log2Side, kBlue, kOrange, 10)}));
    }

    // The inputs of MakeBasicGraph (graph "B": base 10): "tint" alters the
    // solid output.
    static std::vector<SubstanceInput> BasicInputs(int log2Side = 2, uint32_t base = 0)
    {
        // Base 0 gives outputs 100 and 101; base 10 gives 200 and 201, with inputs 11, 12 and 13.
        const uint32_t solid = 100 + 10 * base;
        std::vector<SubstanceInput> inputs(3);
        inputs[0].name = "$outputsize";
        inputs[0].internalType = 8;
        inputs[0].internalIdentifier = base + 1;
        // The size is given as an exponent for width and height: 2 means 4 texels a side.
        inputs[0].value.scalar[0] = inputs[0].value.scalar[1] = static_cast<float>(log2Side);
        inputs[0].alteredTexturesUID = {solid, solid + 1};
        inputs[1].name = "$randomseed";
        inputs[1].internalType = 4;
        inputs[1].internalIdentifier = base + 2;
        inputs[1].alteredTexturesUID = {solid, solid + 1};
        inputs[2].name = "tint";
        inputs[2].internalType = 0;
        inputs[2].internalIdentifier = base + 3;
        inputs[2].alteredTexturesUID = {solid};
        return inputs;
    }

    // Designated initializers must name these members in this order. The default inputs fit graph
    // "A" only; a material of "B" needs its own outputs and BasicInputs with base 10.
    struct MaterialSpec
    {
        std::string prototype = "A";
        std::vector<uint32_t> outputs = {100, 101};
        int behavior = ProceduralMaterial::kGenerate;
        uint32_t flags = 0;
        int format = 1;
        std::vector<SubstanceInput> inputs = BasicInputs();
        bool load = true;
    };

    ProceduralMaterial* MakeMaterial(SubstanceArchive* archive, const MaterialSpec& spec)
    {
        ProceduralMaterial* m = Make<ProceduralMaterial>();
        m->SetName((spec.prototype + " material").c_str());
        m->SetPackageReference(PPtr<SubstanceArchive>(archive != nullptr ? archive->GetInstanceID() : 0));
        m->SetPrototypeName(spec.prototype);
        m->SetLoadingBehavior(spec.behavior);
        m->SetFlags(spec.flags);
        m->GetInputs() = spec.inputs;
        for (uint32_t uid : spec.outputs)
        {
            ProceduralTexture* t = Make<ProceduralTexture>();
            // The output number goes in the upper 32 bits of the texture's UID.
            t->SetSubstanceTextureUID(static_cast<uint64_t>(uid) << 32);
            t->SetFormat(spec.format);
            t->SetMaterialReference(PPtr<ProceduralMaterial>(m->GetInstanceID()));
            t->OnAfterLoad(0);
            m->GetTextureReferences().push_back(PPtr<ProceduralTexture>(t->GetInstanceID()));
        }
        // Loading comes last because it may queue the material, whose textures and inputs must be
        // complete by then.
        if (spec.load)
            m->OnAfterLoad(0);
        return m;
    }

    // Main-thread steps until the predicate holds (false after 10 s).
    bool Pump(const std::function<bool()>& done)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done())
        {
            // The deadline is checked after the predicate, so a condition that holds at the last
            // moment still counts.
            if (std::chrono::steady_clock::now() > end)
                return false;
            system->Update(false);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    // The uploads of a texture's ID, in order.
    std::vector<RecordingGfxDevice::Upload2D> UploadsOf(const Texture& t) const
    {
        // Returns copies, so later uploads don't change a list already taken. A texture keeps its
        // ID when it is recreated, so its placeholder and its outputs appear together.
        std::vector<RecordingGfxDevice::Upload2D> out;
        for (const RecordingGfxDevice::Upload2D& u : device.uploads2D)
            if (u.texture.m_ID == t.GetTextureID().m_ID)
                out.push_back(u);
        return out;
    }

    RecordingGfxDevice device;
    SubstanceSystem* system = nullptr;
    std::vector<InstanceID> objects;
};
}
