#pragma once

// Checks on a rendered picture before the screenshot tests write it: a
// widget that was not laid out or not painted gives a picture of the wrong
// size or of one colour only.

#include <QImage>
#include <QPixmap>
#include <QSize>
#include <gtest/gtest.h>

namespace sorvane::test {

namespace picture_detail {

inline ::testing::AssertionResult more_than_one_colour(const QPixmap& shot) {
    const QImage image = shot.toImage();
    if (image.isNull()) return ::testing::AssertionFailure() << "the picture is empty";
    const QRgb first = image.pixel(0, 0);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixel(x, y) != first) return ::testing::AssertionSuccess();
        }
    }
    return ::testing::AssertionFailure() << "the picture is one colour, #" << std::hex << first;
}

}  // namespace picture_detail

// The picture is `size` exactly and shows more than one colour.
inline ::testing::AssertionResult picture_of_size(const QPixmap& shot, const QSize& size) {
    if (shot.size() != size) {
        return ::testing::AssertionFailure() << "the picture is " << shot.width() << "x" << shot.height()
                                             << ", not " << size.width() << "x" << size.height();
    }
    return picture_detail::more_than_one_colour(shot);
}

// The picture is at least `size` (a box that sizes itself to its text) and
// shows more than one colour.
inline ::testing::AssertionResult picture_at_least(const QPixmap& shot, const QSize& size) {
    if (shot.width() < size.width() || shot.height() < size.height()) {
        return ::testing::AssertionFailure() << "the picture is " << shot.width() << "x" << shot.height()
                                             << ", smaller than " << size.width() << "x" << size.height();
    }
    return picture_detail::more_than_one_colour(shot);
}

}  // namespace sorvane::test
