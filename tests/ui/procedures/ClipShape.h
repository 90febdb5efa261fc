#pragma once
// A wizard's clip shown as the largest centred square its room allows (no larger than
// `maxSide`): a clip stretched over its card draws black bars beside the picture.
#include <QWidget>
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>

inline void expectSquareAndCentred(const QWidget *clip, int maxSide = INT_MAX)
{
    ASSERT_TRUE(clip->isVisible());
    EXPECT_LE(std::abs(clip->width() - clip->height()), 2) << clip->width() << "x" << clip->height();
    const QRect room = clip->parentWidget()->rect();
    const QRect shown = clip->geometry();
    EXPECT_LE(std::abs(shown.center().x() - room.center().x()), 2);
    EXPECT_LE(std::abs(shown.center().y() - room.center().y()), 2);
    // It still fills the room's narrow side.
    EXPECT_GE(clip->width(), std::min({room.width(), room.height(), maxSide}) - 2);
}
