#pragma once
#include "core/MessageArgs.h"
#include "core/MessageTypes.h"
#include "ui/shell/ApplicationPages.h"
#include "ui/shell/PageFactory.h"

#include <QDialog>
#include <QObject>
#include <QStringList>
#include <QVariantList>
#include <QWidget>

class QLabel;
class QPlainTextEdit;
class ControllerModel;

// Minimal pages that the shell's tests and the gallery put in the place of the real ones
// (through the page factory's makers). Each shows what it stands for and records every
// call the shell makes on it, in its own list and in one shared journal (so tests can see
// the order across pages).
namespace standins {

QStringList &journal();

class StandinMessagePage : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QObject *log READ log)
public:
    StandinMessagePage(MessageTypes type, QWidget *host, const QVariantList &constructorArgs);

    MessageTypes type() const { return m_type; }
    QVariantList constructorArgs() const { return m_constructorArgs; }
    // Every update received, as "method(argument)".
    QStringList received() const { return m_received; }
    QObject *log() const;
    QString logText() const;

public slots:
    void addText(const QString &text);
    void check_update();
    void force_update(const QString &version);
    void set_action(int action);
    void set_action(const QString &action);
    void set_message(const QString &text);
    void set_axis_status(const AxisStatus &status);
    void show_card(ProbingWizardCards card);
    void show_card(ManualToolChangeCards card);
    void show_card(EasyAtcToolChangeCards card);
    void update_msg(const QString &text);
    void update_target(const QList<double> &target);
    void update_position(const QList<double> &position);
    void set_checked(int step);
    void set_checked(const QString &stateId);

signals:
    void dismiss();

private:
    void record(const QString &call);

    MessageTypes m_type;
    QVariantList m_constructorArgs;
    QStringList m_received;
    QLabel *m_updates = nullptr;
    QPlainTextEdit *m_log = nullptr;
};

class StandinStreamPanel : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    QStringList calls;
public slots:
    void stream_openFile(int startLine, const QString &fileName);
};

class StandinApplicationPage : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QObject *stream_panel READ stream_panel)
    Q_PROPERTY(QObject *network_widget READ network_widget)
public:
    StandinApplicationPage(ApplicationPages page, QWidget *parent, ControllerModel *controller);

    ApplicationPages page() const { return m_page; }
    QStringList calls() const { return m_calls; }
    QObject *stream_panel() const { return m_streamPanel; }
    QObject *network_widget() const { return nullptr; }

public slots:
    void file_uploaded();
    void read_diag_log();
    void goto_tab(int tab);
    void leaveSetings();
    void shutdown();

signals:
    void file_opened(const QString &path);

private:
    void record(const QString &call);

    ApplicationPages m_page;
    QStringList m_calls;
    StandinStreamPanel *m_streamPanel = nullptr;
};

// The homing run the page host starts after cleared motor errors; it records `start`
// and ends only when told to (tests drive it through `succeed` and `fail`).
class StandinHomingRun : public QObject {
    Q_OBJECT
public:
    explicit StandinHomingRun(QObject *parent);
    QString startedWith;
public slots:
    void start(const QString &target);
    void succeed() { emit homing_success(); }
    void fail(const QString &text) { emit homing_fail(text); }
signals:
    void homing_success();
    void homing_fail(const QString &text);
};

// The remote-access dialog's place: a plain non-blocking window.
class StandinRemoteDialog : public QDialog {
    Q_OBJECT
public:
    explicit StandinRemoteDialog(QWidget *parent);
};

// The maker's logo and the version badge of the landscape status bar.
QWidget *makeBrandingView(QWidget *parent, int height);
QWidget *makeVersionWidget(QWidget *parent, ControllerModel *controller);

// Makers with the page factory's signatures (PageFactory::set...Maker).
QWidget *applicationPage(ApplicationPages page, QWidget *parent, ControllerModel *controller);
QWidget *messagePage(MessageTypes type, QWidget *host, ControllerModel *controller, const QVariantList &args);
PageFactory::HomingRun homingRun(ControllerModel *controller);

} // namespace standins
