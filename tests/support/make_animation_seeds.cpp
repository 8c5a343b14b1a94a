// Writes the seeds of the animation blob fuzz harnesses from the fixtures:
// make-animation-seeds <corpus folder> (fuzz/corpus). Each seed is the
// harness's mode byte (the reader and the stored version), then the bytes.
#include <cstdio>
#include <fstream>
#include <string>
#include <sys/stat.h>

#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Threads/Thread.h"
#include "Runtime/Utilities/InitCleanup.h"
#include "Runtime/Animation/AnimationClasses.h"
#include "Runtime/Animation/AnimatorController.h"
#include "Runtime/Animation/Animator.h"
#include "Runtime/Animation/AnimatorOverrideController.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/Animation/Avatar.h"
#include "bench/support/ObjectModelEngine.h"
#include "tests/support/AnimationFixtures.h"

namespace
{
using orvex::test::StoredBlob;

// Writes one seed file and answers whether it worked. The caller must pair swap with a mode byte
// that means swapped input, since nothing here checks that the two agree. The mode byte itself
// stays outside the swap. A folder that does not exist makes the open fail, which shows up as
// false.
bool WriteSeed(const std::string& folder, const std::string& name, uint8_t mode, const StoredBlob& stored, bool swap)
{
    // A copy, because the swap works in place and callers write the same stored blob again in
    // native order.
    dynamic_array<uint8_t> bytes = stored.bytes;
    // The type tree must describe exactly these bytes, as the swap follows it field by field. On
    // failure no file is opened.
    if (swap && !orvex::test::SwapBytesAlongTypeTree(stored.tree, bytes.data(), bytes.size()))
        return false;
    std::ofstream out(folder + "/" + name, std::ios::binary);
    out.put(static_cast<char>(mode));
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return out.good();
}

// The reader modes every harness shares: native, swapped, converting.
template<class Holder>
bool WriteReaderSeeds(const std::string& folder, const std::string& name, Holder& holder)
{
    // Stored once, so the three seeds hold the same content; only the swapped one differs after
    // its mode byte.
    const StoredBlob stored = orvex::test::StoreBlobHolder(holder);
    return WriteSeed(folder, name + "_stream", 0, stored, false) && WriteSeed(folder, name + "_swapped", 1, stored, true) &&
           WriteSeed(folder, name + "_converting", 2, stored, false);
}
}

// Fills one folder for each harness: first the bare blobs from holders, then whole engine objects.
// Exit code 2 means wrong arguments, 1 a seed that could not be written, 0 success.
int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: make-animation-seeds <corpus folder>\n");
        return 2;
    }
    // The main thread's ID, the allocators and the init callbacks are set up in this order before
    // any holder or engine object is made.
    Thread::SetMainThreadID(Thread::GetCurrentThreadID());
    InitializeMainThreadAllocators();
    RunInitCallbacks();
    const std::string corpus = argv[1];
    const std::string clips = corpus + "/muscle_constant";
    const std::string avatars = corpus + "/avatar_constant";
    // The result is ignored because the folder may exist from an earlier run. mkdir makes one
    // level only, so the corpus folder itself must exist; if it does not, the first write fails.
    mkdir(clips.c_str(), 0755);
    mkdir(avatars.c_str(), 0755);
    // Every group below starts with "ok &&", so after the first failure no further seed is
    // written, although the fixtures in main are still built.
    bool ok = true;

    orvex::test::MuscleClipHolder clip;
    orvex::test::BuildMuscleClip(clip, {2, 3, 3, 4, 2, true});
    ok = ok && WriteReaderSeeds(clips, "all_kinds", clip);
    // WriteReaderSeeds keeps its blob to itself, so the holder is stored once more for the extra
    // modes.
    const StoredBlob kinds = orvex::test::StoreBlobHolder(clip);
    // The first version's converting read, and the same-layout road.
    ok = ok && WriteSeed(clips, "all_kinds_version1", 5, kinds, false) &&
         WriteSeed(clips, "all_kinds_same_layout", 8, kinds, false);
    orvex::test::MuscleClipHolder dense;
    orvex::test::BuildMuscleClip(dense, {0, 0, 6, 10, 0, true});
    ok = ok && WriteReaderSeeds(clips, "dense", dense);
    // Stored without a build call, so this seed holds what a freshly constructed holder contains.
    orvex::test::MuscleClipHolder empty;
    ok = ok && WriteReaderSeeds(clips, "default", empty);

    // This holder and the chain below stay alive because writeAvatar stores both again as whole
    // avatar assets.
    orvex::test::AvatarHolder humanoid;
    orvex::test::BuildHumanoidAvatar(humanoid);
    ok = ok && WriteReaderSeeds(avatars, "humanoid", humanoid);
    const StoredBlob human = orvex::test::StoreBlobHolder(humanoid);
    // Mode values belong to one harness: 8 is the second version here, but the same-layout road
    // for the clips above and version 4 for the animation clips below. Don't carry a number over
    // from one folder to another.
    ok = ok && WriteSeed(avatars, "humanoid_version1", 5, human, false) &&
         WriteSeed(avatars, "humanoid_version2", 8, human, false) &&
         WriteSeed(avatars, "humanoid_same_layout", 11, human, false);
    orvex::test::AvatarHolder chain;
    orvex::test::BuildChainAvatar(chain, 8);
    ok = ok && WriteReaderSeeds(avatars, "chain", chain);
    const StoredBlob chained = orvex::test::StoreBlobHolder(chain);
    ok = ok && WriteSeed(avatars, "chain_version1", 5, chained, false);

    // Animator controllers as whole objects, through each reader.
    RegisterAnimationClasses();
    // Needed from here on only: the holders above are written without it, while the code below
    // makes objects by class ID, after the animation classes are registered.
    orvex::bench::StartObjectModelEngine();
    const std::string controllers = corpus + "/animator_controller_read";
    mkdir(controllers.c_str(), 0755);
    // The pattern of the object writers: produce an object, fill it, take its bytes and type tree,
    // write a seed for each reader, destroy the object. The result is kept in a variable so that
    // the object is destroyed on failure too.
    auto writeController = [&](const std::string& name, const orvex::test::ControllerSpec& spec, bool tos) {
        AnimatorController& controller = *static_cast<AnimatorController*>(
            Object::Produce(AnimatorController::kClassID, 0, kMemBaseObject, kCreateDefault));
        controller.SetName(name.c_str());
        orvex::test::BuildController(controller, spec);
        // Fills the name table and adds one behaviour range with one index, so these tables have
        // entries in the "sample" seed. "single_layer" passes false and keeps them as
        // BuildController leaves them.
        if (tos)
        {
            controller.m_TOS[7] = "Base Layer";
            controller.m_TOS[3] = "Run";
            controller.m_StateMachineBehaviourVectorDescription.m_StateMachineBehaviourRanges.push_back(
                std::make_pair(StateKey{5, 0}, StateRange{0, 1}));
            controller.m_StateMachineBehaviourVectorDescription.m_StateMachineBehaviourIndices.push_back(0);
        }
        StoredBlob stored;
        stored.bytes = orvex::test::WriteObjectBytes(controller);
        // Taken from the same object in the same state as the bytes, since the swapped seed is
        // made by walking the bytes along this tree.
        stored.tree = orvex::test::ObjectTypeTree(controller);
        const bool written = WriteSeed(controllers, name + "_stream", 0, stored, false) &&
                             WriteSeed(controllers, name + "_swapped", 1, stored, true) &&
                             WriteSeed(controllers, name + "_converting", 2, stored, false);
        DestroySingleObject(&controller);
        return written;
    };
    // Avatar assets as whole objects, through each reader.
    const std::string avatarAssets = corpus + "/avatar_asset";
    mkdir(avatarAssets.c_str(), 0755);
    // Turns a holder's blob into an avatar object by reading it back: the stored fields, with a
    // name in front, are given to the stream reader as if they were a stored asset.
    auto writeAvatar = [&](const std::string& name, orvex::test::AvatarHolder& from) {
        Avatar& avatar = *static_cast<Avatar*>(Object::Produce(Avatar::kClassID, 0, kMemBaseObject, kCreateDefault));
        const StoredBlob fields = orvex::test::StoreBlobHolder(from);
        dynamic_array<uint8_t> bytes;
        // A stored string starts with a four-byte length, so four zero bytes are a whole name and
        // the avatar's fields follow directly.
        bytes.assign(4, 0);  // an empty name
        bytes.insert(bytes.end(), fields.bytes.begin(), fields.bytes.end());
        orvex::test::ReadObjectBytesAsGiven(avatar, bytes.data(), bytes.size(), orvex::test::Reader::Stream);
        avatar.SetName(name.c_str());
        StoredBlob stored;
        // Written anew from the object instead of reusing the bytes above, which still carry the
        // zero-length name.
        stored.bytes = orvex::test::WriteObjectBytes(avatar);
        stored.tree = orvex::test::ObjectTypeTree(avatar);
        const bool written = WriteSeed(avatarAssets, name + "_stream", 0, stored, false) &&
                             WriteSeed(avatarAssets, name + "_swapped", 1, stored, true) &&
                             WriteSeed(avatarAssets, name + "_converting", 2, stored, false);
        DestroySingleObject(&avatar);
        return written;
    };
    ok = ok && writeAvatar("humanoid", humanoid) && writeAvatar("chain", chain);

    // Animation clips as whole objects, plain and compressed, through each
    // reader; the converting seeds' first byte also picks the stored
    // version (2: the current one, 8: version 4).
    const std::string clipSeeds = corpus + "/animation_clip";
    mkdir(clipSeeds.c_str(), 0755);
    // Builds a small clip with rotation, position, scale and float curves and one event, so each
    // of these lists has an entry. The two calls differ in name and in the compressed flag only.
    auto writeClip = [&](const std::string& name, bool compressed) {
        AnimationClip& clip =
            *static_cast<AnimationClip*>(Object::Produce(AnimationClip::kClassID, 0, kMemBaseObject, kCreateDefault));
        clip.SetName(name.c_str());
        clip.m_Legacy = true;
        clip.m_Compressed = compressed;
        clip.m_WrapMode = 2;
        QuaternionCurve turn;
        turn.path = "Arm";
        turn.curve.AddKey(KeyframeTpl<Quaternionf>(0.0f, Quaternionf(0, 0, 0, 1)));
        // The quaternion is x, y, z, w: 0.7071068 is the sine and cosine of 45 degrees, half the
        // angle, so the arm turns 90 degrees about y in half a second.
        turn.curve.AddKey(KeyframeTpl<Quaternionf>(0.5f, Quaternionf(0, 0.7071068f, 0, 0.7071068f)));
        clip.m_RotationCurves.push_back(turn);
        Vector3Curve move;
        move.curve.AddKey(KeyframeTpl<Vector3f>(0.0f, Vector3f(0, 0, 0)));
        move.curve.AddKey(KeyframeTpl<Vector3f>(1.0f, Vector3f(0, 1, 0)));
        // Pushed before the path is set: the position curve keeps the default path, and the same
        // keys go in again as a scale curve for "Arm". Setting the path earlier would give both
        // curves the same one.
        clip.m_PositionCurves.push_back(move);
        move.path = "Arm";
        clip.m_ScaleCurves.push_back(move);
        FloatCurve root;
        root.attribute = "MotionT.x";
        root.classID = 95;
        root.curve.AddKey(Keyframe(0.0f, 1.0f));
        clip.m_FloatCurves.push_back(root);
        AnimationEvent event;
        event.time = 0.5f;
        event.functionName = "Step";
        clip.m_Events.push_back(event);
        // Called once all curves and events are in place and before the bytes are taken, so the
        // seeds hold the clip as it is after this step.
        clip.OnAfterLoad(0);
        StoredBlob stored;
        stored.bytes = orvex::test::WriteObjectBytes(clip);
        stored.tree = orvex::test::ObjectTypeTree(clip);
        // Three of the four files are equal after the first byte; the v4 seed differs from the
        // converting one in its mode alone.
        const bool written = WriteSeed(clipSeeds, name + "_stream", 0, stored, false) &&
                             WriteSeed(clipSeeds, name + "_swapped", 1, stored, true) &&
                             WriteSeed(clipSeeds, name + "_converting", 2, stored, false) &&
                             WriteSeed(clipSeeds, name + "_converting_v4", 8, stored, false);
        DestroySingleObject(&clip);
        return written;
    };
    ok = ok && writeClip("wave", false) && writeClip("wave_compressed", true);

    // Override controllers, a small file of them: a chain over a compiled
    // controller, with duplicate, null and unmatched entries, and a cycle.
    const std::string overrideSeeds = corpus + "/override_controller";
    mkdir(overrideSeeds.c_str(), 0755);
    // Makes a file of three override controllers. In the chain, 0 sits on the base, 1 on 0 and 2
    // on 1; with cycle set, 0 sits on 2 instead, which closes the ring and leaves the base
    // unreferenced by them.
    auto writeOverrides = [&](const std::string& name, bool cycle) {
        AnimatorController& base = *static_cast<AnimatorController*>(
            Object::Produce(AnimatorController::kClassID, 0, kMemBaseObject, kCreateDefault));
        orvex::test::BuildController(base);
        AnimationClip* clips[3];
        for (AnimationClip*& clip : clips)
        {
            clip = static_cast<AnimationClip*>(Object::Produce(AnimationClip::kClassID, 0, kMemBaseObject, kCreateDefault));
            base.m_AnimationClips.push_back(PPtr<AnimationClip>(clip));
        }
        AnimatorOverrideController* overrides[3];
        // All three are made before any is linked, because in the cycle the first one points to
        // the last.
        for (int k = 0; k < 3; ++k)
        {
            overrides[k] = static_cast<AnimatorOverrideController*>(
                Object::Produce(AnimatorOverrideController::kClassID, 0, kMemBaseObject, kCreateDefault));
            overrides[k]->SetName(("override " + std::to_string(k)).c_str());
        }
        for (int k = 0; k < 3; ++k)
        {
            AnimatorOverrideController& over = *overrides[k];
            over.m_Controller = k == 0 ? (cycle ? overrides[2] : static_cast<RuntimeAnimatorController*>(&base))
                                       : static_cast<RuntimeAnimatorController*>(overrides[k - 1]);
            // Maps clip k to the next one, with clip 2 going back to clip 0. The second entry
            // repeats the same key with a null replacement, and the third has a null key.
            over.m_Clips.push_back(AnimationClipOverride{PPtr<AnimationClip>(clips[k]), PPtr<AnimationClip>(clips[(k + 1) % 3])});
            over.m_Clips.push_back(AnimationClipOverride{PPtr<AnimationClip>(clips[k]), PPtr<AnimationClip>()});
            over.m_Clips.push_back(AnimationClipOverride{PPtr<AnimationClip>(), PPtr<AnimationClip>(clips[0])});
        }
        bool written = true;
        // The three objects share one file here, so WriteSeed does not fit: the layout is the mode
        // byte, then for each object a two-byte length and its bytes.
        for (uint8_t mode = 0; mode < 3; ++mode)
        {
            std::ofstream out(overrideSeeds + "/" + name + (mode == 0 ? "_stream" : mode == 1 ? "_swapped" : "_converting"),
                              std::ios::binary);
            out.put(static_cast<char>(mode));
            for (AnimatorOverrideController* over : overrides)
            {
                dynamic_array<uint8_t> bytes = orvex::test::WriteObjectBytes(*over);
                // The fresh bytes are swapped in place, which leaves their number unchanged.
                if (mode == 1)
                    written = written && orvex::test::SwapBytesAlongTypeTree(orvex::test::ObjectTypeTree(*over),
                                                                             bytes.data(), bytes.size());
                // The length goes low byte first in every mode, the swapped one included; 300
                // bytes give 44, then 1. Two bytes hold at most 65535, so an object must stay
                // below 64 KB.
                out.put(static_cast<char>(bytes.size() & 0xFF));
                out.put(static_cast<char>(bytes.size() >> 8));
                out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
            }
            written = written && out.good();
        }
        // Objects that refer to others go first: the overrides, then the base, then the clips that
        // both list.
        for (AnimatorOverrideController* over : overrides)
            DestroySingleObject(over);
        DestroySingleObject(&base);
        for (AnimationClip* clip : clips)
            DestroySingleObject(clip);
        return written;
    };
    ok = ok && writeOverrides("chain", false) && writeOverrides("cycle", true);

    // One layer setup without the synced layer and with three states, beside the default spec used
    // for "sample".
    orvex::test::ControllerSpec single;
    single.syncedLayer = false;
    single.states = 3;
    ok = ok && writeController("sample", orvex::test::ControllerSpec(), true) &&
         writeController("single_layer", single, false);
    // Animator components: default, culled completely in the fixed step, and
    // unscaled without a hierarchy; each referencing a controller and an
    // avatar object (the harness maps the references onto its pool).
    const std::string animatorSeeds = corpus + "/animator_component";
    mkdir(animatorSeeds.c_str(), 0755);
    // The controller and the avatar are left as produced, since the seed is about the component
    // and its references to them.
    auto writeAnimator = [&](const std::string& name, int cullingMode, int updateMode, bool hierarchy) {
        // The null pointer ends the variable list of component names and must stay last.
        GameObject* holder = CreateGameObjectWithComponents("seed", "Transform", "Animator", nullptr);
        Animator& animator = *holder->QueryComponent<Animator>();
        AnimatorController& controller = *static_cast<AnimatorController*>(
            Object::Produce(AnimatorController::kClassID, 0, kMemBaseObject, kCreateDefault));
        Avatar& avatar = *static_cast<Avatar*>(Object::Produce(Avatar::kClassID, 0, kMemBaseObject, kCreateDefault));
        animator.SetAvatar(&avatar);
        animator.SetRuntimeAnimatorController(&controller);
        animator.m_CullingMode = cullingMode;
        animator.m_UpdateMode = updateMode;
        animator.m_HasTransformHierarchy = hierarchy;
        // Tied to the inverse of the hierarchy flag, so of the three seeds only "unscaled_generic"
        // has root motion on.
        animator.m_ApplyRootMotion = !hierarchy;
        StoredBlob stored;
        stored.bytes = orvex::test::WriteObjectBytes(animator);
        stored.tree = orvex::test::ObjectTypeTree(animator);
        const bool written = WriteSeed(animatorSeeds, name + "_stream", 0, stored, false) &&
                             WriteSeed(animatorSeeds, name + "_swapped", 1, stored, true) &&
                             WriteSeed(animatorSeeds, name + "_converting", 2, stored, false);
        // Both references are cleared while their targets still exist; then the game object goes,
        // and the two assets last.
        animator.SetRuntimeAnimatorController(nullptr);
        animator.SetAvatar(nullptr);
        DestroyObjectChecked(holder);
        DestroySingleObject(&controller);
        DestroySingleObject(&avatar);
        return written;
    };
    // Between them the three calls use the values 0, 1 and 2 for both the culling mode and the
    // update mode.
    ok = ok && writeAnimator("default", 0, 0, true) && writeAnimator("culled_fixed", 2, 1, true) &&
         writeAnimator("unscaled_generic", 1, 2, false);
    if (!ok)
        std::fprintf(stderr, "make-animation-seeds: a seed could not be written\n");
    return ok ? 0 : 1;
}
