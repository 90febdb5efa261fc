#include "ui/kit/FitFont.h"

int bisect_font_size(int upper, const std::function<bool(int)> &fits)
{
    int low = 1;
    int high = upper;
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
