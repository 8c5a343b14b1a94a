#pragma once
// The audio source tests' fixture: a running kit on a manual output, a clip
// loaded in the background and a source on an active game object.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Platform/FMOD/fmod_headless.h"
#include "Runtime/Audio/AudioClip.h"
#include "Runtime/Audio/AudioManager.h"
#include "Runtime/Audio/AudioModule.h"
#include "Runtime/Audio/AudioSource.h"
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Player/ModuleInterfaceRegistry.h"
#include "tests/support/AudioFixtures.h"
#include "tests/support/SceneFixtures.h"
#include "tests/support/WaitUntil.h"

namespace audio_source_tests
{
inline const bool g_Registered = (RegisterAudioClasses(), true);

// A running kit on a manual output, a clip (by default 4800 frames of 0.5)
// loaded in the background, and a source on an active game object.
class AudioSourceTest : public orvex::test::SceneTest
{
protected:
    void SetUp() override
    {
        SceneTest::SetUp();
        m_Device = std::make_unique<orvex::test::ManualAudioDevice>();
        m_Previous = GetManagerFromContext(kAudioManager);
        audio = static_cast<AudioManager*>(Object::Produce(AudioManager::kClassID, 0, kMemBaseObject, kCreateDefault));
        SetManagerInContext(kAudioManager, audio);
        audio->OnAfterLoad(0);
        // One bank per test: tests of other tones may run at the same time.
        const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(test->test_suite_name()) + "-" + test->name();
        std::replace(name.begin(), name.end(), '/', '-');  // a parameterised test's names hold slashes
        const std::string bank = ::testing::TempDir() + "audio-source-" + name + ".bank";
        ASSERT_TRUE(orvex::test::WriteToneBank(bank, {Tone()}, 48000));
        clip = static_cast<AudioClip*>(Object::Produce(AudioClip::kClassID, 0, kMemBaseObject, kCreateDefault));
        clip->m_Resource = StreamedResource{bank, 0, 0};
        clip->m_PreloadAudioData = false;
        clip->m_LoadInBackground = true;
        clip->m_Frequency = 48000;
        clip->m_Channels = 1;
        GameObject& object = orvex::test::MakeGameObject("speaker");
        source = static_cast<AudioSource*>(AddComponent(object, AudioSource::kClassID));
        ASSERT_NE(nullptr, source);
    }
    void TearDown() override
    {
        // Game objects go first, then the clip and the manager.
        orvex::test::DestroyAllObjects();
        SetManagerInContext(kAudioManager, m_Previous);
        m_Device.reset();
        SceneTest::TearDown();
    }
    // One frame of audio: the module's update, then blocks mixed.
    std::vector<float> Frame(int blocks)
    {
        GetIAudio()->Update();
        std::vector<float> out;
        FMOD::Headless::MixBlocks(audio->GetFMODSystem(), blocks, &out);
        return out;
    }
    // Frames until the clip's sound has loaded and the source's channel is bound.
    void WaitForChannel()
    {
        orvex::test::WaitUntil([&] {
            if (source->GetChannel()->GetFMODChannel() != nullptr)
                return true;
            Frame(0);
            return false;
        });
    }
    virtual std::vector<float> Tone() const { return orvex::test::ConstantTone(4800, 0.5f); }
    AudioManager* audio = nullptr;
    AudioClip* clip = nullptr;
    AudioSource* source = nullptr;

private:
    std::unique_ptr<orvex::test::ManualAudioDevice> m_Device;
    Object* m_Previous = nullptr;
};

}
