#pragma once
#include <QObject>

// The main settings store.
class Settings : public QObject {
    Q_OBJECT
public:
    explicit Settings(QObject *parent = nullptr);
};
