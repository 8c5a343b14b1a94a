#include <atomic>
#include <chrono>
#include <memory>

#include "Classes/UI/OrvexView.h"
#include "NativeIOS/FGalleryVideoView.h"
#include "NativeIOS/OrvexAppControllerCamera.h"
#include "Platform/Media/MediaAsset.h"
#include "Platform/Media/MediaPlayback.h"
#include "Platform/Media/PhotoAlbum.h"
#include "Platform/Services/AlertView.h"
#include "Platform/Services/FoundationLog.h"
#include "Platform/Services/OperationQueue.h"
#include "Platform/Services/Screen.h"

using namespace orvex::ui;

namespace OrvexAppCamera
{
namespace
{
constexpr int kDialogTag = 103;
constexpr uint32_t kContentModeScaleToFill = 0;
// How long a movie save waits off the main thread for the merge that makes the movie.
constexpr double kSaveWaitSeconds = 60;

// The open dialog's save: none (or one that failed: it can be tried
// again), one under way, or one that reached the album. A dialog opening
// starts afresh; a save that ends after another dialog opened changes only
// its own dialog's. Main thread.
enum class SaveState
{
    kNone,
    kSaving,
    kSaved,
};
SaveState g_Save = SaveState::kNone;
uint64_t g_DialogNumber = 0;
// Taps of the open dialog's save while its save was under way: each is
// answered when it ends.
int g_TapsWhileSaving = 0;

const char* SaveMessage(bool photo, bool saved)
{
    if (photo)
        return saved ? "照片保存成功！" : "照片保存失败！";
    return saved ? "视频保存成功！" : "视频保存失败！";
}

// On the main thread: the save of that dialog ended; confirmed only when
// the album has it.
void SaveEnded(uint64_t dialog, bool photo, bool saved)
{
    int answers = 1;
    if (dialog == g_DialogNumber)
    {
        g_Save = saved ? SaveState::kSaved : SaveState::kNone;
        answers += g_TapsWhileSaving;
        g_TapsWhileSaving = 0;
    }
    for (int i = 0; i < answers; ++i)
        ShowAlert(SaveMessage(photo, saved));
}

// The default-priority background queue the album writes run on.
orvex::foundation::BackgroundQueue& SaveQueue()
{
    return orvex::foundation::GlobalDefaultQueue();
}

struct VideoTaps : FGalleryVideoViewDelegate
{
    // Taps on the movie do nothing.
    void didTapVideoView(FGalleryVideoView&) override {}
};

VideoTaps& TheVideoTaps()
{
    static VideoTaps taps;
    return taps;
}

std::string MoviePath()
{
    return getPathByFileName("video", "mov");
}

void Shadow(View& view, double opacity, double offset, double radius)
{
    Layer& layer = view.GetLayer();
    layer.shadowOpacity = opacity;
    layer.shadowOffset = Size{offset, offset};
    layer.shadowRadius = radius;
}

// Gives the view a player of the movie once the merge has made it.
void LoadMovie(const std::shared_ptr<FGalleryVideoView>& view)
{
    std::weak_ptr<FGalleryVideoView> weak = view;
    WhenMergeEnds([weak] {
        std::shared_ptr<FGalleryVideoView> shown = weak.lock();
        if (shown == nullptr)
            return;
        orvex::media::URLAssetRef asset = orvex::media::URLAsset::Create("file://" + MoviePath());
        asset->LoadValues();
        orvex::media::MediaErrorRef error;
        if (asset->StatusOfValueForKey("tracks", &error) != orvex::media::KeyValueStatus::kLoaded ||
            !asset->IsPlayable())
        {
            orvex::foundation::LogLine("Asset loading failed : " +
                                       (error != nullptr ? error->localizedDescription : std::string("not playable")));
            return;
        }
        orvex::media::PlayerItemRef item = orvex::media::PlayerItem::Create(asset);
        const void* itemKey = item.get();
        orvex::foundation::NotificationCenter::Default().AddObserver(
            shown.get(), orvex::media::kPlayerItemDidPlayToEndTimeNotification,
            [weak, itemKey](const orvex::foundation::Notification& notification) {
                if (notification.object != itemKey)
                    return;
                if (std::shared_ptr<FGalleryVideoView> view = weak.lock())
                    view->playerItemDidReachEnd();
            });
        shown->setPlayer(orvex::media::Player::Create(item));
    });
}
}

void photoDialog(OrvexAppController& self)
{
    g_Save = SaveState::kNone;
    g_TapsWhileSaving = 0;
    ++g_DialogNumber;
    OrvexView* engineView = GetAppOrvexView();
    std::shared_ptr<Window> window = GetAppMainWindow();
    if (engineView == nullptr || window == nullptr)
        return;
    const double W = engineView->GetFrame().width;
    const float Hs = float(Screen::Main()->GetBoundsHeight());
    const float h = Hs - 160;
    const float mh = h - 60;
    const float mw = mh * float(W / double(Hs));
    const float s = (mw - 176) / 3;

    auto backdrop = std::make_shared<View>(Rect{0, 0, W, Hs});
    backdrop->SetBackgroundColor(Color{0, 0, 0, 0.6});
    auto panel = std::make_shared<View>(Rect{(W - (mw + 40)) * 0.5, (Hs - h) * 0.5, mw + 40.0, h});
    panel->SetBackgroundColor(Color::FromBytes(226, 225, 230));
    panel->GetLayer().cornerRadius = 5;
    panel->GetLayer().masksToBounds = true;

    const Rect media{20, 10, mw, mh};
    if (IsPhotoMode())
    {
        auto photo = std::make_shared<ImageView>(media);
        photo->SetImage(std::const_pointer_cast<Image>(LastSnapshot()));
        photo->SetContentMode(kContentModeScaleToFill);
        Shadow(*photo, 0.4, 3, 3);
        panel->AddSubview(photo);
    }
    else
    {
        std::shared_ptr<FGalleryVideoView> movie = FGalleryVideoView::Make(media);
        movie->SetAutoresizingMask(kAutoresizingFlexibleWidth | kAutoresizingFlexibleHeight);
        movie->LayoutIfNeeded();
        movie->setVideoDelegate(&TheVideoTaps());
        LoadMovie(movie);
        panel->AddSubview(movie);
    }

    OrvexAppController* controller = &self;
    struct ButtonRow
    {
        double x;
        const char* picture;
        void (*action)(OrvexAppController&);
    };
    const ButtonRow buttons[] = {
        {20, "cancel", dialogCancel},
        {s + 64.0, "save", dialogSave},
        {(s + 44.0) * 2 + 20, "sina", dialogShare},
        {(s + 44.0) * 3 + 20, "weixin", dialogShare},
    };
    for (const ButtonRow& row : buttons)
    {
        auto button = std::make_shared<Button>(Button::kButtonTypeCustom);
        button->SetFrame(Rect{row.x, h - 47.0, 44, 44});
        button->SetBackgroundImage(row.picture, Button::kControlStateNormal);
        auto action = row.action;
        button->SetTouchUpInsideAction([controller, action] { action(*controller); });
        Shadow(*button, 0.4, 2, 2);
        panel->AddSubview(button);
    }
    backdrop->AddSubview(panel);
    backdrop->SetTag(kDialogTag);
    window->AddSubview(backdrop);
}

void dialogCancel(OrvexAppController&)
{
    if (std::shared_ptr<Window> window = GetAppMainWindow())
        if (std::shared_ptr<View> dialog = window->ViewWithTag(kDialogTag))
            dialog->RemoveFromSuperview();
}

void dialogSave(OrvexAppController&)
{
    const bool photo = IsPhotoMode();
    if (g_Save == SaveState::kSaved)
        return ShowAlert(SaveMessage(photo, true));
    // The save under way answers this tap too when it ends.
    if (g_Save == SaveState::kSaving)
    {
        ++g_TapsWhileSaving;
        return;
    }
    g_Save = SaveState::kSaving;
    const uint64_t dialog = g_DialogNumber;
    if (photo)
    {
        std::shared_ptr<const Image> snapshot = LastSnapshot();
        SaveQueue().AddOperation([snapshot, dialog] {
            const bool saved = snapshot != nullptr && orvex::media::SaveImageToPhotoAlbum(*snapshot);
            RunLoop::DispatchAsyncMain([dialog, saved] { SaveEnded(dialog, true, saved); });
        });
        return;
    }
    // The movie may still be merging: the save waits for it off the main
    // thread. A recording that made no movie has nothing to save.
    SaveQueue().AddOperation([dialog] {
        WaitForMergeEnd(kSaveWaitSeconds);
        const std::string path = MoviePath();
        if (!orvex::media::IsVideoCompatibleWithSavedPhotosAlbum(path))
            return RunLoop::DispatchAsyncMain([dialog] { SaveEnded(dialog, false, false); });
        orvex::media::SaveVideoToPhotoAlbum(
            path, [dialog](const std::string& saved, const std::optional<std::string>& error) {
                videoDidFinishSaving(saved, error ? &*error : nullptr);
                SaveEnded(dialog, false, !error);
            });
    });
}

void videoDidFinishSaving(const std::string&, const std::string* error)
{
    if (error != nullptr)
        orvex::foundation::LogLine("---" + *error);
}

void dialogShare(OrvexAppController&)
{
    ShowAlert("分享功能暂未开放！");
}
}
