// What an operator sees and touches on the two panels (800x1280 portrait, 1280x800
// landscape): the main window, its bars, and the kit's dialogs opened over it, measured.
// Each panel runs this executable again as a child on Qt's offscreen platform with that
// screen, since the screens of a process are fixed when its application object is made.
#include "ui/kit/KitTestUtil.h"

#include "core/ControllerModel.h"
#include "core/MessageArgs.h"
#include "procedures/toolset/ToolsetController.h"
#include "ui/home/AccessoryPanel.h"
#include "ui/home/HomePage.h"
#include "ui/home/IoWidget.h"
#include "ui/home/JoggingWidget.h"
#include "ui/home/StatusMini.h"
#include "ui/home/StatusWidget.h"
#include "ui/home/ToolModel.h"
#include "ui/home/ToolTableWidget.h"
#include "core/settings/MachSettings.h"
#include "core/settings/Settings.h"
#include "core/tools/ToolLibrary.h"
#include "ui/home/ToolWidget.h"
#include "ui/procedures/MessageRapidChangeAtcWizard.h"
#include "ui/procedures/MessageToolSetterWizard.h"
#include "ui/kit/Blur.h"
#include "ui/kit/ConfirmationBox.h"
#include "ui/kit/FilePickerDialog.h"
#include "ui/kit/KeyboardDialog.h"
#include "ui/kit/KeyboardWidget.h"
#include "ui/kit/LoopingVideoWidget.h"
#include "ui/kit/ResizableLabel.h"
#include "ui/kit/ResizablePushButton.h"
#include "ui/kit/ScreenFit.h"
#include "ui/kit/Style.h"
#include "ui/kit/SvgButton.h"
#include "ui/settings/SettingsView.h"
#include "ui/shell/GuiManager.h"
#include "ui/shell/PageFactory.h"
#include "ui/shell/Sidebar.h"
#include "ui/shell/StatusBar.h"
#include "ui/shell/Toolbar.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFontInfo>
#include <QFontMetrics>
#include <QHeaderView>
#include <QTableView>
#include <QLabel>
#include <QMap>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QSvgWidget>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <algorithm>
#include <cstdio>

using kittest::when_modal;

namespace {

const char *const kChildFlag = "QMX_PANEL_CHILD";
const char *const kChildArg = "QMX_PANEL_ARG";

const char *const kScreens = R"({"screens": [
  {"name": "0-Portrait",  "x": 0,   "y": 0, "width": 800,  "height": 1280},
  {"name": "1-Landscape", "x": 800, "y": 0, "width": 1280, "height": 800}
]})";

// Readable at arm's length, and a finger's width, on each panel.
struct Floors {
    int text;  // px, status bar texts
    int label; // px, tool bar labels
    int touch; // px, smallest side of a touch target
    int readout; // px, the run page's position read-outs
};

Floors floorsFor(bool portrait)
{
    return portrait ? Floors{17, 18, 64, 14} : Floors{15, 15, 44, 14};
}

QString sizeText(QSize s)
{
    return QStringLiteral("%1x%2").arg(s.width()).arg(s.height());
}

void report(const QString &line)
{
    std::printf("MEASURE %s\n", qPrintable(line));
    std::fflush(stdout);
}

// The rectangle of `w` on the screen.
QRect onScreen(const QWidget *w)
{
    return QRect(w->mapToGlobal(QPoint(0, 0)), w->size());
}

void collectRowsUnderFloor(QWidget *root, const QString &where, int floor, QSet<const QObject *> &seen,
                           QStringList &out);

// One main window for all the measurements: building one starts the serial child, which
// takes seconds under the sanitizers.
class PanelChild : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!qEnvironmentVariableIsSet(kChildFlag))
            return;
        // As the start-up does: the application font before the first widget.
        family = install_application_font();
        // The file page's folder holds a program, so that its list has a row to measure.
        const QString gcode = QDir::homePath() + QStringLiteral("/gcode");
        QDir().mkpath(gcode);
        QFile part(gcode + QStringLiteral("/part.nc"));
        if (part.open(QIODevice::WriteOnly))
            part.write("G0 X0\n");
        part.close();
        controller = new ControllerModel();
        controller->toolset_controller = new ToolsetController(controller);
        window = new GuiManager(nullptr, controller, nullptr,
                                QStringList{QStringLiteral("qmx-x"), qEnvironmentVariable(kChildArg)});
        portrait = ControllerModel::screen_orientation == ScreenOrientation::PORTRAIT;
        floors = floorsFor(portrait);
        window->show_mainwindow();
        screenArea = window->screen()->availableGeometry();
        window->setGeometry(screenArea);
        QTest::qWaitFor([&] { return window->isVisible() && window->statusBarWidget->width() == window->width(); }, 20000);
        Blur::reset();
        init_blur(window);
    }

    static void TearDownTestSuite()
    {
        Blur::reset();
        delete window;
        window = nullptr;
        if (controller)
            controller->shutdown();
        delete controller;
        controller = nullptr;
    }

    void SetUp() override
    {
        if (!qEnvironmentVariableIsSet(kChildFlag))
            GTEST_SKIP() << "run by PanelLook";
        ASSERT_TRUE(family.has_value());
        // The screen's width, less the frame the offscreen platform puts around a window.
        ASSERT_TRUE(window->width() <= screenArea.width() && window->width() >= screenArea.width() - 8)
            << "window " << window->width() << " on a screen " << qPrintable(sizeText(screenArea.size()));
        ASSERT_EQ(window->statusBarWidget->width(), window->width());
    }

    // Runs `open` (a modal dialog) and gives `check` the dialog once it is up; `close` ends it.
    void withModal(const std::function<void()> &open, const std::function<void(QWidget *)> &check)
    {
        bool seen = false;
        when_modal([&](QWidget *modal) {
            // Measured once the dialog is up and laid out.
            QTest::qWaitFor([&] { return modal->isVisible(); }, 5000);
            QCoreApplication::processEvents();
            seen = true;
            check(modal);
            if (auto *box = qobject_cast<QMessageBox *>(modal))
                box->button(QMessageBox::No)->click();
            else if (auto *dialog = qobject_cast<QDialog *>(modal))
                dialog->reject();
        });
        open();
        EXPECT_TRUE(seen);
    }

    void expectOnScreen(const QWidget *w, const char *what)
    {
        EXPECT_TRUE(screenArea.contains(onScreen(w)))
            << what << " at " << qPrintable(sizeText(w->size())) << "+" << onScreen(w).x() << "+" << onScreen(w).y()
            << " leaves the screen " << qPrintable(sizeText(screenArea.size()));
    }

    static inline std::optional<QString> family;
    static inline ControllerModel *controller = nullptr;
    static inline GuiManager *window = nullptr;
    static inline bool portrait = false;
    static inline Floors floors{};
    static inline QRect screenArea;
};

TEST_F(PanelChild, StatusBarReadableAndTouchable)
{
    StatusBar *bar = window->statusBarWidget;
    QPushButton *units = bar->unitsButton();
    report(QStringLiteral("units toggle %1").arg(sizeText(units->size())));
    EXPECT_GE(units->width(), floors.touch);
    EXPECT_GE(units->height(), floors.touch);
    EXPECT_EQ(QFontInfo(units->font()).family(), *family);
    EXPECT_GE(QFontInfo(units->font()).pixelSize(), floors.text);

    for (QLabel *label : bar->findChildren<QLabel *>()) {
        if (!label->isVisible())
            continue;
        // A shown item always shows something: no empty cells.
        EXPECT_TRUE(!label->text().isEmpty() || !label->pixmap().isNull()) << "empty cell in the status bar";
        if (label->text().isEmpty())
            continue;
        const QFontInfo font(label->font());
        report(QStringLiteral("status text \"%1\" %2 px").arg(label->text()).arg(font.pixelSize()));
        EXPECT_EQ(font.family(), *family) << qPrintable(label->text());
        EXPECT_GE(font.pixelSize(), floors.text) << qPrintable(label->text());
        // Nothing cut off at the panel's edge.
        EXPECT_LE(label->mapTo(bar, QPoint(label->width(), 0)).x(), bar->width()) << qPrintable(label->text());
        EXPECT_GE(label->width(), label->sizeHint().width()) << qPrintable(label->text());
    }
    EXPECT_LE(bar->connectButton()->mapTo(bar, QPoint(bar->connectButton()->width(), 0)).x(), bar->width());

    // A long tool readout still leaves the window the screen's width.
    bar->update_tool_num(99);
    bar->update_tool_diameter(12.345);
    bar->update_tool_offset(123.456);
    QCoreApplication::processEvents();
    report(QStringLiteral("status bar %1 with \"%2\"").arg(sizeText(bar->minimumSizeHint()), bar->toolText()));
    EXPECT_LE(bar->minimumSizeHint().width(), screenArea.width());
    EXPECT_LE(window->minimumSizeHint().width(), screenArea.width());
}

TEST_F(PanelChild, StatusBarTitlesAreNotUnderlined)
{
    StatusBar *bar = window->statusBarWidget;
    const QColor line(QStringLiteral("#4a515c"));
    int titles = 0;
    for (QLabel *label : bar->findChildren<QLabel *>()) {
        if (label->objectName() != QLatin1String("StatusBar"))
            continue;
        ++titles;
        const QImage image = label->grab().toImage();
        const int bottom = image.height() - 1;
        int lined = 0;
        for (int x = 0; x < image.width(); ++x)
            lined += QColor(image.pixel(x, bottom)) == line ? 1 : 0;
        EXPECT_LT(lined, image.width() / 2) << qPrintable(label->text()) << " carries the bar's line";
    }
    EXPECT_EQ(titles, 3);
}

TEST_F(PanelChild, ToolBarLabelsReadable)
{
    if (!portrait)
        GTEST_SKIP() << "the tool bar is the portrait panel's";
    for (SvgButton *button : window->toolbar->findChildren<SvgButton *>()) {
        if (button->text().isEmpty())
            continue;
        const int px = button->label()->font().pixelSize();
        report(QStringLiteral("toolbar \"%1\" %2, text %3 px, picture %4")
                   .arg(button->text(), sizeText(button->size()))
                   .arg(px)
                   .arg(sizeText(button->picture()->size())));
        EXPECT_GE(px, floors.label) << qPrintable(button->text());
        EXPECT_EQ(QFontInfo(button->label()->font()).family(), *family);
        EXPECT_LE(button->label()->geometry().right(), button->width()) << qPrintable(button->text());
    }
}

TEST_F(PanelChild, KeyboardDialogFitsWithItsSetKeys)
{
    withModal([&] { KeyboardDialog::getString(window, QStringLiteral("Name"), QStringLiteral("Macro name")); },
              [&](QWidget *modal) {
                  report(QStringLiteral("keyboard dialog %1").arg(sizeText(modal->size())));
                  expectOnScreen(modal, "keyboard dialog");
                  auto *keyboard = modal->findChild<KeyboardWidget *>();
                  ASSERT_NE(keyboard, nullptr);
                  report(QStringLiteral("shift %1, backspace %2, backslash %3")
                             .arg(sizeText(keyboard->shiftKey()->size()), sizeText(keyboard->backspaceKey()->size()),
                                  sizeText(keyboard->key(QStringLiteral("\\"), 0)->size())));
                  EXPECT_EQ(keyboard->shiftKey()->size(), QSize(100, 50));
                  EXPECT_EQ(keyboard->backspaceKey()->size(), QSize(100, 50));
                  EXPECT_EQ(keyboard->key(QStringLiteral("\\"), 0)->width(), 120);
                  for (QPushButton *key : modal->findChildren<QPushButton *>())
                      if (key->isVisible())
                          expectOnScreen(key, "a key");
              });
}

TEST_F(PanelChild, FilePickerAsCallersSizeItStaysOnScreen)
{
    QTemporaryDir root;
    // A folder and a file, so that both lists have a row to measure.
    ASSERT_TRUE(QDir(root.path()).mkdir(QStringLiteral("parts")));
    QFile part(root.filePath(QStringLiteral("parts/part.nc")));
    ASSERT_TRUE(part.open(QIODevice::WriteOnly));
    part.close();
    QFile top(root.filePath(QStringLiteral("top.nc")));
    ASSERT_TRUE(top.open(QIODevice::WriteOnly));
    top.close();
    FilePickerDialog picker(window, portrait);
    // What the pages pass: 90 % x 80 % of the primary screen's available area.
    picker.setSize(int(screenArea.width() * 0.9), int(screenArea.height() * 0.8));
    withModal([&] { picker.getFile(QStringLiteral("Import"), QStringLiteral("Choose a file"), root.path()); },
              [&](QWidget *modal) {
                  report(QStringLiteral("file picker %1").arg(sizeText(modal->size())));
                  expectOnScreen(modal, "file picker");
                  expectOnScreen(picker.cancelButton(), "Cancel");
                  expectOnScreen(picker.acceptButton(), "Import");
                  EXPECT_GE(picker.cancelButton()->height(), floors.touch);
                  QSet<const QObject *> lists;
                  QStringList under;
                  collectRowsUnderFloor(modal, QStringLiteral("FILE PICKER"), floors.touch, lists, under);
                  EXPECT_TRUE(under.isEmpty()) << qPrintable(under.join(QLatin1Char('\n')));
              });
}

TEST_F(PanelChild, ConfirmationBoxFitsWithOurPicture)
{
    ConfirmationBox box(window, QStringLiteral("Home"), QStringLiteral("Errors Cleared.\nHome the Machine?"));
    EXPECT_FALSE(box.iconPixmap().isNull());
    withModal([&] { box.getAnswer(); },
              [&](QWidget *modal) {
                  report(QStringLiteral("confirmation box %1").arg(sizeText(modal->size())));
                  expectOnScreen(modal, "confirmation box");
              });
}

bool inKeyboard(const QWidget *w)
{
    for (; w; w = w->parentWidget())
        if (w->inherits("KeyboardWidget"))
            return true;
    return false;
}

// The shown buttons under `root` (a check box whole, its text included) smaller than the
// floor. The on-screen keyboard's keys have sizes of their own: fourteen to a row.
void collectUnderFloor(QWidget *root, const QString &where, int floor, QSet<const QObject *> &seen, QStringList &out)
{
    for (QAbstractButton *button : root->findChildren<QAbstractButton *>()) {
        if (!button->isVisible() || seen.contains(button) || inKeyboard(button) ||
            button->inherits("QTableCornerButton"))
            continue;
        seen.insert(button);
        const QSize size = button->size();
        if (std::min(size.width(), size.height()) < floor)
            out << QStringLiteral("%1: %2 \"%3\" %4")
                       .arg(where, QString::fromLatin1(button->metaObject()->className()),
                            button->text().isEmpty() ? button->objectName() : button->text(), sizeText(size));
    }
}

// Every tab of `bar` in the bar, none behind its scroll arrows, each a finger wide.
void collectTabsUnderFloor(const QTabBar *bar, const QString &where, int floor, QStringList &out)
{
    for (int i = 0; i < bar->count(); ++i) {
        const QRect tab = bar->tabRect(i);
        if (std::min(tab.width(), tab.height()) < floor || !bar->rect().contains(tab))
            out << QStringLiteral("%1: tab \"%2\" %3 at %4 in a bar %5")
                       .arg(where, bar->tabText(i), sizeText(tab.size()))
                       .arg(tab.x())
                       .arg(sizeText(bar->size()));
    }
}

// The rows of the shown folder and file lists under `root` (the file page's and the picker's), each a
// finger high. A list is measured once its folder has been read (the model reads it in a
// thread); one that shows no row at all is named too, since nothing was measured.
void collectRowsUnderFloor(QWidget *root, const QString &where, int floor, QSet<const QObject *> &seen,
                           QStringList &out)
{
    for (QAbstractItemView *list : root->findChildren<QAbstractItemView *>()) {
        const QString name = list->objectName();
        if (name != QLatin1String("FileManager") && name != QLatin1String("DirManager"))
            continue;
        if (!list->isVisible() || seen.contains(list))
            continue;
        seen.insert(list);
        const auto firstRow = [list] { return list->model()->index(0, 0, list->rootIndex()); };
        if (!QTest::qWaitFor([&] { return firstRow().isValid(); }, 10000)) {
            out << QStringLiteral("%1: a file list with no row to measure").arg(where);
            continue;
        }
        QCoreApplication::processEvents();
        const QRect row = list->visualRect(firstRow());
        report(QStringLiteral("%1 file row \"%2\" %3 high").arg(where, firstRow().data().toString()).arg(row.height()));
        if (row.height() < floor)
            out << QStringLiteral("%1: file row \"%2\" %3 high").arg(where, firstRow().data().toString()).arg(row.height());
    }
}

// Shows every tab of every shown tab set under `root`, one after the other, nested ones
// included, and hands `visit` each view; each tab set is left on its first tab.
void walkTabs(QWidget *root, const QString &where, const std::function<void(QWidget *, const QString &)> &visit)
{
    visit(root, where);
    for (QTabWidget *tabs : root->findChildren<QTabWidget *>()) {
        if (!tabs->isVisible() || tabs->parentWidget() == nullptr)
            continue;
        // Nested sets are reached from their own tab.
        bool nested = false;
        for (QWidget *up = tabs->parentWidget(); up && up != root; up = up->parentWidget())
            nested = nested || qobject_cast<QTabWidget *>(up) != nullptr;
        if (nested)
            continue;
        const int was = tabs->currentIndex();
        for (int i = 0; i < tabs->count(); ++i) {
            if (!tabs->isTabEnabled(i) || !tabs->isTabVisible(i))
                continue;
            tabs->setCurrentIndex(i);
            QCoreApplication::processEvents();
            walkTabs(tabs->widget(i), where + QLatin1Char('/') + tabs->tabText(i), visit);
        }
        tabs->setCurrentIndex(was);
        QCoreApplication::processEvents();
    }
}

// Each page once, as the operator reaches it, with every tab of its tab sets: every target
// a finger wide, and the window the screen's size while the page is up and after it closes.
TEST_F(PanelChild, PagesMeetTheTouchFloorAndFitTheScreen)
{
    const auto fits = [&](const QString &where) {
        QCoreApplication::processEvents();
        // The screen's size, less the frame the offscreen platform may put around a window.
        const QSize size = window->size();
        EXPECT_TRUE(size.width() <= screenArea.width() && size.width() >= screenArea.width() - 8 &&
                    size.height() <= screenArea.height() && size.height() >= screenArea.height() - 8)
            << qPrintable(where) << " in a window " << qPrintable(sizeText(size));
        expectOnScreen(window->statusBarWidget, qPrintable(where));
        // Nothing of the page scrolled out of sight: it fits the room the frame has.
        auto *frame = window->findChild<QScrollArea *>(QStringLiteral("PageFrame"));
        ASSERT_NE(frame, nullptr);
        const QSize room = frame->viewport()->size();
        EXPECT_LE(window->topStack->minimumSizeHint().height(), room.height()) << qPrintable(where);
        // Nor as laid out: a clip or a wrapped text whose height follows its width is left
        // out of the minimum, and once made the page scroll with its buttons out of reach.
        EXPECT_FALSE(frame->verticalScrollBar()->isVisible())
            << qPrintable(where) << ": the page scrolls, " << frame->widget()->height() << " px in "
            << frame->viewport()->height();
    };
    QSet<const QObject *> seen;
    QSet<const QObject *> seenBars;
    QSet<const QObject *> seenLists;
    QStringList under;
    const auto visit = [&](QWidget *view, const QString &where) {
        fits(where);
        collectUnderFloor(view, where, floors.touch, seen, under);
        collectRowsUnderFloor(view, where, floors.touch, seenLists, under);
        for (QTabBar *bar : view->findChildren<QTabBar *>()) {
            if (bar->isVisible() && !seenBars.contains(bar)) {
                seenBars.insert(bar);
                collectTabsUnderFloor(bar, where, floors.touch, under);
            }
        }
    };

    const struct {
        ApplicationPages page;
        const char *name;
    } pages[] = {{ApplicationPages::MainPage, "HOME"},
                 {ApplicationPages::RunPage, "RUN"},
                 {ApplicationPages::FilePage, "FILE"},
                 {ApplicationPages::DiagnosticPage, "SYSTEM"},
                 {ApplicationPages::SettingsPage, "SETTINGS"}};
    for (const auto &page : pages) {
        window->change_page_handler(NavigationRequest{page.page, std::nullopt});
        QCoreApplication::processEvents();
        QWidget *shown = window->mainWidget->currentWidget();
        ASSERT_NE(shown, nullptr) << page.name;
        walkTabs(shown, QString::fromLatin1(page.name), visit);
    }
    window->change_page_handler(NavigationRequest{ApplicationPages::MainPage, std::nullopt});
    // The bars around the pages.
    visit(window->statusBarWidget, QStringLiteral("STATUS BAR"));
    if (window->toolbar)
        visit(window->toolbar, QStringLiteral("TOOL BAR"));
    if (window->sidebar)
        visit(window->sidebar, QStringLiteral("SIDE BAR"));

    // The message pages with buttons of their own, each once.
    const struct {
        MessageTypes type;
        QVariantList args;
        const char *name;
        QVariantList then = {}; // a later request to the page shown: its card
        // Brings a page that steps by itself to the card measured.
        std::function<void(QWidget *)> step = {};
    } messages[] = {
        {MessageTypes::CONNECT, {}, "CONNECT"},
        {MessageTypes::DISCONNECT, {}, "DISCONNECT"},
        {MessageTypes::ERROR, {}, "ERROR LOG"},
        {MessageTypes::HOMING, {QStringLiteral("all"), 0}, "HOMING"},
        {MessageTypes::PROBING, {false, false}, "PROBING"},
        // The wizards' own jog pads, on the cards that show them.
        {MessageTypes::PROBING,
         {false, false},
         "PROBING JOG",
         {QVariant::fromValue(ProbingWizardCards::JOG_POSITION)}},
        {MessageTypes::TOOL_SET_WIZARD, {}, "TOOL SETTER"},
        {MessageTypes::TOOL_SET_WIZARD,
         {},
         "TOOL SETTER JOG",
         {},
         [](QWidget *shown) {
             // The one shown: an earlier page may wait for its deletion.
             int stepped = 0;
             for (MessageToolSetterWizard *wizard : shown->findChildren<MessageToolSetterWizard *>())
                 if (wizard->isVisible()) {
                     wizard->show_card(ToolSetterWizardCards::CENTER);
                     ++stepped;
                 }
             EXPECT_EQ(stepped, 1) << "tool setter wizards shown";
         }},
        {MessageTypes::RAPIDCHANGE_ATC_WIZARD, {1}, "ATC WIZARD"},
        {MessageTypes::RAPIDCHANGE_ATC_WIZARD,
         {1},
         "ATC WIZARD POCKET",
         {QVariant::fromValue(RapidChangeSetupWizardCards::LOCATE_POCKET)}},
        {MessageTypes::MANUAL_TOOL_CHANGE, {}, "MANUAL CHANGE"},
        {MessageTypes::EASY_ATC_TOOL_CHANGE, {}, "ATC CHANGE"},
        {MessageTypes::SPINDLE_WARMUP, {}, "WARM-UP"},
        {MessageTypes::WELCOME_WIZARD, {}, "WELCOME"},
        {MessageTypes::RECOVER_STATE, {QStringLiteral("Ready")}, "RESTORE"},
    };
    for (const auto &message : messages) {
        controller->display_message(message.type, message.args);
        ASSERT_TRUE(QTest::qWaitFor([&] { return window->topStack->currentIndex() == 1; }, 5000)) << message.name;
        if (!message.then.isEmpty())
            controller->display_message(message.type, message.then);
        if (message.step)
            message.step(window->topStack->currentWidget());
        // A clip takes its room once loaded: measure the page as the operator sees it.
        const auto clipsLoaded = [&] {
            for (LoopingVideoWidget *clip : window->topStack->currentWidget()->findChildren<LoopingVideoWidget *>())
                if (clip->isVisible() && clip->mediaPlayer()->mediaStatus() < QMediaPlayer::LoadedMedia)
                    return false;
            return true;
        };
        EXPECT_TRUE(QTest::qWaitFor(clipsLoaded, 30000)) << message.name;
        QCoreApplication::processEvents();
        // A jog card is measured with its pad in sight.
        if (QString::fromLatin1(message.name).endsWith(QLatin1String(" JOG"))) {
            const QList<JoggingWidget *> pads = window->topStack->currentWidget()->findChildren<JoggingWidget *>();
            EXPECT_TRUE(std::any_of(pads.cbegin(), pads.cend(), [](const JoggingWidget *pad) { return pad->isVisible(); }))
                << message.name << ": no jog pad shown";
        }
        walkTabs(window->topStack->currentWidget(), QString::fromLatin1(message.name), visit);
        controller->dismiss_message();
        ASSERT_TRUE(QTest::qWaitFor([&] { return window->topStack->currentIndex() == 0; }, 5000)) << message.name;
        fits(QStringLiteral("after ") + QString::fromLatin1(message.name));
    }
    for (const QString &line : under)
        report(QStringLiteral("under the floor %1").arg(line));
    EXPECT_TRUE(under.isEmpty()) << under.size() << " under the floor:\n" << qPrintable(under.join(QLatin1Char('\n')));
}
// The run page's position read-outs read from a step away on both panels: the portrait
// page's share of the height once left them ~10 px.
TEST_F(PanelChild, RunPagePositionsReadable)
{
    window->change_page_handler(NavigationRequest{ApplicationPages::RunPage, std::nullopt});
    QCoreApplication::processEvents();
    auto *mini = window->mainWidget->currentWidget()->findChild<StatusMini *>();
    ASSERT_NE(mini, nullptr);
    QStringList small;
    int least = 1000;
    for (ResizableLabel *readout : mini->findChildren<ResizableLabel *>()) {
        if (!readout->isVisible() || readout->text().isEmpty())
            continue;
        const int px = QFontInfo(readout->font()).pixelSize();
        least = std::min(least, px);
        if (px < floors.readout)
            small << QStringLiteral("\"%1\" %2 px in %3").arg(readout->text()).arg(px).arg(sizeText(readout->size()));
    }
    window->change_page_handler(NavigationRequest{ApplicationPages::MainPage, std::nullopt});
    report(QStringLiteral("run page read-outs at least %1 px").arg(least));
    EXPECT_TRUE(small.isEmpty()) << qPrintable(small.join(QLatin1Char('\n')));
}

// The home page's captions, headings and machine state read as the kit's small text on both
// panels: the portrait page once gave them its last few pixels and drew them at ~12 px.
TEST_F(PanelChild, HomeStatusTextsReadable)
{
    window->change_page_handler(NavigationRequest{ApplicationPages::MainPage, std::nullopt});
    auto *homePage = qobject_cast<HomePage *>(window->homePage);
    ASSERT_NE(homePage, nullptr);
    homePage->accessories->tabs->setCurrentIndex(0);
    StatusWidget *status = homePage->status;
    status->stateReadout()->setText(QStringLiteral("Ready"));
    QCoreApplication::processEvents();
    const int small = small_text(ControllerModel::screen_orientation);
    QStringList under;
    int seen = 0;
    for (ResizableLabel *text : status->findChildren<ResizableLabel *>()) {
        if (!text->isVisible() || text->objectName() != QLatin1String("StatusLabel"))
            continue;
        ++seen;
        const int px = QFontInfo(text->font()).pixelSize();
        report(QStringLiteral("home status \"%1\" %2 px in %3").arg(text->text()).arg(px).arg(sizeText(text->size())));
        if (px < small)
            under << QStringLiteral("\"%1\" %2 px in %3").arg(text->text()).arg(px).arg(sizeText(text->size()));
    }
    const int state = QFontInfo(status->stateReadout()->font()).pixelSize();
    report(QStringLiteral("home state %1 px in %2").arg(state).arg(sizeText(status->stateReadout()->size())));
    if (state < small)
        under << QStringLiteral("state %1 px").arg(state);
    EXPECT_EQ(seen, 4);
    EXPECT_TRUE(under.isEmpty()) << qPrintable(under.join(QLatin1Char('\n')));
}

// Every column of the tool table is in sight on both panels: none behind a horizontal
// scroll, no header cut, a description column a word wide, each column a finger wide.
TEST_F(PanelChild, ToolTableShowsEveryColumn)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString before = controller->settings->getString(MachSettings::root_file_path);
    controller->settings->set_parameter(MachSettings::root_file_path, root.path());
    {
        ToolLibrary library;
        const struct {
            int number;
            const char *description;
            int atc, slot;
        } rows[] = {{1, "1/4in Flat End Mill", 1, 1}, {4, "Surfacing Bit 1in", 1, 4}, {12, "Drill 3mm", 1, 12}};
        for (const auto &row : rows) {
            ToolEntry tool;
            tool.tool_number = row.number;
            tool.description = QString::fromLatin1(row.description);
            tool.atc_assignment = row.atc;
            tool.atc_slot = row.slot;
            library.tools.insert(tool);
        }
        ASSERT_TRUE(library.save_library());
    }
    window->change_page_handler(NavigationRequest{ApplicationPages::MainPage, std::nullopt});
    auto *tool = window->homePage->findChild<ToolWidget *>();
    ASSERT_NE(tool, nullptr);
    QTabWidget *home = qobject_cast<HomePage *>(window->homePage)->accessories->tabs;
    home->setCurrentIndex(home->indexOf(tool));
    tool->tabs->setCurrentWidget(tool->toolTable);
    tool->toolTable->refresh_table();
    QCoreApplication::processEvents();

    QTableView *view = tool->toolTable->view;
    QHeaderView *header = view->horizontalHeader();
    ASSERT_EQ(view->model()->rowCount(), 3);
    QStringList faults;
    if (view->horizontalScrollBar()->maximum() > 0)
        faults << QStringLiteral("a horizontal scroll of %1 px").arg(view->horizontalScrollBar()->maximum());
    int widest = 0;
    const QFont cellFont = view->model()->index(0, ToolModel::Description).data(Qt::FontRole).value<QFont>();
    for (int row = 0; row < view->model()->rowCount(); ++row)
        for (const QString &word : view->model()->index(row, ToolModel::Description).data().toString().split(' '))
            widest = std::max(widest, QFontMetrics(cellFont).horizontalAdvance(word));
    for (int column = 0; column < header->count(); ++column) {
        const QString text = view->model()->headerData(column, Qt::Horizontal).toString();
        const QFont font = view->model()->headerData(column, Qt::Horizontal, Qt::FontRole).value<QFont>();
        const int width = header->sectionSize(column);
        const int right = header->sectionViewportPosition(column) + width;
        report(QStringLiteral("tool table column \"%1\" %2 px, header %3 px").arg(text).arg(width).arg(QFontInfo(font).pixelSize()));
        if (right > view->viewport()->width())
            faults << QStringLiteral("\"%1\" ends at %2 of %3").arg(text).arg(right).arg(view->viewport()->width());
        if (QFontMetrics(font).horizontalAdvance(text) > width)
            faults << QStringLiteral("header \"%1\" cut in %2 px").arg(text).arg(width);
        if (width < floors.touch)
            faults << QStringLiteral("\"%1\" %2 px wide").arg(text).arg(width);
    }
    if (header->sectionSize(ToolModel::Description) < widest)
        faults << QStringLiteral("descriptions cut in %1 px, a word takes %2").arg(header->sectionSize(ToolModel::Description)).arg(widest);

    controller->settings->set_parameter(MachSettings::root_file_path, before);
    tool->toolTable->refresh_table();
    tool->tabs->setCurrentIndex(0);
    home->setCurrentIndex(0);
    EXPECT_TRUE(faults.isEmpty()) << qPrintable(faults.join(QLatin1Char('\n')));
}

// The landscape output switches name their outputs in the style's button text, as the
// buttons beside them do, however tall the tab leaves them.
TEST_F(PanelChild, OutputSwitchesUseTheButtonTextSize)
{
    if (portrait)
        GTEST_SKIP() << "the I/O tab is the landscape panel's";
    window->change_page_handler(NavigationRequest{ApplicationPages::MainPage, std::nullopt});
    auto *io = window->homePage->findChild<IoWidget *>();
    ASSERT_NE(io, nullptr);
    QTabWidget *tabs = qobject_cast<QTabWidget *>(io->parentWidget()->parentWidget());
    ASSERT_NE(tabs, nullptr);
    const int was = tabs->currentIndex();
    tabs->setCurrentWidget(io);
    QCoreApplication::processEvents();
    int seen = 0;
    for (SvgButton *button : io->findChildren<SvgButton *>()) {
        ++seen;
        const int px = button->label()->font().pixelSize();
        report(QStringLiteral("output \"%1\" %2 px in %3").arg(button->text()).arg(px).arg(sizeText(button->size())));
        EXPECT_EQ(px, normal_text(ScreenOrientation::LANDSCAPE)) << qPrintable(button->text());
        EXPECT_LE(button->picture()->height(), button->height());
    }
    tabs->setCurrentIndex(was);
    EXPECT_EQ(seen, 4);
}

// The changer wizard's clips keep their own shape on both panels: a widget taller than its
// clip showed the pocket between black bars.
TEST_F(PanelChild, AtcWizardClipsHaveNoBars)
{
    controller->display_message(MessageTypes::RAPIDCHANGE_ATC_WIZARD, QVariantList{1});
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->topStack->currentIndex() == 1; }, 5000));
    QStringList barred;
    for (auto card : {RapidChangeSetupWizardCards::LOCATE_POCKET, RapidChangeSetupWizardCards::FIND_SENSOR}) {
        auto *wizard = window->topStack->currentWidget()->findChild<MessageRapidChangeAtcWizard *>();
        ASSERT_NE(wizard, nullptr);
        wizard->show_card(card);
        QCoreApplication::processEvents();
        for (LoopingVideoWidget *clip : window->topStack->currentWidget()->findChildren<LoopingVideoWidget *>()) {
            if (!clip->isVisible())
                continue;
            report(QStringLiteral("atc clip %1 on card %2").arg(sizeText(clip->size())).arg(int(card)));
            if (std::abs(clip->height() - clip->heightForWidth(clip->width())) > 2)
                barred << QStringLiteral("card %1: clip %2").arg(int(card)).arg(sizeText(clip->size()));
        }
    }
    controller->dismiss_message();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->topStack->currentIndex() == 0; }, 5000));
    EXPECT_TRUE(barred.isEmpty()) << qPrintable(barred.join(QLatin1Char('\n')));
}

// The tool setter's names and offsets read at arm's length on the home page's TOOL tab.
TEST_F(PanelChild, ToolSetterTextsReadable)
{
    window->change_page_handler(NavigationRequest{ApplicationPages::MainPage, std::nullopt});
    auto *tools = window->mainWidget->findChild<ToolWidget *>();
    ASSERT_NE(tools, nullptr);
    QTabWidget *tabs = nullptr;
    for (QWidget *w = tools->parentWidget(); w && !tabs; w = w->parentWidget())
        tabs = qobject_cast<QTabWidget *>(w);
    ASSERT_NE(tabs, nullptr);
    for (int i = 0; i < tabs->count(); ++i)
        if (tabs->widget(i) == tools || tabs->widget(i)->isAncestorOf(tools))
            tabs->setCurrentIndex(i);
    // Its own tabs: the one that holds the tool setter.
    for (QTabWidget *inner : tools->findChildren<QTabWidget *>())
        for (int i = 0; i < inner->count(); ++i)
            if (inner->widget(i)->isAncestorOf(tools->toolsetStack))
                inner->setCurrentIndex(i);
    tools->toolsetStack->setCurrentIndex(1);
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    QStringList small;
    int seen = 0;
    for (ResizableLabel *text : tools->toolsetStack->currentWidget()->findChildren<ResizableLabel *>()) {
        if (!text->isVisible() || text->objectName() != QLatin1String("AccessoryStatusLabel"))
            continue;
        ++seen;
        const int px = QFontInfo(text->font()).pixelSize();
        if (px < floors.readout)
            small << QStringLiteral("\"%1\" %2 px in %3").arg(text->text()).arg(px).arg(sizeText(text->size()));
    }
    EXPECT_EQ(seen, 4);
    EXPECT_TRUE(small.isEmpty()) << qPrintable(small.join(QLatin1Char('\n')));
}

// The jog pad's column names (XY, Z, A, MODE, DIST, SPEED) and the Status group's title read
// as the kit's small text: the portrait pad left them its last few pixels, ~12-15 px.
TEST_F(PanelChild, JogPadNamesAndStatusTitleReadable)
{
    window->change_page_handler(NavigationRequest{ApplicationPages::MainPage, std::nullopt});
    auto *homePage = qobject_cast<HomePage *>(window->homePage);
    ASSERT_NE(homePage, nullptr);
    JoggingWidget *pad = homePage->accessories->jogging;
    homePage->accessories->tabs->setCurrentWidget(pad);
    pad->set_jog_mode(JogMode::ARROWS_DIST);
    QCoreApplication::processEvents();
    const int small = small_text(ControllerModel::screen_orientation);
    QStringList under;
    QStringList seen;
    for (ResizableLabel *name : pad->findChildren<ResizableLabel *>()) {
        if (!name->isVisible() || !name->objectName().startsWith(QLatin1String("JogLabel")))
            continue;
        const int px = QFontInfo(name->font()).pixelSize();
        seen << name->text();
        report(QStringLiteral("jog pad \"%1\" %2 px in %3").arg(name->text()).arg(px).arg(sizeText(name->size())));
        if (px < small)
            under << QStringLiteral("\"%1\" %2 px in %3").arg(name->text()).arg(px).arg(sizeText(name->size()));
    }
    seen.sort();
    EXPECT_EQ(seen, (QStringList{"A", "DIST", "MODE", "SPEED", "XY", "Z"}));
    // The group box draws its title in its own font.
    const int title = QFontInfo(homePage->status->font()).pixelSize();
    report(QStringLiteral("status title %1 px").arg(title));
    if (title < small)
        under << QStringLiteral("\"Status\" %1 px").arg(title);
    EXPECT_TRUE(under.isEmpty()) << qPrintable(under.join(QLatin1Char('\n')));
}

// The names on the 3D view's buttons read as one row: no short name far larger than a long one.
TEST_F(PanelChild, ViewButtonNamesShareOneSize)
{
    window->change_page_handler(NavigationRequest{ApplicationPages::RunPage, std::nullopt});
    QCoreApplication::processEvents();
    const QStringList names{"ROTATE", "PAN", "ZOOM", "TOP", "ISO", "FRONT", "FIT"};
    QMap<QString, int> sizes;
    for (SvgButton *button : window->mainWidget->currentWidget()->findChildren<SvgButton *>())
        if (button->isVisible() && names.contains(button->text()))
            sizes.insert(button->text(), button->label()->font().pixelSize());
    window->change_page_handler(NavigationRequest{ApplicationPages::MainPage, std::nullopt});
    ASSERT_EQ(sizes.size(), names.size());
    const auto [least, most] = std::minmax_element(sizes.cbegin(), sizes.cend());
    QStringList seen;
    for (auto it = sizes.cbegin(); it != sizes.cend(); ++it)
        seen << QStringLiteral("%1 %2 px").arg(it.key()).arg(it.value());
    report(QStringLiteral("view buttons %1").arg(seen.join(QStringLiteral(", "))));
    EXPECT_LE(*most - *least, 2) << qPrintable(seen.join(QStringLiteral(", ")));
    EXPECT_GE(*least, floors.text) << qPrintable(seen.join(QStringLiteral(", ")));
}

// The pages whose targets are held to the floor, each shown as the operator reaches it:
// every Settings tab from the Settings bar, and the tool panel's setter and table.
TEST_F(PanelChild, TouchTargetsMeetTheFloor)
{
    QSet<const QObject *> seen;
    QStringList under;

    window->change_page_handler(NavigationRequest{ApplicationPages::SettingsPage, std::nullopt});
    auto *settings = qobject_cast<SettingsView *>(window->settingsPage);
    ASSERT_NE(settings, nullptr);
    QCoreApplication::processEvents();
    collectTabsUnderFloor(settings->tabs->tabBar(), QStringLiteral("SETTINGS"), floors.touch, under);

    window->change_page_handler(NavigationRequest{ApplicationPages::MainPage, std::nullopt});
    auto *tool = window->homePage->findChild<ToolWidget *>();
    ASSERT_NE(tool, nullptr);
    QTabWidget *home = qobject_cast<HomePage *>(window->homePage)->accessories->tabs;
    home->setCurrentIndex(home->indexOf(tool));
    for (int tab : {0, 2}) {
        tool->tabs->setCurrentIndex(tab);
        QCoreApplication::processEvents();
        collectUnderFloor(tool->tabs->widget(tab), QStringLiteral("TOOL/") + tool->tabs->tabText(tab), floors.touch,
                          seen, under);
    }
    tool->tabs->setCurrentIndex(0);
    home->setCurrentIndex(0);
    EXPECT_TRUE(under.isEmpty()) << qPrintable(under.join(QLatin1Char('\n')));
}

// The home page's position rows and the jog pad below them share the portrait height:
// every pane of the pad, as its MODE buttons and origin buttons show it, keeps the floor
// beside finger-sized rows, and nothing of the page lies outside the frame's view.
TEST_F(PanelChild, HomeRowsAndJogPadPanesMeetTheFloor)
{
    window->change_page_handler(NavigationRequest{ApplicationPages::MainPage, std::nullopt});
    auto *homePage = qobject_cast<HomePage *>(window->homePage);
    ASSERT_NE(homePage, nullptr);
    JoggingWidget *pad = homePage->accessories->jogging;
    homePage->accessories->tabs->setCurrentWidget(pad);
    QCoreApplication::processEvents();

    QSet<const QObject *> seen;
    QStringList under;
    QStringList outside;
    const QRect view = onScreen(window->topStack->parentWidget());
    const auto look = [&](const QString &where) {
        QCoreApplication::processEvents();
        collectUnderFloor(homePage, where, floors.touch, seen, under);
        for (QAbstractButton *button : homePage->findChildren<QAbstractButton *>())
            if (button->isVisible() && !view.contains(onScreen(button)))
                outside << QStringLiteral("%1: \"%2\" at %3+%4+%5")
                               .arg(where, button->text(), sizeText(button->size()))
                               .arg(onScreen(button).x())
                               .arg(onScreen(button).y());
    };
    look(QStringLiteral("HOME/JOG arrows"));
    pad->set_jog_mode(JogMode::ANALOG_SPEED);
    look(QStringLiteral("HOME/JOG analog"));
    pad->set_jog_mode(JogMode::PENDANT_DIST);
    look(QStringLiteral("HOME/JOG dial"));
    pad->set_jog_mode(JogMode::ARROWS);
    for (const auto &[page, name] : {std::pair{JoggingWidget::XyOriginPage, "XY origin"},
                                     std::pair{JoggingWidget::ZOriginPage, "Z origin"}}) {
        pad->top_pane->setCurrentIndex(page);
        look(QStringLiteral("HOME/JOG ") + QString::fromLatin1(name));
    }
    pad->set_jog_mode(JogMode::ARROWS_DIST);
    QCoreApplication::processEvents();

    StatusWidget *status = homePage->status;
    report(QStringLiteral("position row buttons %1, %2, %3, axis %4")
               .arg(sizeText(status->zeroButton(0)->size()), sizeText(status->setButton(0)->size()),
                    sizeText(status->homeButton(0)->size()), sizeText(status->axisButton(0)->size())));
    EXPECT_TRUE(under.isEmpty()) << qPrintable(under.join(QLatin1Char('\n')));
    EXPECT_TRUE(outside.isEmpty()) << "outside " << qPrintable(sizeText(view.size())) << ":\n"
                                   << qPrintable(outside.join(QLatin1Char('\n')));
}

// The window is the screen's size whatever a page asks for, and a page that closes
// leaves it so.
TEST_F(PanelChild, WindowKeepsTheScreenSizeAsPagesComeAndGo)
{
    const QSize screenSize = window->size();
    const auto expectScreenSize = [&](const char *where) {
        QCoreApplication::processEvents();
        EXPECT_EQ(window->size(), screenSize) << where;
        expectOnScreen(window->statusBarWidget, where);
        // Nothing of the page scrolled out of sight: it fits the room the frame has.
        const QSize room = window->topStack->parentWidget()->size();
        EXPECT_LE(window->topStack->minimumSizeHint().height(), room.height()) << where;
    };
    auto *homePage = qobject_cast<HomePage *>(window->homePage);
    ASSERT_NE(homePage, nullptr);
    QTabWidget *home = homePage->accessories->tabs;
    for (int i = 0; i < home->count(); ++i) {
        home->setCurrentIndex(i);
        expectScreenSize(qPrintable(QStringLiteral("home tab ") + home->tabText(i)));
    }
    home->setCurrentIndex(0);
    for (MessageTypes type : {MessageTypes::HOMING, MessageTypes::DISCONNECT, MessageTypes::ERROR}) {
        controller->display_message(type);
        QTest::qWaitFor([&] { return window->topStack->currentIndex() == 1; }, 5000);
        expectScreenSize(qPrintable(QStringLiteral("message page %1").arg(int(type))));
        controller->dismiss_message();
        QTest::qWaitFor([&] { return window->topStack->currentIndex() == 0; }, 5000);
        expectScreenSize("after a message page");
    }
}

// The parent: one child per panel.
class PanelLook : public ::testing::TestWithParam<const char *> {};

TEST_P(PanelLook, MeasuredOnThePanel)
{
    if (qEnvironmentVariableIsSet(kChildFlag))
        GTEST_SKIP() << "the child measures";
    QTemporaryDir dir;
    const QString config = dir.filePath(QStringLiteral("screens.json"));
    QFile file(config);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(kScreens);
    file.close();

    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen:configfile=") + config);
    env.insert(QString::fromLatin1(kChildFlag), QStringLiteral("1"));
    env.insert(QString::fromLatin1(kChildArg), QString::fromLatin1(GetParam()));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=PanelChild.*")});
    ASSERT_TRUE(child.waitForStarted());
    // A guard against a hang, sized for a loaded machine under the sanitizers: the child
    // builds the main window, runs three dialogs and shows each page once.
    ASSERT_TRUE(child.waitForFinished(420000));
    const QString out = QString::fromUtf8(child.readAll());
    EXPECT_EQ(child.exitCode(), 0) << out.toStdString();
    EXPECT_FALSE(out.contains(QStringLiteral("[  FAILED  ]"))) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("MEASURE confirmation box"))) << out.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Panels, PanelLook, ::testing::Values("0", "1"),
                         [](const auto &info) { return std::string(info.param[0] == '0' ? "Portrait" : "Landscape"); });

} // namespace
