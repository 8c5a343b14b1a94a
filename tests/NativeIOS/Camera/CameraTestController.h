#pragma once
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "Classes/Orvex/DisplayManager.h"
#include "Classes/OrvexAppController.h"
#include "Classes/ShellEnvironment.h"
#include "Classes/UI/OrvexView.h"
#include "NativeIOS/OrvexAppControllerCamera.h"
#include "Platform/Folders.h"
#include "Platform/Media/MoviePlayer.h"
#include "Platform/Media/PhotoAlbum.h"
#include "Platform/Services/AlertView.h"
#include "Platform/Services/Device.h"
#include "Platform/Services/Screen.h"
#include "Platform/UserDefaults.h"
#include "tests/support/FixedStepRunLoop.h"

// An application controller with what the shell gives the camera view: the
// engine view in the main window of the main display, and the engine's own
// view controller; no engine runs behind them.
namespace orvex::test
{
class CameraTestController : public OrvexAppController
{
public:
    CameraTestController()
    {
        const ui::Rect bounds{0, 0, ui::Screen::Main()->GetBoundsWidth(), ui::Screen::Main()->GetBoundsHeight()};
        _window = std::make_shared<ui::Window>(bounds);
        _orvexView = std::make_shared<OrvexView>(bounds, 2);
        _window->AddSubview(_orvexView);
        _rootController = std::make_shared<ui::ViewController>();
        m_Display = std::make_unique<DisplayConnection>(ui::Screen::Main());
        m_Display->CreateWithWindowAndView(_window, _orvexView);
        _mainDisplay = m_Display.get();
    }
    ~CameraTestController() override { _mainDisplay = nullptr; }

private:
    std::unique_ptr<DisplayConnection> m_Display;
};

// A camera-view test: its folders (Documents, Caches, Library, the album)
// made empty under the process's temporary folder, the user defaults, alerts and audio
// settings fresh, the device settings of the idiom and screen (the
// microphone a tone), and a controller made the application delegate; all
// put back after, the warm-up and the merge ended first.
class CameraViewTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        OrvexAppCamera::WaitForWarmUp();
        OrvexAppCamera::WaitForMergeEnd(30);
        ui::application::SetDelegate(nullptr);
        controller.reset();
        // The addresses the test opened, its windows.
        ui::application::ResetForTests();
        ui::SetDeviceSettings(ui::DeviceSettings());
        ui::Screen::ResetForTests();
        SetDocumentsPath(nullptr);
        SetCachesPath(nullptr);
        SetLibraryPath(nullptr);
        media::SetPhotoAlbumPath("");
        _pausedByApp = false;
    }

    void Prepare(int idiom, double width, double height, const std::string& model = "iPhone6,1")
    {
        OrvexAppCamera::WaitForWarmUp();
        OrvexAppCamera::WaitForMergeEnd(30);
        ui::DeviceSettings device;
        device.idiom = idiom;
        device.model = model;
        device.screenWidth = width;
        device.screenHeight = height;
        device.microphone = "tone";
        ui::SetDeviceSettings(device);
        ui::Screen::ResetForTests();
        // Each test starts with empty folders.
        std::error_code error;
        std::filesystem::remove_all(root, error);
        for (const std::string& folder : {root, documents, caches, library})
            ::mkdir(folder.c_str(), 0700);
        SetDocumentsPath(documents.c_str());
        SetCachesPath(caches.c_str());
        SetLibraryPath(library.c_str());
        media::SetPhotoAlbumPath(root + "/album");
        platform::ReloadUserDefaultsForTests();
        platform::UserDefaultsRemoveAll();
        ui::AlertView::ResetForTests();
        media::AudioSession::Shared().ResetForTests();
        ui::application::SetDelegate(nullptr);
        controller = std::make_shared<CameraTestController>();
        ui::application::SetDelegate(controller);
    }

    const std::string root = ::testing::TempDir() + "/camera";
    const std::string documents = root + "/Documents";
    const std::string caches = root + "/Caches";
    const std::string library = root + "/Library";
    FixedStepRunLoop loop;
    std::shared_ptr<CameraTestController> controller;
};
}
