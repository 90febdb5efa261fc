/*
 * Builds a tab set of macros, inputs and outputs, and manual data input, all given the same
 * controller, and opens it on the macros.
 */
#include "ui/home/ShortcutPanel.h"

#include "ui/home/IoWidget.h"
#include "ui/home/MacroWidget.h"
#include "ui/home/MdiWidget.h"

#include <QTabWidget>
#include <QVBoxLayout>

ShortcutPanel::ShortcutPanel(QWidget *parent, ControllerModel *controller) : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    tabs = new QTabWidget(this);
    tabs->setObjectName(QStringLiteral("HomeTabs"));
    layout->addWidget(tabs);
    macros = new MacroWidget(this, controller);
    // Fixed height keeps the macros at their own size hint, while the I/O page may grow with the
    // tab.
    macros->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    tabs->addTab(macros, QStringLiteral("MACRO"));
    io = new IoWidget(this, controller, false);
    io->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    tabs->addTab(io, QStringLiteral("I/O"));
    mdi = new MdiWidget(this, controller);
    tabs->addTab(mdi, QStringLiteral("MDI"));
    tabs->setCurrentIndex(0);
}

// Read back from the tab widget, so the titles follow the order in which the tabs were added.
QStringList ShortcutPanel::tabTitles() const
{
    QStringList titles;
    for (int i = 0; i < tabs->count(); ++i)
        titles << tabs->tabText(i);
    return titles;
}
