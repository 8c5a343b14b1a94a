/*
 * Keeps one number, the scroll offset in items, and derives the views' places from it: LayOut puts
 * them all on the centre point and moves them apart by a transform computed from each one's
 * offset. reloadData fetches the views anew; a new delegate, type or offset only lays the present
 * ones out again. Options are asked afresh at each use, so the delegate's option and transform
 * callbacks must not set the offset or the type, which would start another layout from inside the
 * first.
 */
#include "NativeIOS/Views/Carousel.h"

#include <algorithm>
#include <cmath>

using namespace orvex::ui;

void Carousel::setDataSource(CarouselDataSource* source)
{
    m_DataSource = source;
    reloadData();
}

void Carousel::setDelegate(CarouselDelegate* delegate)
{
    m_Delegate = delegate;
    LayOut();
}

void Carousel::setType(int type)
{
    m_Type = type;
    LayOut();
}

void Carousel::reloadData()
{
    for (const std::shared_ptr<View>& view : m_Items)
        view->RemoveFromSuperview();
    for (const std::shared_ptr<View>& view : m_Placeholders)
        view->RemoveFromSuperview();
    m_Items.clear();
    m_Placeholders.clear();
    m_ItemWidth = 0;
    if (m_DataSource == nullptr)
        return;
    const int64_t count = std::max<int64_t>(0, m_DataSource->numberOfItemsInCarousel(*this));
    for (int64_t i = 0; i < count; ++i)
    {
        std::shared_ptr<View> view = m_DataSource->viewForItemAtIndex(*this, i, nullptr);
        // An item without a view gets an empty one, so that positions in m_Items stay equal to
        // item indexes.
        if (view == nullptr)
            view = std::make_shared<View>();
        m_Items.push_back(view);
    }
    if (!m_Items.empty())
        m_ItemWidth = m_Items.front()->GetBounds().width;
    // Placeholders stand past the ends only when the items do not wrap.
    if (valueForOption(kCarouselOptionWrap) == 0)
    {
        const int64_t placeholders = std::max<int64_t>(0, m_DataSource->numberOfPlaceholdersInCarousel(*this));
        for (int64_t i = 0; i < placeholders; ++i)
            if (std::shared_ptr<View> view = m_DataSource->placeholderViewAtIndex(*this, i, nullptr))
                m_Placeholders.push_back(view);
    }
    // Placeholders go in first, so the items are drawn over them.
    for (const std::shared_ptr<View>& view : m_Placeholders)
        AddSubview(view);
    for (const std::shared_ptr<View>& view : m_Items)
        AddSubview(view);
    // Fewer items may be left than before: an offset of 4.5 with 3 items becomes 2. The delegate
    // is not told of this change.
    m_ScrollOffset = std::clamp(m_ScrollOffset, 0.0, std::max(0.0, double(count) - 1));
    LayOut();
}

std::shared_ptr<View> Carousel::itemViewAtIndex(int64_t index) const
{
    return index >= 0 && index < int64_t(m_Items.size()) ? m_Items[size_t(index)] : nullptr;
}

double Carousel::valueForOption(int option) const
{
    const bool coverFlow = m_Type == kCarouselTypeCoverFlow || m_Type == kCarouselTypeCoverFlow2;
    double value = 0;
    switch (option)
    {
        case kCarouselOptionWrap:
            value = m_Type == kCarouselTypeRotary ? 1 : 0;
            break;
        case kCarouselOptionShowBackfaces:
        case kCarouselOptionOffsetMultiplier:
            value = 1;
            break;
        case kCarouselOptionVisibleItems:
        case kCarouselOptionCount:
            value = double(m_Items.size());
            break;
        case kCarouselOptionArc:
            value = 2 * M_PI;
            break;
        case kCarouselOptionTilt:
            value = 0.9;
            break;
        case kCarouselOptionSpacing:
            value = coverFlow ? 0.25 : 1;
            break;
        case kCarouselOptionFadeMin:
            value = -INFINITY;
            break;
        case kCarouselOptionFadeMax:
            value = INFINITY;
            break;
        case kCarouselOptionFadeRange:
            value = 1;
            break;
        default:
            break;
    }
    return m_Delegate != nullptr ? m_Delegate->valueForOption(const_cast<Carousel&>(*this), option, value) : value;
}

int64_t Carousel::currentItemIndex() const
{
    const int64_t count = int64_t(m_Items.size());
    if (count == 0)
        return 0;
    // Halves round up, so 2.5 gives item 3. With 5 wrapped items, 4.6 rounds to 5, which the
    // remainder turns into 0.
    const int64_t index = int64_t(std::llround(m_ScrollOffset));
    return ((index % count) + count) % count;
}

void Carousel::setScrollOffset(double offset)
{
    if (!std::isfinite(offset))
        return;
    // With 5 items, -1 becomes 4 when wrapped and 0 when clamped. fmod keeps the sign of its
    // input, hence the added count and the second fmod.
    const double count = double(m_Items.size());
    const int64_t before = currentItemIndex();
    if (count == 0)
        offset = 0;
    else if (valueForOption(kCarouselOptionWrap) != 0)
        offset = std::fmod(std::fmod(offset, count) + count, count);
    else
        offset = std::clamp(offset, 0.0, count - 1);
    m_ScrollOffset = offset;
    LayOut();
    if (currentItemIndex() != before && m_Delegate != nullptr)
        m_Delegate->carouselCurrentItemIndexDidChange(*this);
}

double Carousel::offsetForItemAtIndex(int64_t index) const
{
    double offset = double(index) - m_ScrollOffset;
    const double count = double(m_Items.size());
    if (valueForOption(kCarouselOptionWrap) != 0 && count > 0)
    {
        // With 7 items and item 0 in the centre, item 6 is 6 away, more than 3.5, and becomes -1.
        // One step is enough, as index and scroll offset both lie within one round.
        if (offset > count / 2)
            offset -= count;
        else if (offset < -count / 2)
            offset += count;
    }
    return offset;
}

void Carousel::tapItemAtIndex(int64_t index)
{
    if (index < 0 || index >= int64_t(m_Items.size()))
        return;
    if (m_Delegate != nullptr)
        m_Delegate->didSelectItemAtIndex(*this, index);
    if (index != currentItemIndex())
        scrollToItemAtIndex(index, true);
}

Transform3D Carousel::TransformForOffset(double offset) const
{
    Transform3D base;
    // The perspective term: something 100 points back is drawn at 1 / (1 + 100 / 500), about 0.83
    // of its size.
    base.m[2][3] = -1 / kPerspectiveDistance;
    if (m_Type == kCarouselTypeCustom)
        return m_Delegate != nullptr ? m_Delegate->itemTransformForOffset(const_cast<Carousel&>(*this), offset, base)
                                     : base;
    const double spacing = valueForOption(kCarouselOptionSpacing);
    if (m_Type == kCarouselTypeCoverFlow || m_Type == kCarouselTypeCoverFlow2)
    {
        // The centre item faces the viewer; its neighbours turn away and
        // stand back, the second style turning them over half an item.
        const double sharpness = m_Type == kCarouselTypeCoverFlow2 ? 2 : 1;
        const double turn = std::clamp(offset * sharpness, -1.0, 1.0);
        const double tilt = valueForOption(kCarouselOptionTilt);
        // For a width of 200, spacing 0.25 and tilt 0.9, offset 1 in the first style gives x =
        // (0.25 + 0.375) * 200 = 125, z = -100 and a rotation of -81 degrees. Beyond that the turn
        // stays at its limit and each further item adds 50 points.
        const double x = (offset * spacing + turn * (1 - spacing) * 0.5) * m_ItemWidth;
        const double z = -std::fabs(turn) * m_ItemWidth * 0.5;
        return base.Translated(x, 0, z).Rotated(-turn * tilt * M_PI / 2, 0, 1, 0);
    }
    // Linear and rotary items both end here; the rotary type differs in its default wrap.
    return base.Translated(offset * spacing * m_ItemWidth, 0, 0);
}

double Carousel::AlphaForOffset(double offset) const
{
    const double fadeMin = valueForOption(kCarouselOptionFadeMin);
    const double fadeMax = valueForOption(kCarouselOptionFadeMax);
    const double range = valueForOption(kCarouselOptionFadeRange);
    const double minAlpha = valueForOption(kCarouselOptionFadeMinAlpha);
    double beyond = 0;
    if (offset > fadeMax)
        beyond = offset - fadeMax;
    else if (offset < fadeMin)
        beyond = fadeMin - offset;
    // Also catches a NaN range and avoids dividing by zero: the fade is then a hard edge.
    if (!(range > 0))
        return beyond > 0 ? minAlpha : 1;
    // With an upper limit of 1, a range of 2 and a lowest alpha of 0.2, offset 2 gives 1 - 1/2 *
    // 0.8 = 0.6.
    return 1 - std::min(beyond, range) / range * (1 - minAlpha);
}

void Carousel::LayOut()
{
    const Point centre{GetBounds().width / 2, GetBounds().height / 2};
    for (size_t i = 0; i < m_Items.size(); ++i)
    {
        View& view = *m_Items[i];
        const double offset = offsetForItemAtIndex(int64_t(i));
        view.SetCenter(centre);
        view.GetLayer().transform = TransformForOffset(offset);
        view.SetAlpha(AlphaForOffset(offset));
    }
    // Placeholders wait past the ends: the first half before item 0, the
    // rest after the last item.
    const size_t before = m_Placeholders.size() / 2;
    for (size_t i = 0; i < m_Placeholders.size(); ++i)
    {
        // With 5 items and 3 placeholders, one stands at -1 and the others at 5 and 6.
        const double index = i < before ? -double(before - i) : double(m_Items.size() + (i - before));
        View& view = *m_Placeholders[i];
        view.SetCenter(centre);
        view.GetLayer().transform = TransformForOffset(index - m_ScrollOffset);
    }
}
