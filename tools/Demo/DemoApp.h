#pragma once
// The README's demo app: the folder with its data, its content bundle and
// the toy's tracking data, which make-demo-app writes for the player's
// --demo (the run is the player's own: Classes/DemoRun.h; the content is
// served by demo-content-server).
#include <cstdint>
#include <string>
#include <vector>

#include "Platform/Services/Device.h"

namespace orvex::demo
{
// The content bundle's name inside the app folder, and that of the file
// holding its CRC (eight hex digits).
inline constexpr const char* kDemoContentFile = "content.orvex3d";
inline constexpr const char* kDemoContentCRCFile = "content.orvex3d.crc";
// The toy's tracking data set: its folder inside the app folder and its
// name (<folder>/<name>.xml and .dat; the key that checks it is
// kDemoKitKeyFolder's key1.der).
inline constexpr const char* kDemoDataSetFolder = "VRIX";
inline constexpr const char* kDemoDataSetName = "Toys";

// The phone the app runs on: its device settings file (the player's, unless
// ORVEX_DEVICE_SETTINGS names another), its back camera's folder of frames
// (kDemoCameraFrameCount at 640 x 480: the toy card out of view, entering,
// held, leaving, out of view, entering again and held) and its microphone's
// WAV, all inside the app folder.
inline constexpr const char* kDemoDeviceSettingsFile = orvex::ui::kAppDeviceSettingsFileName;
inline constexpr const char* kDemoCameraFolder = "Camera/frames";
inline constexpr const char* kDemoMicrophoneFile = "Microphone.wav";
constexpr int kDemoCameraFrameCount = 120;
// The camera's frame size and calibration (pixels): what its device settings say.
constexpr int kDemoCameraWidth = 640, kDemoCameraHeight = 480;
constexpr double kDemoCameraFocal = 560, kDemoCameraCentreX = 320, kDemoCameraCentreY = 240;
// The grey (0 to 255, before rounding) of pixel (x, y) of camera frame n as
// the frame folder holds it; -1 outside the frame.
double DemoCameraGrey(int frame, int x, int y);
// Where camera frame n shows a point given in the toy card's own units (its
// printed width is 1): x to the card's right, up out of its face, z towards
// its top, from its centre; the card's true pose in that frame. False for a
// point at or behind the camera.
bool CardPointInCameraFrame(int frame, double x, double up, double z, double& px, double& py);

// The content's sound: "EngineHum", a clip whose bank (mono float samples at
// kDemoHumRate) is a resource file of the bundle, which the run loops.
constexpr int kDemoHumRate = 48000;
std::vector<float> DemoHumSamples();

// The first scene the app starts on.
enum class DemoScene
{
    // A camera and a light (the player's demo run adds the camera image,
    // the content and the model itself).
    kPlain,
    // The camera view: the AR camera (VRIXBehaviour; its Camera a child with
    // the video background) with the DataSetLoadBehaviour loading and
    // activating kDemoDataSetName, the toy card's ImageTargetBehaviour with
    // the AssetAttachScript that puts the content's model on it (from
    // kDemoContentURL) and the ContentEventRecorder beside it, and a
    // light. Needs the managed runtime with the engine's and the
    // application's images ("OrvexEngine.dll", "App.dll").
    kCameraView,
};

// The kit's keys (keys/key0.der, key1.der, checking the device-profile
// database and the data set) inside the app's own caches folder, which the
// player uses for the app (Classes/HeadlessPlayer.h): <folder>/kDemoKitKeyFolder.
inline constexpr const char* kDemoKitKeyFolder = "Library/Caches/VRIX/keys";
// Where the camera view's content script asks for the bundle, and its
// version: the app's content host, which the player's run answers with the
// content server's loopback address (orvex::net::SetHostConnectTarget).
inline constexpr const char* kDemoContentHost = "toys.orvex-demo";
inline constexpr const char* kDemoContentURL = "http://toys.orvex-demo/content.orvex3d";
constexpr int kDemoContentVersion = 1;

// Writes the app folder: "Data/mainData" (the managers and the first scene,
// see DemoScene), the scene file "Data/level0", its
// shared assets "Data/sharedassets0.assets", the built-in resources
// "Data/orvex default resources", "Info.plist", the content bundle (the
// model with its Animation and looping hover clip, its material, texture and
// shader, the sound), a two-level "OrvexWeb" container, and its CRC, the toy card's tracking
// data set as the data-set tool writes it, the device-profile database
// with the demo phone's record (<folder>/DeviceProfiles.zip in the data
// set's folder), the kit's keys that check both (kDemoKitKeyFolder), and
// the phone's device settings with its camera's frames and microphone's
// sound, and the native screens' pictures and movies (tools/AppResources).
// Needs the object model running with the loader's, the bundles' and
// the animation classes registered (the objects are made, written and
// destroyed again). False on a write failure.
bool MakeDemoApp(const std::string& folder, DemoScene scene = DemoScene::kPlain);
// MakeDemoApp in a process that has not started the engine: starts the
// managed runtime with the engine's, the kit's and the application's images
// and the engine as the player does (without graphics), writes the folder
// and cleans up. The engine cannot start again in the same process
// afterwards.
bool MakeDemoAppWithOwnObjectModel(const std::string& folder, DemoScene scene = DemoScene::kPlain);

}
