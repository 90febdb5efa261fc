#pragma once
#include <QWidget>

// Shown when the link to a connected board fails; only offers Dismiss.
class MessageDisconnect : public QWidget {
    Q_OBJECT
public:
    explicit MessageDisconnect(QWidget *parent);

    int pixel_size = 160;

signals:
    void dismiss();
};
