#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "Platform/Services/UIKit.h"

// The screens' picture carousel: items side by side around a centre item,
// each item's layer placed by a 3D transform of its offset from the centre
// (in items, negative to the left), as the carousel's type lays them out or,
// for the custom type, as the delegate says. The data source gives the item
// views (and, without wrap-around, placeholder views past both ends); the
// delegate may change any option's value and hears the centre item change
// and items be selected. Neither role is retained. Moves of the centre are
// immediate. Main thread only.
class Carousel;

enum CarouselType
{
    kCarouselTypeLinear = 0,
    kCarouselTypeRotary = 1,
    kCarouselTypeCoverFlow = 7,
    kCarouselTypeCoverFlow2 = 8,
    kCarouselTypeCustom = 11,
};

enum CarouselOption
{
    kCarouselOptionWrap = 0,
    kCarouselOptionShowBackfaces = 1,
    kCarouselOptionOffsetMultiplier = 2,
    kCarouselOptionVisibleItems = 3,
    kCarouselOptionCount = 4,
    kCarouselOptionArc = 5,
    kCarouselOptionAngle = 6,
    kCarouselOptionRadius = 7,
    kCarouselOptionTilt = 8,
    kCarouselOptionSpacing = 9,
    kCarouselOptionFadeMin = 10,
    kCarouselOptionFadeMax = 11,
    kCarouselOptionFadeRange = 12,
    kCarouselOptionFadeMinAlpha = 13,
};

class CarouselDataSource
{
public:
    virtual ~CarouselDataSource() = default;
    virtual int64_t numberOfItemsInCarousel(Carousel& carousel) = 0;
    // reusing is a view the carousel no longer shows, or null.
    virtual std::shared_ptr<orvex::ui::View> viewForItemAtIndex(Carousel& carousel, int64_t index,
                                                                const std::shared_ptr<orvex::ui::View>& reusing) = 0;
    virtual int64_t numberOfPlaceholdersInCarousel(Carousel&) { return 0; }
    virtual std::shared_ptr<orvex::ui::View> placeholderViewAtIndex(Carousel&, int64_t,
                                                                    const std::shared_ptr<orvex::ui::View>&)
    {
        return nullptr;
    }
};

class CarouselDelegate
{
public:
    virtual ~CarouselDelegate() = default;
    virtual orvex::ui::Transform3D itemTransformForOffset(Carousel&, double offset, const orvex::ui::Transform3D& base)
    {
        return base;
    }
    virtual double valueForOption(Carousel&, int option, double value) { return value; }
    virtual void carouselCurrentItemIndexDidChange(Carousel&) {}
    virtual void didSelectItemAtIndex(Carousel&, int64_t index) {}
};

class Carousel : public orvex::ui::View
{
public:
    // The depth of the base transform's perspective (points).
    static constexpr double kPerspectiveDistance = 500;

    explicit Carousel(const orvex::ui::Rect& frame) : View(frame) {}

    CarouselDataSource* dataSource() const { return m_DataSource; }
    void setDataSource(CarouselDataSource* source);
    CarouselDelegate* delegate() const { return m_Delegate; }
    void setDelegate(CarouselDelegate* delegate);
    int type() const { return m_Type; }
    void setType(int type);

    // Asks the data source again and lays the items out.
    void reloadData();
    int64_t numberOfItems() const { return int64_t(m_Items.size()); }
    // The item view shown for an index, null when none.
    std::shared_ptr<orvex::ui::View> itemViewAtIndex(int64_t index) const;
    const std::vector<std::shared_ptr<orvex::ui::View>>& placeholderViews() const { return m_Placeholders; }
    // The width of one item: the first item view's.
    double itemWidth() const { return m_ItemWidth; }
    // The option's value: the type's default, as the delegate changes it.
    double valueForOption(int option) const;

    // The centre item (0 with no items).
    int64_t currentItemIndex() const;
    // The centre, in items (fractions between two items while moving).
    double scrollOffset() const { return m_ScrollOffset; }
    // Moves the centre (wrapped, or clamped to the items without
    // wrap-around); the delegate hears a change of the centre item.
    void setScrollOffset(double offset);
    void scrollToItemAtIndex(int64_t index, bool animated) { setScrollOffset(double(index)); }
    // An item's offset from the centre, wrapped to the nearest side.
    double offsetForItemAtIndex(int64_t index) const;

    // The finger's tap on an item: the delegate hears it selected; a tap on
    // another than the centre item then brings that one to the centre.
    void tapItemAtIndex(int64_t index);

private:
    orvex::ui::Transform3D TransformForOffset(double offset) const;
    double AlphaForOffset(double offset) const;
    void LayOut();

    CarouselDataSource* m_DataSource = nullptr;
    CarouselDelegate* m_Delegate = nullptr;
    int m_Type = kCarouselTypeLinear;
    std::vector<std::shared_ptr<orvex::ui::View>> m_Items;
    std::vector<std::shared_ptr<orvex::ui::View>> m_Placeholders;
    double m_ItemWidth = 0;
    double m_ScrollOffset = 0;
};
