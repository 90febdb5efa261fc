#pragma once
#include <QSize>
#include <QString>
#include <functional>

class QPixmap;

// The jog pad in each of its panes (arrows, stick and sliders held, handwheel, origin
// choice), at the size the home page's jog tab gives it, saved through `save`.
void shoot_jog_pad(const QString &tag, QSize size, const std::function<void(const QPixmap &, const QString &)> &save);
