#pragma once
#include <cstdint>
#include <vector>

#include "Runtime/Animation/LegacyBinding.h"
#include "Runtime/BaseClasses/Behaviour.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Utilities/LinkedList.h"
#include "Runtime/Utilities/dynamic_array.h"

class AnimationClip;
class AnimationState;
class Renderer;
class Transform;

// The legacy animation component (class 111): one state per legacy clip of
// its list, played, cross-faded and queued by scripts, advanced and blended
// into its hierarchy by the legacy animation manager every frame (or in every
// fixed step when it animates physics). Main thread only.
class Animation : public Behaviour
{
    REGISTER_DERIVED_CLASS(Animation, Behaviour, 111)
    DECLARE_OBJECT_SERIALIZE()
public:
    // Play modes: only bit 2 (StopAll) is tested by the fades; 1 queues.
    enum PlayMode
    {
        kStopSameLayer = 0,
        kPlayQueued = 1,
        kStopAll = 4
    };
    enum CullingType
    {
        kCullAlwaysAnimate = 0,
        kCullBasedOnRenderers = 1
    };
    typedef std::vector<AnimationState*> States;
    static constexpr int kMaxActiveStates = 32;

    Animation(MemLabelId label, ObjectCreationMode mode);
    ~Animation() override;

    void CleanupBeforeDelete() override;
    void OnAfterLoad(int mode) override;
    void Deactivate(int kind) override;
    void AddToManager() override;
    void RemoveFromManager() override;

    static void PostInitializeClass();
    static void CleanupClass();

    // One state per legacy clip of the list, once; nothing when states exist.
    void BuildAnimationStates();
    // The first state of the clip, or null.
    AnimationState* GetState(AnimationClip* clip);
    AnimationState* GetState(const char* name);
    bool PlayDefault(int playMode);
    void Play(AnimationState& state, int playMode);
    void CrossFade(AnimationState& target, int playMode, bool clearQueue, float fadeLength);
    AnimationState* QueueCrossFade(AnimationState& state, bool playNow, int playMode, float fadeLength);
    AnimationState* CloneState(AnimationState& state);
    void Stop();
    void SetWrapMode(int mode);
    int GetWrapMode() const { return m_WrapMode; }
    // Advances, fires, queues and samples at the time manager's time.
    void UpdateAnimation(double time);
    // Layers whose enabled states keep one normalised time.
    void SyncLayer(int layer);

    States& GetStates() { return m_States; }
    size_t GetQueueSize() const { return m_Queue.size(); }
    bool IsInManagerList() const { return m_ManagerNode.IsInList(); }
    bool IsVisible() const { return m_Visible; }
    const std::vector<Renderer*>& GetRenderers() const { return m_Renderers; }
    const dynamic_array<LegacyBoundCurve>& GetBoundCurves() const { return m_BoundCurves; }

    // Sorting, binding and blending of the enabled states into the hierarchy.
    void SampleAndApply();
    void RebuildBindings();
    void ValidateBoundCurves();
    bool BuildActiveStateMasks();
    void BlendMasked();
    void BlendGeneral();
    void BlendAdditive();
    void MarkTransformsChanged();

    PPtr<AnimationClip> m_Animation;
    dynamic_array<PPtr<AnimationClip>> m_Animations{kMemAnimation};
    int32_t m_WrapMode = 0;
    bool m_PlayAutomatically = true;
    bool m_AnimatePhysics = false;
    int32_t m_CullingType = kCullAlwaysAnimate;

private:
    friend class LegacyAnimationManager;
    struct QueuedAnimation
    {
        int playMode;
        float fadeLength;
        AnimationState* state;
    };
    enum DirtyBits : uint32_t
    {
        kRebuildBindings = 1,
        kResortStates = 2
    };

    void ProcessQueue(bool& started);
    void SortStates();
    void FreeBoundCurves();
    void RefreshRenderers();
    void StopListeningToRenderers();
    void RecomputeVisibility();
    void ApplyVisible(bool visible);
    static void OnRendererEvent(void* userData, Object* sender, int eventKind);
    void BlendValue(const LegacyBoundCurve& curve, size_t index, const AnimationState* const* states,
                    const float* weights, size_t count, Object*& lastNotified);

    States m_States;
    std::vector<QueuedAnimation> m_Queue;
    uint32_t m_DirtyMask = 0;
    dynamic_array<LegacyBoundCurve> m_BoundCurves{kMemAnimation};
    AnimationState* m_ActiveStates[kMaxActiveStates] = {};
    int m_ActiveStateCount = 0;
    dynamic_array<Transform*> m_AnimatedTransforms{kMemAnimation};
    uint32_t m_AnimatedChannels = 0;
    std::vector<Renderer*> m_Renderers;
    bool m_Visible = false;
    std::vector<int> m_SyncedLayers;
    ListNode<Animation> m_ManagerNode;
};

// The enabled components in two lists, advanced from the player loop: the
// update list once per frame, the fixed-update list (m_AnimatePhysics) in
// every fixed step. One per process between Animation's class
// post-initialisation and cleanup.
class LegacyAnimationManager
{
public:
    typedef List<ListNode<Animation>> AnimationList;

    // The player loop's pass: the list of the current step (fixed or not),
    // each component once at the time manager's time; components unlinked
    // before their turn are skipped, those linked meanwhile wait.
    static void Update();

    AnimationList& GetUpdateList() { return m_Update; }
    AnimationList& GetFixedUpdateList() { return m_FixedUpdate; }

private:
    AnimationList m_Update;
    AnimationList m_FixedUpdate;
};
// Null outside Animation's class life.
LegacyAnimationManager* GetLegacyAnimationManager();

// Puts class 111 in its placeholder's place.
void RegisterLegacyAnimationClass();
