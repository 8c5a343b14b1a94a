#include "Classes/PlayerDemoSession.h"

#include <malloc.h>

#include <fstream>
#include <iostream>

#include "Classes/ActionScript.h"
#include "Classes/UI/OrvexView.h"
#include "NativeIOS/MainViewController.h"
#include "NativeIOS/OrvexAppControllerCamera.h"
#include "NativeIOS/Tools/Recorder/ZQCapture.h"
#include "Platform/Media/PhotoAlbum.h"
#include "Platform/Services/AlertView.h"
#include "Platform/Services/Compositor.h"
#include "Platform/Services/OperationQueue.h"
#include "Platform/Services/Screen.h"
#include "Platform/Services/UiDriver.h"
#include "Platform/UserDefaults.h"
#include "Platform/Folders.h"
#include "Scripting/App/Content/ContentScripts.h"
#include "Runtime/Preload/PreloadManager.h"
#include "tools/Demo/DemoApp.h"  // the app folder's file names only

namespace player_demo
{
namespace
{
// ---- the scripted session (--actions) ----

// Text as a JSON string (UTF-8 kept, quotes, backslashes and control bytes escaped).
std::string JsonString(const std::string& text)
{
    std::string out = "\"";
    for (const char c : text)
    {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\')
            out += std::string("\\") + c;
        else if (byte < 0x20)
        {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            out += escaped;
        }
        else
            out += c;
    }
    return out + "\"";
}

bool IsWithin(const std::shared_ptr<orvex::ui::View>& view, const orvex::ui::View* ancestor)
{
    for (std::shared_ptr<orvex::ui::View> at = view; at != nullptr; at = at->GetSuperview())
        if (at.get() == ancestor)
            return true;
    return false;
}

bool Shown(const std::shared_ptr<orvex::ui::View>& view)
{
    return view != nullptr && !view->IsHidden() && view->GetAlpha() >= 0.01;
}

class ScriptedSession
{
public:
    ScriptedSession(const std::string& appFolder, uint64_t frameLimit, std::vector<ActionStep> steps)
        : m_App(appFolder), m_Limit(frameLimit != 0 ? frameLimit : kCameraViewFrameLimit), m_Steps(std::move(steps)),
          m_Session(kCameraViewScreenshotName)
    {
    }

    int Run()
    {
        if (!m_Session.CameraHasFrames() || !m_Session.ServeTheAppsContentHost(m_App))
            return 1;
        m_Session.CapturePresentedFrames();
        int status = 0;
        for (size_t index = 0; index < m_Steps.size() && status == 0; ++index)
        {
            const ActionStep& step = m_Steps[index];
            std::cout << "step " << index + 1 << " (line " << step.line << "): " << step.word;
            if (step.amount != 0)
                std::cout << " " << step.amount;
            if (!step.name.empty())
                std::cout << " " << step.name;
            std::cout << "\n";
            FlushDemoOutput();
            std::string failure;
            // What the engine logged while the step ran (or, for the
            // first, since the start) fails it, as does what it waited for.
            if (!Perform(step, failure) || !(failure = NewEngineTrouble(m_TroubleSeen)).empty())
            {
                std::cout << "session failed at step " << index + 1 << " (" << step.word << "): " << failure << "\n";
                status = 1;
            }
            else if (step.verb != ActionVerb::kQuit && step.verb != ActionVerb::kHeap && !SaveScreen(index + 1, step.word))
                status = 1;
        }
        orvex::net::RemoveHostConnectTarget(orvex::demo::kDemoContentHost);
        if (!WriteOutputs())
            status = 1;
        if (status == 0)
            std::cout << "session finished after " << m_Frames << " frames: every step worked\n";
        FlushDemoOutput();
        return status;
    }

private:
    std::shared_ptr<MainViewController> Home() const
    {
        std::shared_ptr<orvex::ui::Window> window = GetAppMainWindow();
        auto navigation = window != nullptr
                              ? std::dynamic_pointer_cast<orvex::ui::NavigationController>(window->GetRootViewController())
                              : nullptr;
        return navigation != nullptr ? std::dynamic_pointer_cast<MainViewController>(navigation->GetTopViewController())
                                     : nullptr;
    }
    OrvexAppController* CameraController() const
    {
        return m_Home != nullptr ? m_Home->orvexController().get() : nullptr;
    }
    std::shared_ptr<orvex::ui::View> Tagged(int tag) const
    {
        std::shared_ptr<orvex::ui::Window> window = GetAppMainWindow();
        return window != nullptr ? window->ViewWithTag(tag) : nullptr;
    }

    // One frame; a recorded frame is written before the next. False at the
    // frame limit or when the shell quits.
    bool Turn(std::string& failure)
    {
        if (m_Frames >= m_Limit)
        {
            failure = "stopped at the limit of " + std::to_string(m_Limit) + " frames";
            return false;
        }
        ++m_Frames;
        // The loop's clock moves on only once the recorded frame a tick took
        // is written: its snapshot shows the engine frame of its own moment.
        if (!m_Session.Frame([this] { WaitForRecordedFrame(); }))
        {
            failure = "the application quit";
            return false;
        }
        if (!(failure = NewEngineTrouble(m_TroubleSeen)).empty())
        {
            m_Troubled = true;
            return false;
        }
        orvex::net::RunMainLoopOnce(0);
        // A fixed-step run lets no frame pass while a transfer is under way
        // (the content server is on this machine), so the bundle arrives at
        // the same frame in every run. Bounded on the real clock: a transfer
        // that hangs is left to its own timeout.
        if (m_Session.loop.IsFixedStep())
        {
            orvex::net::RunMainLoopUntil([] { return !orvex::net::HasMainLoopWork(); }, kFixedStepTransferWaitSeconds);
            // Nor while a load from a bundle is under way: the background
            // loader and the budgeted integration would finish it at a frame
            // that depends on how busy the machine is.
            if (PreloadManager* preload = GetPreloadManagerPtr(); preload != nullptr && preload->HasPendingOperations())
                preload->WaitForAllOperations();
        }
        SettleBackgroundWork();
        WaitForRecordedFrame();
        Observe();
        return true;
    }
    // A fixed-step run lets the app's background work that a step started
    // (the movie's merge, the album's save) end before it looks or turns
    // on: else a step's frames, and the frames of every step after it,
    // would depend on how fast those threads ran. Bounded on the real clock.
    void SettleBackgroundWork()
    {
        if (!m_Session.loop.IsFixedStep())
            return;
        OrvexAppCamera::WaitForMergeEnd(kFixedStepTransferWaitSeconds);
        orvex::foundation::GlobalDefaultQueue().WaitUntilIdle(kFixedStepTransferWaitSeconds);
    }
    // Turns the main queue (where a frame's snapshot is taken) until the
    // recorder's frame in progress is written.
    void WaitForRecordedFrame()
    {
        // Only a recording takes frames; the warm-up, which makes the
        // recorder on its own thread, is over before one starts (both hold
        // the recording-state lock), so the recorder is read only then.
        if (!OrvexAppCamera::IsRecording())
            return;
        OrvexAppController* camera = CameraController();
        ZQCapture* capture = nullptr;
        // Between looks the turn sleeps, woken at once by a queued block (the
        // frame's snapshot): the writer keeps the processor.
        while (camera != nullptr && (capture = camera->capture.load()) != nullptr && capture->isWriting())
            orvex::net::RunMainLoopOnce(0.001);
    }
    // Frames until done() holds; failure names what did not come.
    // A frame the engine logged trouble in ends the wait with what it logged.
    bool TurnUntil(const std::function<bool()>& done, const std::string& what, std::string& failure)
    {
        SettleBackgroundWork();
        while (!done())
            if (!Turn(failure))
            {
                if (!m_Troubled)
                    failure += ": " + what;
                return false;
            }
        return true;
    }
    bool TurnFor(double seconds, std::string& failure)
    {
        const double end = m_Session.loop.Now() + seconds;
        return TurnUntil([&] { return m_Session.loop.Now() >= end - 1e-9; }, "the time did not pass", failure);
    }
    // Prints the found and lost changes as they come, and keeps each model
    // that animated on the card.
    void Observe()
    {
        m_Animating = NoteCameraViewFrame(m_Reported, m_Models, m_Frames);
    }
    // A tap where the user's finger would land: on the view's centre, which
    // must reach the view (not one over it).
    bool TapView(const std::shared_ptr<orvex::ui::View>& view, const char* what, std::string& failure)
    {
        std::shared_ptr<orvex::ui::Window> window = GetAppMainWindow();
        orvex::ui::UiDriver finger(window);
        orvex::ui::Point point;
        if (window == nullptr || !Shown(view) || !finger.CentreOf(view, point))
        {
            failure = std::string("the ") + what + " does not show";
            return false;
        }
        if (!IsWithin(finger.HitTest(point), view.get()))
        {
            failure = std::string("the ") + what + " is covered";
            return false;
        }
        return finger.Tap(point);
    }
    bool TargetFound(const std::string& name) const
    {
        const std::vector<AppContent::ContentEvent>& events = AppContent::RecordedContentEvents();
        for (auto it = events.rbegin(); it != events.rend(); ++it)
            if (name.empty() || it->trackable == name)
                return it->found;
        return false;
    }
    std::shared_ptr<orvex::ui::View> DialogButton(size_t index) const
    {
        std::shared_ptr<orvex::ui::View> dialog = Tagged(103);
        if (dialog == nullptr || dialog->GetSubviews().empty() || dialog->GetSubviews()[0]->GetSubviews().size() <= index)
            return nullptr;
        return dialog->GetSubviews()[0]->GetSubviews()[index];
    }
    // The first-start guide, when it shows: paged through to its last page,
    // whose button closes it.
    bool CloseGuide(std::string& failure)
    {
        std::shared_ptr<orvex::ui::View> guide = Tagged(204);
        if (!Shown(guide))
            return true;
        auto* pages = guide->GetSubviews().empty() ? nullptr
                                                   : dynamic_cast<orvex::ui::ScrollView*>(guide->GetSubviews()[0].get());
        if (pages == nullptr || pages->GetSubviews().empty())
        {
            failure = "the guide has no pages";
            return false;
        }
        const std::shared_ptr<orvex::ui::View> last = pages->GetSubviews().back();
        const double width = pages->GetBounds().width;
        for (size_t page = 0; page < pages->GetSubviews().size() && width > 0 &&
                              pages->GetContentOffset().x + width <= last->GetFrame().x + 0.5;
             ++page)
            orvex::ui::UiDriver(GetAppMainWindow()).Drag(*pages, orvex::ui::Point{-width, 0});
        if (last->GetSubviews().empty() || !TapView(last->GetSubviews()[0], "guide's close button", failure))
        {
            if (failure.empty())
                failure = "the guide's last page has no button";
            return false;
        }
        return TurnUntil([&] { return !Shown(Tagged(204)); }, "the guide stayed", failure);
    }

    bool Perform(const ActionStep& step, std::string& failure)
    {
        using OrvexAppCamera::IsRecording;
        switch (step.verb)
        {
            case ActionVerb::kHome:
                return TurnUntil([&] { return (m_Home = Home()) != nullptr; }, "no home screen", failure);
            case ActionVerb::kCamera:
            {
                if (m_Home == nullptr || Home() != m_Home)
                {
                    failure = "the home screen does not show";
                    return false;
                }
                if (!TapView(m_Home->goAR(), "camera tile", failure) || !CloseGuide(failure))
                    return false;
                if (!TurnUntil([&] { return Shown(Tagged(102)); }, "no toolbar", failure))
                    return false;
                // The phone's recorder warms up once, off the main thread.
                OrvexAppCamera::WaitForWarmUp();
                std::string missing;
                return TurnUntil([&] { return (missing = MissingFromTheScreen(false)).empty(); }, missing, failure);
            }
            case ActionVerb::kFound:
                return TurnUntil([&] { return TargetFound(step.name); },
                                 step.name.empty() ? std::string("no target found") : step.name + " not found", failure);
            case ActionVerb::kDownloaded:
                return TurnUntil([] { return !AppContent::RecordedContentDownloads().empty(); }, "no bundle downloaded",
                                 failure);
            case ActionVerb::kAnimating:
            {
                // The model plays on the card, over the camera image, where the card is.
                std::string missing = "no model animating";
                return TurnUntil(
                    [&] { return m_Animating && (missing = MissingFromTheScreen(true)).empty(); }, missing, failure);
            }
            case ActionVerb::kFrames:
            {
                for (double n = 0; n < step.amount; ++n)
                    if (!Turn(failure))
                        return false;
                return true;
            }
            case ActionVerb::kWait:
                return TurnFor(step.amount, failure);
            case ActionVerb::kRecord:
            {
                if (IsRecording())
                {
                    failure = "a recording runs already";
                    return false;
                }
                std::shared_ptr<orvex::ui::View> toolbar = Tagged(102);
                if (!TapView(toolbar != nullptr ? toolbar->ViewWithTag(1013) : nullptr, "record button", failure))
                    return false;
                if (!IsRecording())
                {
                    failure = "the recording did not start";
                    return false;
                }
                return TurnFor(step.amount, failure);
            }
            case ActionVerb::kStop:
            {
                if (!IsRecording())
                {
                    failure = "no recording runs";
                    return false;
                }
                std::shared_ptr<orvex::ui::View> toolbar = Tagged(102);
                if (!TapView(toolbar != nullptr ? toolbar->ViewWithTag(1013) : nullptr, "record button", failure))
                    return false;
                return TurnUntil([&] { return Shown(Tagged(103)) && OrvexAppCamera::WaitForMergeEnd(0); },
                                 "no movie dialog", failure);
            }
            case ActionVerb::kSave:
            {
                const size_t album = orvex::media::PhotoAlbumContents().size();
                const size_t alerts = orvex::ui::AlertView::EverShown().size();
                if (!TapView(DialogButton(2), "dialog's save button", failure) ||
                    !TurnUntil([&] { return orvex::media::PhotoAlbumContents().size() > album; },
                               "the album did not get the movie", failure) ||
                    !TurnUntil([&] { return orvex::ui::AlertView::EverShown().size() > alerts; },
                               "no confirmation", failure))
                    return false;
                std::cout << "alert: " << orvex::ui::AlertView::EverShown().back()->GetMessage() << "\n";
                if (!orvex::ui::UiDriver(GetAppMainWindow()).TapAlertButton("OK"))
                {
                    failure = "the confirmation has no \"OK\"";
                    return false;
                }
                return true;
            }
            case ActionVerb::kClose:
                return TapView(DialogButton(1), "dialog's close button", failure) &&
                       TurnUntil([&] { return Tagged(103) == nullptr; }, "the dialog stayed", failure);
            case ActionVerb::kBack:
            {
                std::shared_ptr<orvex::ui::View> toolbar = Tagged(102);
                if (!TapView(toolbar != nullptr && !toolbar->GetSubviews().empty() ? toolbar->GetSubviews()[0] : nullptr,
                             "back button", failure))
                    return false;
                return TurnUntil([&] { return Home() == m_Home && m_Home != nullptr; }, "the home screen did not return",
                                 failure);
            }
            case ActionVerb::kHeap:
            {
                // The system heap's blocks in use (the engine's allocators
                // and every library draw on it) and the managed heap's size.
                const struct mallinfo2 heap = mallinfo2();
                std::cout << "heap: " << heap.uordblks + heap.hblkhd << " bytes in use, managed heap "
                          << mrt::GetHeapSize() << " bytes, at session frame " << m_Frames << "\n";
                return true;
            }
            case ActionVerb::kQuit:
                return FinishRecordingAtQuit(failure);
        }
        failure = "unknown step";
        return false;
    }

    // A quit while a recording runs finishes it as its stop would (the
    // picture-only movie completed, merged with its sound into the movie),
    // and says so; a recording that cannot be finished fails the quit.
    bool FinishRecordingAtQuit(std::string& failure)
    {
        OrvexAppController* camera = CameraController();
        if (!OrvexAppCamera::IsRecording() || camera == nullptr)
            return true;
        OrvexAppCamera::videoClick(*camera);
        if (OrvexAppCamera::IsRecording() || !OrvexAppCamera::WaitForMergeEnd(kFixedStepTransferWaitSeconds))
        {
            failure = "the recording that ran at the quit did not finish";
            return false;
        }
        const std::filesystem::path movie = std::filesystem::path(GetDocumentsPath()) / "video.mov";
        std::error_code missing;
        std::cout << "quit during a recording: the recording was stopped and "
                  << (std::filesystem::is_regular_file(movie, missing) ? "finished into " + movie.string()
                                                                       : std::string("made no movie"))
                  << "\n";
        return true;
    }

    // screens/NN-step.png in the app folder: the main window as it shows;
    // while a recording runs, also NN-step-view.png: the engine view alone,
    // as the recorder takes it (no toolbar over it).
    bool SaveScreen(size_t number, const std::string& word)
    {
        std::shared_ptr<orvex::ui::Window> window = GetAppMainWindow();
        if (window == nullptr)
            return true;
        // The step's pictures in first: the screens load theirs through the
        // background queue, then set them on the main queue.
        orvex::foundation::GlobalDefaultQueue().WaitUntilIdle(kFixedStepTransferWaitSeconds);
        orvex::net::RunMainLoopOnce(0);
        char name[96];
        std::snprintf(name, sizeof name, "%02zu-%s", number, word.c_str());
        if (!SaveCanvas(std::string(name) + ".png", *window))
            return false;
        OrvexView* view = GetAppOrvexView();
        return !OrvexAppCamera::IsRecording() || view == nullptr || SaveCanvas(std::string(name) + "-view.png", *view);
    }
    bool SaveCanvas(const std::string& name, const orvex::ui::View& root)
    {
        const std::filesystem::path folder = std::filesystem::path(m_App) / "screens";
        std::error_code made;
        std::filesystem::create_directories(folder, made);
        const orvex::ui::Canvas shown = orvex::ui::Composite(root, orvex::ui::Screen::Main()->GetScale());
        std::vector<uint8_t> png;
        std::ofstream file(folder / name, std::ios::binary | std::ios::trunc);
        if (made || !orvex::ui::EncodeCanvasPng(shown, png) ||
            !file.write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size())))
        {
            std::cout << "session failed: could not write " << (folder / name).string() << "\n";
            return false;
        }
        m_Screens.push_back((folder / name).string());
        return true;
    }

    // events.json in the app folder, and the outputs named.
    bool WriteOutputs()
    {
        std::ostringstream json;
        json << "{\n  \"events\": [";
        const std::vector<AppContent::ContentEvent>& events = AppContent::RecordedContentEvents();
        for (size_t i = 0; i < events.size(); ++i)
        {
            char time[32];
            std::snprintf(time, sizeof time, "%.3f", double(events[i].time));
            json << (i ? ",\n    " : "\n    ") << "{\"target\": " << JsonString(events[i].trackable)
                 << ", \"change\": \"" << (events[i].found ? "found" : "lost") << "\", \"frame\": " << events[i].frame
                 << ", \"time\": " << time << "}";
        }
        json << (events.empty() ? "],\n" : "\n  ],\n") << "  \"downloads\": [";
        const std::vector<AppContent::ContentDownload>& downloads = AppContent::RecordedContentDownloads();
        for (size_t i = 0; i < downloads.size(); ++i)
            json << (i ? ", " : "") << "{\"address\": " << JsonString(downloads[i].address)
                 << ", \"version\": " << downloads[i].version << "}";
        json << "],\n  \"models\": " << m_Models.size() << ",\n  \"alerts\": [";
        const std::vector<std::shared_ptr<orvex::ui::AlertView>>& alerts = orvex::ui::AlertView::EverShown();
        for (size_t i = 0; i < alerts.size(); ++i)
            json << (i ? ", " : "") << "{\"title\": " << JsonString(alerts[i]->GetTitle())
                 << ", \"message\": " << JsonString(alerts[i]->GetMessage()) << "}";
        json << "],\n  \"opened\": [";
        const std::vector<std::string>& opened = orvex::ui::application::OpenedURLs();
        for (size_t i = 0; i < opened.size(); ++i)
            json << (i ? ", " : "") << JsonString(opened[i]);
        json << "]\n}\n";
        const std::filesystem::path path = std::filesystem::path(m_App) / "events.json";
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        if (!(file << json.str()) || !file.flush())
        {
            std::cout << "session failed: could not write " << path.string() << "\n";
            return false;
        }
        std::cout << "events: " << path.string() << "\n";
        for (const std::string& screen : m_Screens)
            std::cout << "screen: " << screen << "\n";
        const std::filesystem::path movie = std::filesystem::path(GetDocumentsPath()) / "video.mov";
        std::error_code missing;
        if (std::filesystem::is_regular_file(movie, missing))
            std::cout << "movie: " << movie.string() << "\n";
        for (const std::string& name : orvex::media::PhotoAlbumContents())
            std::cout << "album: " << (std::filesystem::path(orvex::media::PhotoAlbumPath()) / name).string() << "\n";
        orvex::platform::UserDefaultValue list;
        if (orvex::platform::UserDefaultsGet("allVideoInfo", list))
        {
            std::cout << "allVideoInfo: [";
            for (size_t i = 0; i < list.items.size(); ++i)
                std::cout << (i ? ", " : "") << JsonString(list.items[i]);
            std::cout << "]\n";
        }
        return true;
    }

    const std::string m_App;
    const uint64_t m_Limit;
    const std::vector<ActionStep> m_Steps;
    DemoSession m_Session;
    std::shared_ptr<MainViewController> m_Home;
    uint64_t m_Frames = 0;
    size_t m_Reported = 0;
    // The engine's logged trouble already reported, and whether a frame's
    // trouble ended the step.
    size_t m_TroubleSeen = 0;
    bool m_Troubled = false;
    bool m_Animating = false;
    std::vector<InstanceID> m_Models;
    std::vector<std::string> m_Screens;
};
}

int RunScriptedSession(const std::string& appFolder, uint64_t frameLimit, const std::vector<ActionStep>& steps)
{
    return ScriptedSession(appFolder, frameLimit, steps).Run();
}
}
