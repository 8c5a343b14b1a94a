#pragma once
#include <gtest/gtest.h>

#include "Platform/Services/UIKit.h"

// A view rectangle checked side by side (a failure names the side).
namespace orvex::test
{
inline void ExpectRect(const ui::Rect& actual, const ui::Rect& expected)
{
    EXPECT_DOUBLE_EQ(actual.x, expected.x);
    EXPECT_DOUBLE_EQ(actual.y, expected.y);
    EXPECT_DOUBLE_EQ(actual.width, expected.width);
    EXPECT_DOUBLE_EQ(actual.height, expected.height);
}
}
