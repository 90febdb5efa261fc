// The remote-access dialog: its size on the panel's and desktops' screens, the address it
// offers from "hostname -I" (a stub on PATH), the navigation bars that open it, and, under
// Xvfb (xcb platform), a QR code that zbarimg reads back from a screenshot.
#include "tests/ui/system/ToolStubs.h"
#include "support/BoardSimFixture.h"
#include "ui/shell/ShellTestSupport.h"

#include "ui/kit/Blur.h"
#include "ui/kit/ResizableComboBox.h"
#include "ui/kit/SvgButton.h"
#include "ui/shell/Sidebar.h"
#include "ui/shell/Toolbar.h"
#include "ui/system/RemoteDialog.h"

#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest/QTest>
#include <gtest/gtest.h>

using toolstubs::ToolStubs;

namespace {

QList<RemoteDialog *> openDialogs()
{
    QList<RemoteDialog *> out;
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (auto *d = qobject_cast<RemoteDialog *>(w); d && d->isVisible())
            out << d;
    }
    return out;
}

void closeAll()
{
    for (RemoteDialog *d : openDialogs())
        d->accept();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// What zbarimg reads in a picture of the dialog; empty when it finds no code.
QString decodeQr(const QImage &picture)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("shot.png"));
    if (!picture.save(file))
        return QStringLiteral("<unsaved>");
    QProcess zbar;
    zbar.start(QStringLiteral("zbarimg"), {QStringLiteral("--raw"), QStringLiteral("-q"), file});
    if (!zbar.waitForFinished(30000))
        return QStringLiteral("<zbarimg hung>");
    return QString::fromUtf8(zbar.readAllStandardOutput()).trimmed();
}

// The address has come and the code shows it.
bool waitForAddress(RemoteDialog *dialog)
{
    return boardsim::waitUntil([&] { return !dialog->looking_up(); }, 60000);
}

} // namespace

TEST(RemoteDialogSize, FollowsTheAvailableScreenArea)
{
    struct Case {
        QSize available, expected;
    } cases[] = {
        {{1024, 600}, {614, 600}},    // the panel: height raised to 600
        {{1920, 1080}, {1080, 648}},  // width capped
        {{3840, 2160}, {1080, 720}},  // both capped
        {{800, 1280}, {480, 720}},    // the portrait panel
        {{1280, 800}, {768, 600}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(RemoteDialog::dialogSize(c.available), c.expected) << c.available.width() << "x" << c.available.height();
}

TEST(RemoteDialog, OffersTheFirstAddressOfHostnameAndEncodesIt)
{
    ToolStubs stubs;
    stubs.set(QStringLiteral("hostname.out"), "10.1.2.3 192.168.7.9 fd00::1 \n");
    QPointer<RemoteDialog> dialog = new RemoteDialog();
    ASSERT_TRUE(waitForAddress(dialog));
    EXPECT_EQ(stubs.lines(QStringLiteral("hostname")), QStringList{QStringLiteral("-I")});
    ASSERT_EQ(dialog->ip_combo->count(), 1);
    EXPECT_EQ(dialog->ip_combo->currentText(), QStringLiteral("10.1.2.3"));
    EXPECT_EQ(dialog->qrText(), QStringLiteral("http://10.1.2.3:8000"));
    ASSERT_FALSE(dialog->qr_label->pixmap().isNull());
    // Shown at the encoder's own size: modules of 8 pixels and a quiet zone of 4.
    const QImage qr = RemoteDialog::qrImage(dialog->qrText());
    EXPECT_EQ(dialog->qr_label->pixmap().size(), qr.size());
    EXPECT_EQ(qr.width() % RemoteDialog::kModulePixels, 0);
    EXPECT_EQ(qr.pixel(4 * RemoteDialog::kModulePixels - 1, 4 * RemoteDialog::kModulePixels - 1), qRgb(255, 255, 255));
    EXPECT_EQ(qr.pixel(4 * RemoteDialog::kModulePixels, 4 * RemoteDialog::kModulePixels), qRgb(0, 0, 0)); // finder corner
    delete dialog;
}

TEST(RemoteDialog, WithoutAnAddressItStillOpensWithTheNullCode)
{
    ToolStubs stubs;
    stubs.set(QStringLiteral("hostname.out"), "\n");
    auto *dialog = new RemoteDialog();
    ASSERT_TRUE(waitForAddress(dialog));
    EXPECT_EQ(dialog->ip_combo->count(), 0);
    EXPECT_EQ(dialog->qrText(), QStringLiteral("http://null:8000"));
    EXPECT_FALSE(dialog->qr_label->pixmap().isNull());
    delete dialog;
}

TEST(RemoteDialog, ChoosingAnotherAddressRedrawsTheCodeAndCloseUnblursAndDeletes)
{
    ToolStubs stubs;
    stubs.set(QStringLiteral("hostname.out"), "10.1.2.3\n");
    QWidget mainWindow;
    mainWindow.resize(400, 300);
    mainWindow.show();
    init_blur(&mainWindow);
    QPointer<RemoteDialog> dialog = new RemoteDialog(&mainWindow);
    dialog->show();
    ASSERT_TRUE(waitForAddress(dialog));
    EXPECT_TRUE(Blur::is_enabled());
    // Only one address comes from hostname -I; another in the list (a desktop's
    // resolver answers) is what the operator may pick.
    dialog->ip_combo->addItem(QStringLiteral("192.168.7.9"));
    EXPECT_EQ(dialog->qrText(), QStringLiteral("http://10.1.2.3:8000"));
    dialog->ip_combo->setCurrentIndex(1);
    EXPECT_EQ(dialog->qrText(), QStringLiteral("http://192.168.7.9:8000"));

    QTest::keyClick(dialog, Qt::Key_Escape);
    EXPECT_FALSE(Blur::is_enabled());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(dialog.isNull());
    Blur::reset();
}

TEST(RemoteDialog, TheNavigationBarsOpenIt)
{
    ToolStubs stubs;
    stubs.set(QStringLiteral("hostname.out"), "10.1.2.3\n");
    ControllerModel &controller = sharedController();

    Sidebar sidebar(nullptr, &controller);
    ASSERT_NE(sidebar.button(QStringLiteral("WEB")), nullptr);
    sidebar.button(QStringLiteral("WEB"))->click();
    ASSERT_EQ(openDialogs().size(), 1);
    EXPECT_EQ(openDialogs().first()->parentWidget(), &sidebar);
    closeAll();

    Toolbar toolbar(nullptr, &controller);
    ASSERT_NE(toolbar.remoteEntry(), nullptr);
    EXPECT_EQ(toolbar.remoteEntry()->text(), QStringLiteral("REMOTE"));
    toolbar.remoteEntry()->click();
    ASSERT_EQ(openDialogs().size(), 1);
    ASSERT_TRUE(waitForAddress(openDialogs().first()));
    EXPECT_EQ(openDialogs().first()->qrText(), QStringLiteral("http://10.1.2.3:8000"));
    closeAll();
    EXPECT_TRUE(openDialogs().isEmpty());
}

// hostname answers only when the test lets it: the dialog opens at once and says it is
// looking; the code comes with the answer. Closed before it, the dialog stops the tool.
TEST(RemoteDialog, OpensAtOnceWhileTheAddressIsLookedUpAndAClosedOneStopsItsTool)
{
    ToolStubs stubs;
    stubs.set(QStringLiteral("hostname.out"), "10.1.2.3\n");
    stubs.set(QStringLiteral("hostname.hold"), "");
    QPointer<RemoteDialog> dialog = new RemoteDialog();
    ASSERT_TRUE(boardsim::waitUntil([&] { return !stubs.lines(QStringLiteral("hostname")).isEmpty(); }, 60000));
    EXPECT_TRUE(dialog->looking_up());
    EXPECT_EQ(dialog->qr_label->text(), QStringLiteral("Looking up the address..."));
    EXPECT_FALSE(dialog->ip_combo->isEnabled());
    EXPECT_EQ(dialog->ip_combo->count(), 0);
    stubs.remove(QStringLiteral("hostname.hold"));
    ASSERT_TRUE(waitForAddress(dialog));
    EXPECT_EQ(dialog->qrText(), QStringLiteral("http://10.1.2.3:8000"));
    EXPECT_FALSE(dialog->qr_label->pixmap().isNull());
    EXPECT_TRUE(dialog->ip_combo->isEnabled());
    delete dialog;

    stubs.set(QStringLiteral("hostname.hold"), "");
    stubs.clearCalls();
    dialog = new RemoteDialog();
    dialog->show();
    ASSERT_TRUE(boardsim::waitUntil([&] { return !stubs.lines(QStringLiteral("hostname")).isEmpty(); }, 60000));
    ASSERT_GE(stubs.running(), 1);
    dialog->accept();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(dialog.isNull());
    EXPECT_TRUE(boardsim::waitUntil([&] { return stubs.running() == 0; }, 60000));
    stubs.remove(QStringLiteral("hostname.hold"));
    QCoreApplication::processEvents();
}

// xvfb-run -s "-screen 0 1024x600x24" env QT_QPA_PLATFORM=xcb ./ui_system_test_RemoteDialog --gtest_filter='RemoteDialogXvfb.*'
TEST(RemoteDialogXvfb, OnThePanelScreenItIs614By600AndItsCodeScans)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "needs a real X screen (run under xvfb-run with QT_QPA_PLATFORM=xcb)";
    if (QStandardPaths::findExecutable(QStringLiteral("zbarimg")).isEmpty())
        GTEST_SKIP() << "zbarimg (zbar-tools) is not installed";
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    ASSERT_EQ(available.size(), QSize(1024, 600)) << "start Xvfb with -screen 0 1024x600x24";

    ToolStubs stubs;
    stubs.set(QStringLiteral("hostname.out"), "10.1.2.3 192.168.7.9\n");
    auto *dialog = new RemoteDialog();
    dialog->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
    ASSERT_TRUE(waitForAddress(dialog));
    EXPECT_EQ(dialog->size(), QSize(614, 600));
    EXPECT_EQ(dialog->frameGeometry().size(), QSize(614, 600)); // frameless

    // What the screen shows, not the widget's own painting.
    QTest::qWait(200);
    const QImage shot = dialog->screen()->grabWindow(0).toImage();
    const QString gallery = qEnvironmentVariable("QMX_GALLERY_DIR");
    if (!gallery.isEmpty())
        shot.copy(dialog->frameGeometry()).save(gallery + QStringLiteral("/remote_dialog_1024x600.png"));
    EXPECT_EQ(decodeQr(shot), QStringLiteral("http://10.1.2.3:8000"));

    dialog->ip_combo->addItem(QStringLiteral("192.168.7.9"));
    dialog->ip_combo->setCurrentIndex(1);
    QTest::qWait(200);
    EXPECT_EQ(decodeQr(dialog->screen()->grabWindow(0).toImage()), QStringLiteral("http://192.168.7.9:8000"));
    dialog->accept();
}
