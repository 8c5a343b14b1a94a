#pragma once
#include "Runtime/Math/Vector2.h"

// Axis-aligned rectangle: position of the minimum corner and size.
struct Rectf
{
    float x, y, width, height;

    constexpr Rectf() : x(0.0f), y(0.0f), width(0.0f), height(0.0f) {}
    constexpr Rectf(float x_, float y_, float w_, float h_) : x(x_), y(y_), width(w_), height(h_) {}

    float GetXMin() const { return x; }
    float GetYMin() const { return y; }
    float GetXMax() const { return x + width; }
    float GetYMax() const { return y + height; }
    Vector2f GetPosition() const { return Vector2f(x, y); }
    Vector2f GetSize() const { return Vector2f(width, height); }
    Vector2f GetCenter() const { return Vector2f(x + width / 2.0f, y + height / 2.0f); }
    bool IsEmpty() const { return width <= 0.0f || height <= 0.0f; }

    void Set(float x_, float y_, float w_, float h_) { x = x_; y = y_; width = w_; height = h_; }
    void SetCenterPos(float cx, float cy) { x = cx - width / 2.0f; y = cy - height / 2.0f; }
    void Scale(float dx, float dy) { x *= dx; width *= dx; y *= dy; height *= dy; }
    void Move(float dx, float dy) { x += dx; y += dy; }
    // Cut to other: the low edges raised to its, the high edges lowered to
    // its, width and height at least 0.
    void Clip(const Rectf& o)
    {
        const float right = GetXMax() < o.GetXMax() ? GetXMax() : o.GetXMax();
        const float top = GetYMax() < o.GetYMax() ? GetYMax() : o.GetYMax();
        x = x > o.x ? x : o.x;
        y = y > o.y ? y : o.y;
        width = right - x > 0.0f ? right - x : 0.0f;
        height = top - y > 0.0f ? top - y : 0.0f;
    }

    // Minimum edges inclusive, maximum edges exclusive.
    bool Contains(float px, float py) const { return px >= x && px < x + width && py >= y && py < y + height; }
    bool Overlaps(const Rectf& o) const
    {
        return o.GetXMax() > GetXMin() && o.GetXMin() < GetXMax() && o.GetYMax() > GetYMin() && o.GetYMin() < GetYMax();
    }

    friend bool operator==(const Rectf& a, const Rectf& b)
    {
        return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
    }
    friend bool operator!=(const Rectf& a, const Rectf& b) { return !(a == b); }
};

// An integer rectangle: the minimum corner and the size, in pixels.
struct RectInt
{
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    friend bool operator==(const RectInt& a, const RectInt& b)
    {
        return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
    }
};
