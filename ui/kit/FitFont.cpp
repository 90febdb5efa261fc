/*
 * Finds the largest point size at which a text fits and supplies the text measurements for such
 * tests. fit_widget_font() tries sizes on copies of the widget's font through bisect_font_size()
 * and sets only the final one on the widget. The test passed in must be monotonic: once a size
 * fails, larger ones must fail too.
 */
#include "ui/kit/FitFont.h"

#include <QWidget>
#include <QtMath>

int bisect_font_size(int upper, const std::function<bool(int)> &fits)
{
    int low = 1;
    int high = upper;
    // If nothing fits, or `upper` is below 1, the result is 1. With `upper` 10 and sizes up to 6
    // fitting, it tries 5, 8, 6 and 7 and returns 6.
    int best = 1;
    while (low <= high) {
        const int mid = (low + high) / 2;
        if (fits(mid)) {
            best = mid;
            low = mid + 1;
        } else {
            high = mid - 1;
        }
    }
    return best;
}

QFont font_at_points(const QFont &font, int points)
{
    QFont f(font);
    f.setPointSize(points);
    return f;
}

QFont fit_widget_font(QWidget *widget, int upper, const std::function<bool(const QFont &)> &fits)
{
    const QFont base = widget->font();
    const int best = bisect_font_size(upper, [&](int pt) { return fits(font_at_points(base, pt)); });
    const QFont fitted = font_at_points(base, best);
    // An unchanged size is not set again, which spares the widget a needless font change and
    // layout.
    if (base.pointSize() != best)
        widget->setFont(fitted);
    return fitted;
}

QSize text_size_multiline(const QFont &font, const QString &text)
{
    return QFontMetrics(font).size(0, text);
}

QSize text_size_single_line(const QFont &font, const QString &text)
{
    QString line(text);
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return QFontMetrics(font).size(Qt::TextSingleLine, line);
}

int text_advance(const QFont &font, const QString &text)
{
    return QFontMetrics(font).horizontalAdvance(text);
}

// Rounds up to whole points: at 96 dpi, 20 pixels give 15 points and 21 pixels give 16.
int text_line_height(const QWidget *widget, int pixels)
{
    // In points, as the labels fit theirs.
    const int points = qCeil(pixels * 72.0 / widget->logicalDpiY());
    return text_size_single_line(font_at_points(widget->font(), points), QStringLiteral("Ag")).height();
}
