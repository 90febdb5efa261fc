/*
 * Declares the column whose page buttons, width animation and abort slots work on the shared
 * helpers in NavigationBarParts. The abort slots have to keep their names, because `wireAbort`
 * connects to them by member pointer.
 */
#pragma once
#include "ui/shell/ApplicationPages.h"
#include "ui/shell/NavigationBarParts.h"

#include <QFrame>
#include <QList>
#include <QPointer>
#include <QPropertyAnimation>

class SvgButton;
class ControllerModel;

// The landscape navigation column on the left: collapsed to its pictures (70 px) or
// expanded with labels (250 px). It is the one sender of the board's abort command.
class Sidebar : public QFrame {
    Q_OBJECT
public:
    Sidebar(QWidget *parent, ControllerModel *controller);

    static constexpr int collapsed_width = 70;
    static constexpr int expanded_width = 250;

    // Changed by `highlight_page`; `page_clicked` compares against it to ignore a repeated click.
    ApplicationPages selected_page = ApplicationPages::MainPage;
    // Holds the page buttons and also the hide, abort and web buttons.
    QList<SvgButton *> menu_buttons;

    SvgButton *create_menu_button(const QString &icon_path, const QString &label);
    SvgButton *button(const QString &label) const;
    // Null before the first toggle and again once a finished animation has been deleted.
    QPropertyAnimation *animation() const { return m_animation; }

public slots:
    void page_clicked(ApplicationPages page);
    void highlight_page(const NavigationRequest &request);
    void animate_sidebar();
    void abort();
    void handle_abort();
    void handle_abort_pressed();
    void handle_abort_released();

signals:
    void page_selected(const NavigationRequest &request);

private:
    void addPageButton(const QString &icon_path, const QString &label, ApplicationPages page,
                       const QString &name);

    ControllerModel *m_controller;
    QList<NavigationBarParts::PageButton> m_pageButtons;
    SvgButton *m_abort = nullptr;
    // A QPointer, since the animation deletes itself after finishing and a plain pointer would
    // then dangle.
    QPointer<QPropertyAnimation> m_animation;
};
