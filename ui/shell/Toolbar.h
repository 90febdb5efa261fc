/*
 * Declares a tool bar that builds its buttons and menu entries through private helpers, keeps them
 * in pointer members and hands them out through const accessors. A page change leaves the bar as
 * the signal page_selected with a NavigationRequest, so whatever shows the pages is tied to it by
 * that signal alone. The selected page, the output names and the output state are public fields,
 * which outside code can read and write directly.
 */
#pragma once
#include "core/events/EventTypes.h"
#include "ui/shell/ApplicationPages.h"
#include "ui/shell/NavigationBarParts.h"

#include <QList>
#include <QStringList>
#include <QToolBar>

class QMenu;
class QPushButton;
class SvgButton;
class ControllerModel;

// The portrait navigation bar across the top: page buttons, the outputs menu, the
// settings menu and ABORT. It is the one sender of the board's abort command.
class Toolbar : public QToolBar {
    Q_OBJECT
public:
    Toolbar(QWidget *parent, ControllerModel *controller);

    ApplicationPages selected_page = ApplicationPages::MainPage;
    QStringList output_names;
    // Four flags, one per output, that start as off until a state is stored here.
    OutputFlags output_state{false, false, false, false};

    SvgButton *mainButton() const { return m_main; }
    SvgButton *runButton() const { return m_run; }
    SvgButton *filesButton() const { return m_files; }
    SvgButton *ioButton() const { return m_io; }
    SvgButton *settingsButton() const { return m_settings; }
    SvgButton *abortButton() const { return m_abort; }
    QMenu *outputsMenu() const { return m_outputsMenu; }
    QMenu *settingsMenu() const { return m_settingsMenu; }
    // Returns the list by value: adding to or removing from the copy leaves the bar's own list
    // alone, but the buttons it points to are the same ones.
    QList<QPushButton *> outputButtons() const { return m_outputButtons; }
    QPushButton *remoteEntry() const { return m_remote; }
    QPushButton *diagEntry() const { return m_diag; }
    QPushButton *configEntry() const { return m_config; }
    QPushButton *updateEntry() const { return m_update; }

public slots:
    void page_clicked(ApplicationPages page);
    void toggle_output(int n);
    void update_outputs(const OutputFlags &states);
    void update_output_labels();
    void show_update();
    void abort();
    void handle_abort();
    void handle_abort_pressed();
    void handle_abort_released();

signals:
    void page_selected(const NavigationRequest &request);

private:
    SvgButton *addBarButton(const QString &icon, const QString &label, const QString &name);
    SvgButton *addPageButton(const QString &icon, const QString &label, const QString &name, ApplicationPages page);
    QPushButton *addMenuEntry(QMenu *menu, const QString &icon, const QString &label);
    QPushButton *addPageEntry(const QString &icon, const QString &label, ApplicationPages page);
    void setOutputPicture(QPushButton *button, bool on);

    // The one pointer member without a default value, so the constructor has to set it.
    ControllerModel *m_controller;
    // This and the pointers below are null until the widget is made, and the accessors return that
    // null unchecked.
    SvgButton *m_main = nullptr;
    SvgButton *m_run = nullptr;
    SvgButton *m_files = nullptr;
    SvgButton *m_io = nullptr;
    SvgButton *m_settings = nullptr;
    SvgButton *m_abort = nullptr;
    QMenu *m_outputsMenu = nullptr;
    QMenu *m_settingsMenu = nullptr;
    QList<QPushButton *> m_outputButtons;
    QPushButton *m_remote = nullptr;
    QPushButton *m_diag = nullptr;
    QPushButton *m_config = nullptr;
    QPushButton *m_update = nullptr;
    QList<NavigationBarParts::PageButton> m_barPages;
    QList<NavigationBarParts::PageButton> m_menuPages;
};
