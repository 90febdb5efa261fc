#pragma once
#include <QList>
#include <QString>
#include <QWidget>
#include <functional>

class ControllerModel;
class QJsonObject;
class QJsonValue;
class ResizablePushButton;

// The machine-profile picker: one button per machine model, each naming a JSON profile
// beside the program. A press applies the profile at once: every motor value of every
// axis goes to the board as a numbered setting and into the settings store. The whole
// profile is checked first: one refused value and none of it is applied.
class Settings_Defaults : public QWidget {
    Q_OBJECT
public:
    struct Profile {
        QString group;
        QString label;
        QString file; // relative to the resources
    };
    // Every profile button in the order the picker shows them (the rotary one last).
    static const QList<Profile> &profiles();

    Settings_Defaults(QWidget *parent, ControllerModel *controller, bool showRotary = true);

    QList<ResizablePushButton *> buttons() const { return m_buttons; }

    // Register value of a driver current in amperes: A / 5 * 255, halves to even, 0..255.
    static int current_register(double amperes);

public slots:
    // Applies the profile at `path` (relative to the resources); true when it was
    // applied whole. Every outcome ends with a box titled "Defaults".
    bool load_defaults(const QString &path);

signals:
    // A profile was applied without failure (raised once its box is closed).
    void defaults_loaded();
    // At least one numbered setting went to the board.
    void setting_sent();

private:
    // One step of a checked profile; true when it sent a setting to the board.
    using Step = std::function<bool()>;

    // Check the profile and plan its steps (an empty text), or say why it is refused.
    QString apply(const QJsonObject &profile);
    QString apply_axis(const QJsonObject &entry);
    void send(int number, int axis, qint32 value);
    void send(int number, int axis, double value);
    void store_element(const QString &key, int axis, const QVariant &value);
    void store_now(const QString &key, int axis, const QVariant &value);

    ControllerModel *m_controller;
    QList<Step> m_plan;
    // The axes' velocities once the planned steps have run.
    QList<double> m_plannedVelocity;
    QList<ResizablePushButton *> m_buttons;
};
