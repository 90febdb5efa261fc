#pragma once
#include <QFont>
#include <QFontMetrics>
#include <QSize>
#include <QString>
#include <functional>

class QWidget;

// Largest size in [1, upper] for which `fits` holds, by bisection (never a linear scan:
// fitting runs on every resize). 1 when nothing fits.
int bisect_font_size(int upper, const std::function<bool(int)> &fits);

// `font` at `points` points.
QFont font_at_points(const QFont &font, int points);

// Fits `widget`'s font: the largest size in [1, upper] points at which `fits` holds for
// its font at that size. The font is set only when the size changes; returns it.
QFont fit_widget_font(QWidget *widget, int upper, const std::function<bool(const QFont &)> &fits);

// Bounding size of `text` with line breaks honoured (widest line, all lines).
QSize text_size_multiline(const QFont &font, const QString &text);

// Bounding size of `text` on one line (a line break counts as a blank).
QSize text_size_single_line(const QFont &font, const QString &text);

// Height of one line of text of `pixels` px in `widget`'s font family, as the self-fitting
// labels size theirs: the least a label needs to draw its text at that size.
int text_line_height(const QWidget *widget, int pixels);

// Advance width of `text` on one line.
int text_advance(const QFont &font, const QString &text);
