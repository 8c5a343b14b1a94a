#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "NativeIOS/ImgScrollView.h"
#include "NativeIOS/Video.h"
#include "NativeIOS/Views/Carousel.h"
#include "NativeIOS/Views/MoviePlayer.h"
#include "Platform/Services/ScrollView.h"
#include "Platform/Services/TextInput.h"
#include "Platform/Services/UIKit.h"

// One toy's details page: its product movie in a band at the top, a
// carousel of seven product pictures, its long introduction picture, and a
// bottom bar with a comment field, a praise toggle and a share button. A tap
// on the carousel's centre picture opens a full-screen picture viewer that
// pages through all seven from the one opened; a tap on a page closes it
// onto the picture then shown. The page hides the navigation bar and draws
// its own back button. The comment is kept nowhere; praise changes no count.
class DetailsViewController : public orvex::ui::ViewController,
                              public ImgScrollViewDelegate,
                              private orvex::ui::ScrollViewDelegate,
                              private orvex::ui::TextFieldDelegate,
                              private CarouselDataSource,
                              private CarouselDelegate,
                              private MoviePlayerDelegate
{
public:
    // Views found by tag.
    enum Tag
    {
        kTagBackButton = 1,
        kTagBottomBar = 2,
        kTagCommentField = 3,
        kTagPraiseButton = 4,
    };
    static constexpr double kKeyboardHeight = 252;
    static constexpr double kBarHeight = 44;

    DetailsViewController();

    // The movie band's height: 180, or 380 on a tablet.
    static double BandHeight();

    void LoadView() override;
    void ViewDidLoad() override;
    void ViewWillAppear(bool animated) override;
    void ViewWillDisappear(bool animated) override;
    bool ShouldAutorotate() override { return true; }
    bool ShouldAutorotateToInterfaceOrientation(int) override { return true; }
    void WillAnimateRotationToInterfaceOrientation(int orientation, double duration) override;

    void tapImageViewTappedWithObject(ImgScrollView& view) override;
    void setOriginFrame(ImgScrollView& view);
    void praise();
    void configureViewForOrientation(int orientation);
    void backVC();

    const VideoRef& video() const { return m_Video; }
    void setVideo(VideoRef video) { m_Video = std::move(video); }
    const std::shared_ptr<MoviePlayer>& moviePlayer() const { return m_MoviePlayer; }
    void setMoviePlayer(std::shared_ptr<MoviePlayer> player) { m_MoviePlayer = std::move(player); }
    const orvex::ui::Rect& defaultFrame() const { return m_DefaultFrame; }
    void setDefaultFrame(const orvex::ui::Rect& frame) { m_DefaultFrame = frame; }

    bool isPrase() const { return m_IsPrase; }
    const std::vector<std::string>& imgs() const { return m_Imgs; }
    const std::shared_ptr<Carousel>& carousel() const { return m_Carousel; }
    uint64_t currentIndex() const { return m_CurrentIndex; }
    uint64_t scrollToIndex() const { return m_ScrollToIndex; }
    const std::shared_ptr<orvex::ui::View>& markView() const { return m_MarkView; }
    const std::shared_ptr<orvex::ui::View>& imgBrowser() const { return m_ImgBrowser; }
    const std::shared_ptr<orvex::ui::ScrollView>& myScrollView() const { return m_MyScrollView; }
    const std::shared_ptr<orvex::ui::ScrollView>& pageScrollView() const { return m_PageScrollView; }
    const std::shared_ptr<orvex::ui::View>& introductionCard() const { return m_IntroductionCard; }
    const std::shared_ptr<orvex::ui::Button>& shareButton() const { return m_ShareButton; }

    // The roles, public for the finger and the tests.
    int64_t numberOfItemsInCarousel(Carousel& carousel) override;
    std::shared_ptr<orvex::ui::View> viewForItemAtIndex(Carousel& carousel, int64_t index,
                                                        const std::shared_ptr<orvex::ui::View>& reusing) override;
    int64_t numberOfPlaceholdersInCarousel(Carousel&) override { return 2; }
    std::shared_ptr<orvex::ui::View> placeholderViewAtIndex(Carousel& carousel, int64_t index,
                                                            const std::shared_ptr<orvex::ui::View>& reusing) override;
    orvex::ui::Transform3D itemTransformForOffset(Carousel& carousel, double offset,
                                                  const orvex::ui::Transform3D& base) override;
    double valueForOption(Carousel& carousel, int option, double value) override;
    void carouselCurrentItemIndexDidChange(Carousel& carousel) override;
    void didSelectItemAtIndex(Carousel& carousel, int64_t index) override;
    void ScrollViewDidEndDecelerating(orvex::ui::ScrollView& scrollView) override;
    bool TextFieldShouldReturn(orvex::ui::TextField& field) override;
    void TextFieldDidBeginEditing(orvex::ui::TextField& field) override;
    void TextFieldDidEndEditing(orvex::ui::TextField& field) override;
    void moviePlayerWillExitFullscreen(MoviePlayer& player) override;
    void moviePlayerDidTimeOutLoading(MoviePlayer& player) override;

private:
    std::shared_ptr<orvex::ui::ImageView> PictureView(int64_t index) const;
    std::shared_ptr<ImgScrollView> ViewerPage(const orvex::ui::Rect& frame);
    void Appear();

    bool m_IsPrase = false;
    std::vector<std::string> m_Imgs;
    std::shared_ptr<Carousel> m_Carousel;
    uint64_t m_CurrentIndex = 0;
    uint64_t m_ScrollToIndex = 0;
    std::shared_ptr<orvex::ui::View> m_MarkView;
    std::shared_ptr<orvex::ui::View> m_ImgBrowser;
    std::shared_ptr<orvex::ui::ScrollView> m_MyScrollView;
    std::shared_ptr<orvex::ui::ScrollView> m_PageScrollView;
    std::shared_ptr<orvex::ui::View> m_IntroductionCard;
    std::shared_ptr<orvex::ui::Button> m_ShareButton;
    VideoRef m_Video;
    std::shared_ptr<MoviePlayer> m_MoviePlayer;
    orvex::ui::Rect m_DefaultFrame;
    double m_Band = 180;
};
