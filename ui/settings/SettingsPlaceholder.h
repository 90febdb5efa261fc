#pragma once
#include <QWidget>

// Stands in for a settings tab whose page is not part of this build yet; the container
// builds the real page in its place once there is one.
class SettingsPlaceholder : public QWidget {
    Q_OBJECT
public:
    SettingsPlaceholder(const QString &title, QWidget *parent);
};
