/*
 * Asks xinput for its device list, picks the lines that name a known touch controller, and sets a
 * rotation matrix on each id found there. A failed step is only logged, so the caller gets no
 * result.
 */
#include "core/TouchScreen.h"

#include "core/AppLog.h"

#include <QRegularExpression>

void rotate_touchscreen(const ProcessRunner &run)
{
    const ProcessResult list = run(QStringLiteral("xinput"), {QStringLiteral("--list")});
    // If xinput did not start, the text is empty, no line matches, and the error at the end is
    // logged.
    const QString text = list.started ? QString::fromUtf8(list.output) : QString();

    bool found = false;
    static const QRegularExpression idPiece(QStringLiteral("^id=(\\d+)$"));
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        if (!line.contains(QLatin1String(kPanelTouchVendor)) &&
            !line.contains(QLatin1String("G2Touch Multi-Touch by G2TSP")))
            continue;
        // Set by the name alone, before an id has been read from the line.
        found = true;
        const QStringList pieces = line.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
        for (const QString &piece : pieces) {
            if (!piece.startsWith(QLatin1String("id=")))
                continue;
            // Only a plain number ever reaches xinput as the device id.
            const auto match = idPiece.match(piece);
            if (!match.hasMatch())
                continue;
            const QString id = match.captured(1);
            // The nine values are a 3x3 matrix, row by row, over coordinates scaled to 0..1: new x
            // = 1 - y, new y = x. A touch at (0.2, 0.3) becomes (0.7, 0.2).
            const ProcessResult r = run(QStringLiteral("xinput"),
                                        {QStringLiteral("set-prop"), id,
                                         QStringLiteral("Coordinate Transformation Matrix"),
                                         QStringLiteral("0"), QStringLiteral("-1"), QStringLiteral("1"),
                                         QStringLiteral("1"), QStringLiteral("0"), QStringLiteral("0"),
                                         QStringLiteral("0"), QStringLiteral("0"), QStringLiteral("1")});
            if (!r.started || r.exitCode != 0)
                LOG_INFO() << QStringLiteral("Rotate touchscreen %1 failed: %2").arg(id, QString::fromUtf8(r.output));
            else
                LOG_INFO() << QStringLiteral("Rotate touchscreen %1 success.").arg(id);
        }
    }
    if (!found)
        LOG_ERROR() << "No touchscreen detected.";
}
