/*
 * Gives the AR camera one platform player and lets the kit be driven through it.
 * VRIXBehaviour::Awake picks the player by platform and installs it; later calls reach it through
 * the slot tables, whose entries forward to the player's static functions or to VRIXOrvex. A
 * player remembers the screen orientation in its own fields so that Update can spot a change. The
 * phone's player passes a change on at once, while the Android one records it and leaves the
 * sending to CheckOrientation, which limits how often it compares.
 */
#include "Scripting/App/Vesprin/AppPlayers.h"

#include "Platform/ManagedRuntime/Mrt.h"
#include "Platform/ManagedRuntime/MrtCorlib.h"
#include "Platform/ManagedRuntime/MrtDefine.h"
#include "Platform/ManagedRuntime/MrtDispatch.h"
#include "Scripting/App/Vesprin/AppImage.h"
#include "Scripting/OrvexEngine/EngineServices.h"
#include "Scripting/OrvexEngine/Graphics.h"
#include "Scripting/Vesprin/Runtime/SurfaceUtilities.h"
#include "Scripting/Vesprin/Runtime/VRIXOrvex.h"
#include "Scripting/Vesprin/Runtime/VRIXRuntimeUtilities.h"
#include "Scripting/Vesprin/VesprinImage.h"
#include "Tracking/Api/Entry/CInterface.h"

namespace Vesprin::App
{
namespace
{
// Compared with Application::get_platform in VRIXBehaviour::Awake; a match selects
// AndroidOrvexPlayer.
constexpr int32_t kAndroidPlatform = 11;

// Reads the orientation afresh on each call, as the plain integer that the players store and the
// native functions take.
int32_t ScreenOrientationNow()
{
    return static_cast<int32_t>(OrvexEngine::Screen::get_orientation());
}
// Fills the slots that have no work to do, so they still hold a function that can be called.
void PlayerNothing(IOrvexPlayer*) {}

// ---- the phone's player: the kit's three start-up functions, linked in

const IOrvexPlayer::Slots kIOSSlots = {
    .LoadNativeLibraries = &PlayerNothing,
    .InitializePlatform = [](IOrvexPlayer*) { ::setPlatFormNative(); },
    .Start =
        [](IOrvexPlayer* self) {
            // The sign alone decides: 0 or above goes on to set up the surface, while a negative
            // code such as -1 skips that and is returned as the InitError.
            const int32_t rc = ::initVRIXiOS(ScreenOrientationNow());
            if (rc >= 0)
                IOSOrvexPlayer::InitializeSurface(static_cast<IOSOrvexPlayer*>(self));
            return static_cast<InitError>(rc);
        },
    .Update =
        [](IOrvexPlayer* player) {
            auto* self = static_cast<IOSOrvexPlayer*>(player);
            // A recreated surface is handled first, and the orientation test is then skipped
            // because InitializeSurface stores and sends the current orientation itself.
            if (SurfaceUtilities::HasSurfaceBeenRecreated())
                IOSOrvexPlayer::InitializeSurface(self);
            else if (ScreenOrientationNow() != self->mScreenOrientation)
                IOSOrvexPlayer::SetOrvexScreenOrientation(self);
        },
    .OnPause = [](IOrvexPlayer*) { VRIXOrvex::OnPause(); },
    .OnResume = [](IOrvexPlayer*) { VRIXOrvex::OnResume(); },
    .OnDestroy = [](IOrvexPlayer*) { VRIXOrvex::Deinit(); },
    .Dispose = &PlayerNothing,
};

// ---- an Android host's player: the kit cannot start here

const IOrvexPlayer::Slots kAndroidSlots = {
    .LoadNativeLibraries = &PlayerNothing,
    .InitializePlatform = &PlayerNothing,
    .Start = [](IOrvexPlayer*) { return InitError::INIT_ERROR; },
    .Update =
        [](IOrvexPlayer* player) {
            auto* self = static_cast<AndroidOrvexPlayer*>(player);
            if (SurfaceUtilities::HasSurfaceBeenRecreated())
                AndroidOrvexPlayer::InitializeSurface(self);
            else
            {
                // The reset comes before the check so that a turn is sent in the same frame: it
                // zeroes the frame count, which puts CheckOrientation back in its every-frame
                // phase.
                if (ScreenOrientationNow() != self->mScreenOrientation)
                    AndroidOrvexPlayer::ResetOrvexScreenOrientation(self);
                AndroidOrvexPlayer::CheckOrientation(self);
            }
            // Counted after the check, so the first check after a reset sees 0 and the counts 0 to
            // 24 make up the 25 frames that compare each time.
            ++self->mFramesSinceLastOrientationReset;
        },
    .OnPause = [](IOrvexPlayer*) { VRIXOrvex::OnPause(); },
    .OnResume = [](IOrvexPlayer*) { VRIXOrvex::OnResume(); },
    .OnDestroy = [](IOrvexPlayer*) { VRIXOrvex::Deinit(); },
    .Dispose = &PlayerNothing,
};

// The interface list and the dispatch tables end in a null entry because ClassDef carries no count
// for them.
const mrt::ClassDef* const kPlayerInterfaces[] = {&IOrvexPlayer::kClassDef, &mrt::kIDisposableClass, nullptr};
const mrt::DispatchTable kIOSTables[] = {{&IOrvexPlayer::kClassDef, &kIOSSlots}, {nullptr, nullptr}};
const mrt::DispatchTable kAndroidTables[] = {{&IOrvexPlayer::kClassDef, &kAndroidSlots}, {nullptr, nullptr}};
const mrt::FieldDef kIOSFields[] = {VRIX_TYPED_FIELD(IOSOrvexPlayer, mScreenOrientation, &mrt::kInt32Class, kPrivate)};
const mrt::FieldDef kAndroidFields[] = {
    VRIX_TYPED_FIELD(AndroidOrvexPlayer, mScreenOrientation, &mrt::kInt32Class, kPrivate),
    VRIX_TYPED_FIELD(AndroidOrvexPlayer, mJavaScreenOrientation, &mrt::kInt32Class, kPrivate),
    VRIX_TYPED_FIELD(AndroidOrvexPlayer, mFramesSinceLastOrientationReset, &mrt::kInt32Class, kPrivate),
    VRIX_TYPED_FIELD(AndroidOrvexPlayer, mFramesSinceLastJavaOrientationCheck, &mrt::kInt32Class, kPrivate)};

// The kit's constructor is used as it is, since VRIXBehaviour adds no fields that would need a
// value.
const mrt::MethodDef kVRIXBehaviourMethods[] = {
    mrt::InstanceMethod<&VRIXAbstractBehaviour::Ctor>(".ctor"),
    mrt::InstanceMethod<&VRIXBehaviour::Awake>("Awake", mrt::kMethodAttrPrivate),
};
}

// No method table is given: the player's behaviour is reached through its dispatch table, and New
// runs no constructor.
const mrt::ClassDef kIOSOrvexPlayerClass =
    AppClass("IOSOrvexPlayer", &mrt::kObjectClass, sizeof(IOSOrvexPlayer), nullptr, 0, kIOSFields,
             MRT_COUNT(kIOSFields), kPlayerInterfaces, kIOSTables);
const mrt::ClassDef kAndroidOrvexPlayerClass =
    AppClass("AndroidOrvexPlayer", &mrt::kObjectClass, sizeof(AndroidOrvexPlayer), nullptr, 0, kAndroidFields,
             MRT_COUNT(kAndroidFields), kPlayerInterfaces, kAndroidTables);
const mrt::ClassDef kVRIXBehaviourClass = AppClass("VRIXBehaviour", &VRIXAbstractBehaviour::kClassDef,
                                                   sizeof(VRIXBehaviour), kVRIXBehaviourMethods,
                                                   MRT_COUNT(kVRIXBehaviourMethods));

IOSOrvexPlayer* IOSOrvexPlayer::New()
{
    return static_cast<IOSOrvexPlayer*>(mrt::ObjectNew(&kIOSOrvexPlayerClass));
}

// Reached from Start after a successful initialisation and from Update after the surface was
// recreated. The surface is announced first, then given its orientation.
void IOSOrvexPlayer::InitializeSurface(IOSOrvexPlayer* self)
{
    SurfaceUtilities::OnSurfaceCreated();
    SetOrvexScreenOrientation(self);
}

void IOSOrvexPlayer::SetOrvexScreenOrientation(IOSOrvexPlayer* self)
{
    // Read once and stored, so both calls below get the same value and the next Update compares
    // against what was really sent.
    self->mScreenOrientation = ScreenOrientationNow();
    SurfaceUtilities::SetSurfaceOrientation(static_cast<OrvexEngine::ScreenOrientation>(self->mScreenOrientation));
    ::setSurfaceOrientationiOS(self->mScreenOrientation);
}

AndroidOrvexPlayer* AndroidOrvexPlayer::New()
{
    return static_cast<AndroidOrvexPlayer*>(mrt::ObjectNew(&kAndroidOrvexPlayerClass));
}

void AndroidOrvexPlayer::InitializeSurface(AndroidOrvexPlayer* self)
{
    SurfaceUtilities::OnSurfaceCreated();
    // The reset must precede the check: with the count at 0 the check cannot be put off by the
    // interval, so a changed orientation goes to the new surface at once.
    ResetOrvexScreenOrientation(self);
    CheckOrientation(self);
}

// Only records the orientation and restarts the every-frame phase; SetSurfaceOrientation is left
// to CheckOrientation.
void AndroidOrvexPlayer::ResetOrvexScreenOrientation(AndroidOrvexPlayer* self)
{
    self->mScreenOrientation = ScreenOrientationNow();
    self->mFramesSinceLastOrientationReset = 0;
}

// Each frame for the first 25 after a reset, then once every 62 frames.
void AndroidOrvexPlayer::CheckOrientation(AndroidOrvexPlayer* self)
{
    // With no further reset, counts 0 to 24 pass straight through. Counts 25 to 85 raise the check
    // counter from 0 to 61 and return; at count 86 the counter exceeds 60, so the comparison runs
    // and the counter restarts. The next comparison comes at count 148.
    if (self->mFramesSinceLastOrientationReset >= NUM_FRAMES_TO_QUERY_ORIENTATION &&
        self->mFramesSinceLastJavaOrientationCheck <= JAVA_ORIENTATION_CHECK_FRM_INTERVAL)
    {
        ++self->mFramesSinceLastJavaOrientationCheck;
        return;
    }
    // Equal values send nothing; the interval still restarts below.
    if (self->mScreenOrientation != self->mJavaScreenOrientation)
    {
        self->mJavaScreenOrientation = self->mScreenOrientation;
        SurfaceUtilities::SetSurfaceOrientation(static_cast<OrvexEngine::ScreenOrientation>(self->mJavaScreenOrientation));
    }
    self->mFramesSinceLastJavaOrientationCheck = 0;
}

void VRIXBehaviour::Awake(VRIXBehaviour* self)
{
    // The null player is the fallback when no case below applies. The platform tests come before
    // the play-mode test, so play mode is asked about only on other platforms.
    IOrvexPlayer* player = NullOrvexPlayer::New();
    const int32_t platform = OrvexEngine::Application::get_platform();
    if (platform == kAndroidPlatform)
        player = AndroidOrvexPlayer::New();
    else if (platform == kIPhonePlayerPlatform)
        player = IOSOrvexPlayer::New();
    else if (VRIXRuntimeUtilities::IsPlayMode())
        player = PlayModeOrvexPlayer::New();
    // The player is installed before the starter is added, so it is already in place should the
    // starter's Awake run during the add.
    SetOrvexPlayerImplementation(self, player);
    OrvexEngine::GameObject::AddComponentOfClass(OrvexEngine::Component::get_gameObject(self),
                                                 &kComponentFactoryStarterBehaviourClass);
}
}
