#pragma once
#include <memory>
#include <string>
#include <vector>

#include "NativeIOS/CycleScrollView.h"
#include "NativeIOS/MUIView.h"
#include "NativeIOS/Video.h"
#include "Platform/Services/ScrollView.h"
#include "Platform/Services/UIKit.h"

class OrvexAppController;

// The application's native home page, the root of the navigation stack the
// shell shows over the engine at start: an auto-scrolling banner of three
// promotion pictures (each opens a toy's details) above three tiles: the
// camera view (the engine's own view controller pushed, its overlay built on
// the first entry), the recommendation list and the ranking list; a help
// button at the right of the bar. Main thread.
class MainViewController : public orvex::ui::ViewController, private orvex::ui::ScrollViewDelegate
{
public:
    // init: the catalogue in rank order, and a controller object of the
    // page's own (plain: no view, thread or engine state) that receives the
    // camera view's operations.
    MainViewController();

    void LoadView() override;
    void ViewDidLoad() override;
    void DidReceiveMemoryWarning() override;
    void loadADViews();
    void rightButton();
    void recommend();
    void rank();
    void gotoAR();
    void showAddView();

    // The tiles (goAR, recommend and rank: the last two named apart from
    // the operations of the same names).
    const std::shared_ptr<MUIView>& goAR() const { return m_GoAR; }
    const std::shared_ptr<MUIView>& recommendTile() const { return m_Recommend; }
    const std::shared_ptr<MUIView>& rankTile() const { return m_Rank; }
    const Videos& vs() const { return m_Videos; }
    const std::shared_ptr<OrvexAppController>& orvexController() const { return m_OrvexController; }
    const std::shared_ptr<CycleScrollView>& mainScorllView() const { return m_MainScorllView; }
    void setMainScorllView(std::shared_ptr<CycleScrollView> view) { m_MainScorllView = std::move(view); }
    const std::vector<std::string>& imageURLs() const { return m_ImageURLs; }
    void setImageURLs(std::vector<std::string> urls) { m_ImageURLs = std::move(urls); }
    const std::shared_ptr<orvex::ui::ScrollView>& pageScrollView() const { return m_PageScrollView; }

    // Set by the first entry into the camera view, never cleared.
    static bool CameraViewOpened();
    // Forgets that entry (tests: each makes a controller of its own).
    static void ResetForTests();

private:
    std::shared_ptr<MUIView> Tile(const orvex::ui::Rect& frame, const orvex::ui::Color& colour, const char* icon,
                                  void (MainViewController::*action)());
    std::shared_ptr<orvex::ui::NavigationController> Navigation() const;

    std::shared_ptr<MUIView> m_GoAR;
    std::shared_ptr<MUIView> m_Recommend;
    std::shared_ptr<MUIView> m_Rank;
    Videos m_Videos;
    std::shared_ptr<OrvexAppController> m_OrvexController;
    std::shared_ptr<CycleScrollView> m_MainScorllView;
    std::vector<std::string> m_ImageURLs;
    std::shared_ptr<orvex::ui::ScrollView> m_PageScrollView;
};
