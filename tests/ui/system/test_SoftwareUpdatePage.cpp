// The software update page as the page host builds and drives it, against a local HTTPS
// update server with the test's own CA; archives signed with a throw-away Ed25519 key;
// the maker's updater is a stub script that notes its start.
#include "UpdateServerRig.h"

#include "core/Clock.h"
#include "core/ControllerModel.h"
#include "core/settings/Settings.h"
#include "ui/kit/FilePickerWidget.h"
#include "ui/kit/ResizablePushButton.h"
#include "ui/kit/SvgButton.h"
#include "ui/shell/MessageView.h"
#include "ui/system/MessageSoftwareUpdate.h"
#include "ui/system/UpdateArchive.h"
#include "support/FullDisk.h"

#include <QDialog>
#include <QFileSystemModel>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRandomGenerator>
#include <QStackedLayout>
#include <QTest>
#include <gtest/gtest.h>

using namespace updaterig;

namespace {

// Version 1.7.0 fits into the middle of this name; forcing 1.6.2 in a later test makes the page
// ask for "/QMX1.1.6.2.tar.gz" instead.
const QString kArchivePath = QStringLiteral("/QMX1.1.7.0.tar.gz");

// The fixed seed gives the same sequence on every call, so a shorter result is the start of a
// longer one: randomBytes(1000) equals the first 1000 bytes of randomBytes(200 * 1024). Tests that
// need differing contents rely on differing sizes or change a byte themselves.
QByteArray randomBytes(qsizetype size)
{
    QByteArray bytes(size, '\0');
    QRandomGenerator generator(7);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char(generator.bounded(256));
    return bytes;
}

// Gives each test a fresh server, update folder and page host, so exact comparisons of the request
// list and of the quit count start from nothing. The environment variables are shared by the whole
// process, so TearDown has to take them back. googletest calls TearDown after a skipped or failed
// SetUp too, when host may still be null; resetting a null pointer does nothing.
class UpdatePage : public ::testing::Test {
protected:
    void SetUp() override
    {
#ifndef QMX_TEST_HOOKS
        GTEST_SKIP() << "needs a build with QMX_TEST_HOOKS";
#endif
        ASSERT_TRUE(Pki::instance().ok());
        log = std::make_unique<LogLines>(dir.filePath(QStringLiteral("app.log")));
        server = std::make_unique<HttpsServer>();
        useServer(server->url());
        // The setting is saved, and the beta test turns it on without turning it back. Without
        // this line a later test could ask for the beta version file instead of the one it put on
        // the server.
        Settings().save_beta_updates(false);

        // The update folder does not exist yet: the page makes it.
        folder = dir.filePath(QStringLiteral("korvl"));
        updaterDir = dir.filePath(QStringLiteral("Updater"));
        QDir().mkpath(updaterDir);
        // The stub writes its log beside itself, found through $0, and not in its working
        // directory. So the log turns up in a known place wherever the page starts the script, and
        // the directory it reports can be checked on its own.
        writeFile(updaterDir + QStringLiteral("/Updater"),
                  "#!/bin/sh\necho \"started in $(pwd) with $# arguments\" >> \"$(dirname \"$0\")/updater.log\"\n");
        // writeFile makes a plain file; the owner's execute bit is needed before the script can be
        // started.
        QFile::setPermissions(updaterDir + QStringLiteral("/Updater"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("QMX_TEST_UPDATE_FOLDER", folder.toLocal8Bit());
        qputenv("QMX_TEST_UPDATER", (updaterDir + QStringLiteral("/Updater")).toLocal8Bit());
        qputenv("QMX_TEST_UPDATE_PUBKEY", Pki::instance().publicKey().toLocal8Bit());

        host = std::make_unique<MessageView>(nullptr, &controller());
        host->resize(800, 1280);
        host->show();
        // The host is the receiver of both connections, so destroying it in TearDown also cuts
        // them, and the host of an earlier test no longer answers the controller's requests.
        QObject::connect(&controller(), &ControllerModel::message_request, host.get(), &MessageView::show_message);
        QObject::connect(&controller(), &ControllerModel::message_dismiss, host.get(), &MessageView::dismiss_message_of);
    }
    void TearDown() override
    {
        // The host, and the page in it, goes first, while the server, the folders and the
        // variables it was set up with still exist.
        host.reset();
        for (const char *var : {"QMX_TEST_UPDATE_FOLDER", "QMX_TEST_UPDATER", "QMX_TEST_UPDATE_PUBKEY"})
            qunsetenv(var);
    }

    // Gives null when nothing is shown or when the current widget is of another type. The waits
    // call it anew on each turn, because a page can disappear while events run.
    MessageSoftwareUpdate *page() const { return qobject_cast<MessageSoftwareUpdate *>(host->current_widget.data()); }

    // Opens the page as the tool bar or the developer tab does; the quit is noted, not done.
    MessageSoftwareUpdate *open(const QVariant &args = QVariant())
    {
        // With no arguments the page starts its own version check. A list holding one version text
        // skips the check and the question and goes straight to the download of that version. The
        // page exists as soon as this call returns, so the quit can be replaced before the event
        // loop delivers any result.
        controller().display_message(MessageTypes::UPDATE, args);
        MessageSoftwareUpdate *shown = page();
        if (shown)
            shown->quit_application = [this] { ++quits; };
        return shown;
    }

    bool waitLog(const QString &line, int ms = 60000)
    {
        // Matches a whole line, not a part of one, and succeeds at once if the line is already
        // there. The wait runs the event loop, which is what lets the page's transfer go on; a
        // vanished page counts as "not yet" until the time runs out.
        return QTest::qWaitFor([&] { return page() && page()->logText().split('\n').contains(line); }, ms);
    }
    QStringList logLines() const { return page() ? page()->logText().split('\n') : QStringList(); }

    // The archive of 1.7.0 and its signature on the server.
    void serveArchive(const QByteArray &bytes, const Response &shape = Response())
    {
        // The signature is made from a file on disk, so the bytes are written there first and the
        // resulting .sig is read back. The shape brings the status and pace; its body is replaced
        // below, which is why callers leave it empty. A test that wants a bad pair calls this
        // first and then overwrites one of the two paths.
        const QString local = dir.filePath(QStringLiteral("served.tar.gz"));
        writeFile(local, bytes);
        ASSERT_TRUE(Pki::instance().sign(local, local + QStringLiteral(".sig")));
        Response archive = shape;
        archive.body = bytes;
        server->set(kArchivePath, archive);
        server->set(kArchivePath + QStringLiteral(".sig"), Response{200, readFile(local + QStringLiteral(".sig"))});
    }

    // The page stores an archive under this one name whatever the source was called, both for
    // downloads and for copies from a stick.
    QString archiveFile() const { return folder + QStringLiteral("/update.tar.gz"); }
    QString updaterLog() const { return updaterDir + QStringLiteral("/updater.log"); }
    // The shell creates the log before echo writes to it, so existence proves the start but not
    // the content. Whoever reads the text has to wait for its final newline.
    bool updaterStarted() const { return QFile::exists(updaterLog()); }

    void closePage()
    {
        // Insists on "Close" because the same button reads "Cancel" while a transfer runs, and a
        // click would then stop the transfer and leave the page open. The last check needs the
        // host to let go of the page within the click itself.
        ASSERT_TRUE(page());
        ASSERT_TRUE(page()->close_button->isEnabled());
        ASSERT_EQ(page()->close_button->text(), "Close");
        page()->close_button->click();
        ASSERT_FALSE(page());
    }

    // Members are destroyed in reverse order, so the directory, declared first, is removed last,
    // after the log reader, the server and the host that use paths or settings tied to it.
    QTemporaryDir dir;
    QString folder;
    QString updaterDir;
    std::unique_ptr<LogLines> log;
    std::unique_ptr<HttpsServer> server;
    std::unique_ptr<MessageView> host;
    int quits = 0;
};

TEST_F(UpdatePage, AFailedCheckLeavesThePickerAndAClosablePage)
{
    auto *shown = open();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->picker_title->text(), "Select Update Method:");
    EXPECT_EQ(shown->picker_title->objectName(), "ConnectTitle");
    EXPECT_EQ(shown->download_button->text(), "DOWNLOAD");
    EXPECT_EQ(shown->usb_button->text(), "UPDATE FROM FILE");
    EXPECT_EQ(shown->cancel_button->text(), "CANCEL");
    EXPECT_EQ(shown->cancel_button->objectName(), "KeyboardButtonRed");
    EXPECT_EQ(shown->close_button->objectName(), "JogButtonDisabled");
    EXPECT_FALSE(shown->close_button->isEnabled());

    // No version file on the server (404).
    ASSERT_TRUE(waitLog(QStringLiteral("Failed.")));
    // The check runs behind the picker: its failure must not take the operator away from the
    // choice of method.
    EXPECT_EQ(shown->stack->currentWidget(), shown->picker_page);
    // The finished check is not repeated by this click. The log below still holds a single
    // "Contacting Server..." line, so the page just brings up the result it already had.
    shown->download_button->click();
    EXPECT_EQ(shown->stack->currentWidget(), shown->progress_page);
    EXPECT_EQ(shown->progress_title->text(), "Checking for Updates");
    EXPECT_EQ(logLines(), (QStringList{"Contacting Server...", "Failed."}));
    EXPECT_TRUE(shown->close_button->isEnabled());
    EXPECT_EQ(shown->close_button->objectName(), "JogButton");
    EXPECT_TRUE(log->contains(QStringLiteral("WARNING Unable to check for updates, HTTP error.")));
    closePage();
}

TEST_F(UpdatePage, TheVersionCheckNeverHoldsTheOperatorsInput)
{
    // The server takes the request and then says nothing: the check waits up to its
    // time-out, with the page (and the rest of the window) in the operator's hands.
    Response silent{200, "1.7.0\n"};
    // Zero bytes of the body are sent before the server goes quiet, so the request arrives but the
    // version never does.
    silent.stallAfter = 0;
    server->set(QStringLiteral("/qmx1.version"), silent);
    auto *shown = open();
    ASSERT_TRUE(shown);
    // Waiting for the request first makes sure the check is really in flight; otherwise the click
    // below could come before it had begun.
    ASSERT_TRUE(QTest::qWaitFor([&] { return server->requests().contains(QStringLiteral("/qmx1.version")); }, 60000));
    EXPECT_EQ(logLines(), QStringList{"Contacting Server..."}) << "the wait did not hold this test either";
    shown->download_button->click();
    EXPECT_EQ(shown->stack->currentWidget(), shown->progress_page);
    // Leaving drops the check.
    closePage();
}

TEST_F(UpdatePage, UpToDateAndBetaChecksSayWhatTheyFound)
{
    // Has to be saved before the page opens, since opening starts the check that reads it.
    Settings().save_beta_updates(true);
    server->set(QStringLiteral("/qmx1-beta.version"), Response{200, "1.6.3\n"});
    ASSERT_TRUE(open());
    ASSERT_TRUE(waitLog(QStringLiteral("Software is up-to-date.")));
    // The served version equals the program's own, 1.6.3, so there is nothing newer to offer. This
    // text and the other expected logs name that version literally and have to follow when the
    // program's version changes.
    EXPECT_EQ(logLines(), (QStringList{"Contacting Server...", "USING BETA UPDATES!", "Success.", "Available version 1.6.3",
                                       "Current version 1.6.3", "Software is up-to-date."}));
    EXPECT_TRUE(page()->close_button->isEnabled());
    EXPECT_EQ(server->requests(), QStringList{QStringLiteral("/qmx1-beta.version")});
}

TEST_F(UpdatePage, ANewerVersionAcceptedIsDownloadedCheckedAndHandedToTheUpdater)
{
    server->set(QStringLiteral("/qmx1.version"), Response{200, "1.7.0\n"});
    const QByteArray archive = randomBytes(700 * 1024);
    serveArchive(archive, Response{200, {}, 64 * 1024, 60});
    // Must exist before the page opens: the question appears as soon as the check finds 1.7.0, and
    // a modal box with nobody to answer it would hold the test. Each box is recorded as
    // "title|text".
    BoxAnswerer yes(QMessageBox::Yes);
    ASSERT_TRUE(open());

    // The quit is the last step of the path, so once it is counted the log is complete and can be
    // compared line by line.
    ASSERT_TRUE(QTest::qWaitFor([&] { return quits == 1; }, 60000)) << logLines().join('\n').toStdString();
    EXPECT_EQ(yes.seen, QStringList{QStringLiteral("Confirm Update|New software is available.\nWould you like to update?")});
    const QStringList lines = logLines();
    const QStringList expectedStart{"Contacting Server...", "Success.", "Available version 1.7.0", "Current version 1.6.3",
                                    "New version available.", "Starting download...",
                                    QStringLiteral("File size: %1").arg(archive.size())};
    EXPECT_EQ(lines.mid(0, expectedStart.size()), expectedStart);
    // Seven opening lines, one speed line and three closing ones make eleven. The speed is at
    // index 7 and the closing lines begin at index 8; a speed line appended on each update would
    // break the count.
    ASSERT_EQ(lines.size(), expectedStart.size() + 4);
    // The speed line, rewritten in place while the bytes came.
    EXPECT_TRUE(lines[7].startsWith("Speed: ") && (lines[7].endsWith(" KB/s") || lines[7].endsWith(" MB/s")))
        << lines[7].toStdString();
    EXPECT_EQ(lines.mid(8), (QStringList{"Download complete", "Update file verified.", "Starting updater..."}));
    EXPECT_EQ(page()->progress_bar->value(), page()->progress_bar->maximum());
    EXPECT_EQ(page()->progress_bar->maximum(), archive.size());

    EXPECT_EQ(readFile(archiveFile()), archive);
    ASSERT_TRUE(QTest::qWaitFor([&] { return updaterStarted(); }, 60000));
    // Waits for the newline, because the file can be seen between its creation and the echo that
    // fills it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return readFile(updaterLog()).endsWith('\n'); }, 60000));
    EXPECT_EQ(readFile(updaterLog()), "started in " + QDir(updaterDir).canonicalPath().toUtf8() + " with 0 arguments\n");
    // The order matters too: the signature is asked for after the archive.
    EXPECT_EQ(server->requests(),
              (QStringList{QStringLiteral("/qmx1.version"), kArchivePath, kArchivePath + QStringLiteral(".sig")}));
    EXPECT_TRUE(log->contains(QStringLiteral("INFO Update file verified: ") + archiveFile()));
}

TEST_F(UpdatePage, AnArchiveThatIsNotTheSignedOneIsRefusedAndDeleted)
{
    const QByteArray archive = randomBytes(200 * 1024);
    struct Case {
        const char *name;
        std::function<void()> serve;
        QString reason;
    };
    const QString sigPath = kArchivePath + QStringLiteral(".sig");
    // Each serve function begins with serveArchive, which restores a matching pair, and then
    // spoils one side of it. So no case depends on what the case before left on the server.
    const Case cases[] = {
        {"a flipped byte",
         [&] {
             serveArchive(archive);
             QByteArray flipped = archive;
             // Flipping the lowest bit always changes the byte and keeps the length, so the size
             // cannot give the change away; the signature has to.
             flipped[1234] = char(flipped[1234] ^ 0x01);
             server->set(kArchivePath, Response{200, flipped});
         },
         QStringLiteral("Update refused: the signature does not match.")},
        {"no signature",
         [&] {
             serveArchive(archive);
             server->remove(sigPath);
         },
         QStringLiteral("Update refused: the update file has no signature.")},
        {"the signature of another file",
         [&] {
             // These 1000 bytes are the start of the archive served next, so the signature is a
             // genuine one over a prefix of the file. It must not pass for the whole.
             serveArchive(randomBytes(1000));
             server->set(kArchivePath, Response{200, archive});
         },
         QStringLiteral("Update refused: the signature does not match.")},
        {"a signature by another key",
         [&] {
             serveArchive(archive);
             const QString local = dir.filePath(QStringLiteral("served.tar.gz"));
             // The last argument selects the other key; the file signed is the very one that is
             // served.
             ASSERT_TRUE(Pki::instance().sign(local, local + QStringLiteral(".other"), true));
             server->set(sigPath, Response{200, readFile(local + QStringLiteral(".other"))});
         },
         QStringLiteral("Update refused: the signature does not match.")},
        {"a truncated signature",
         [&] {
             serveArchive(archive);
             // An Ed25519 signature has 64 bytes. One byte fewer is reported as malformed, a
             // different reason from a full-length signature that does not match.
             server->set(sigPath, Response{200, QByteArray(63, 'x')});
         },
         QStringLiteral("Update refused: the signature is malformed.")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.serve();
        ASSERT_TRUE(open(QVariantList{QStringLiteral("1.7.0")}));
        ASSERT_TRUE(waitLog(QStringLiteral("The update file was deleted."))) << logLines().join('\n').toStdString();
        // The comparison starts at "Download complete" because the speed line before it varies
        // from run to run.
        EXPECT_EQ(logLines().mid(logLines().indexOf(QStringLiteral("Download complete"))),
                  (QStringList{"Download complete", c.reason, "The update file was deleted."}));
        EXPECT_FALSE(QFile::exists(archiveFile()));
        // The fetched signature must go together with the refused archive.
        EXPECT_FALSE(QFile::exists(archiveFile() + QStringLiteral(".sig")));
        EXPECT_EQ(quits, 0);
        EXPECT_FALSE(updaterStarted());
        closePage();
    }
    // The operator's forced version, older than our own, names its archive unchanged.
    server->clearRequests();
    // Nothing is served under this name, so the download fails. The request list then shows that
    // the older version was asked for as given, and that no signature is requested once the
    // archive itself has failed.
    ASSERT_TRUE(open(QVariantList{QStringLiteral("1.6.2")}));
    ASSERT_TRUE(waitLog(QStringLiteral("Download failed")));
    EXPECT_EQ(server->requests(), QStringList{QStringLiteral("/QMX1.1.6.2.tar.gz")});
}

TEST_F(UpdatePage, DownloadsThatGoWrongFailAndStayClosable)
{
    struct Case {
        const char *name;
        Response response;
    };
    // The last two cases send three bytes but announce another length. One byte over the limit is
    // refused on the announcement, and ten announced against three received counts as a broken
    // transfer, not as a small archive.
    const Case cases[] = {
        {"no archive (404)", Response{404, "gone"}},
        {"no Content-Length", Response{200, "abc", 0, 10, -1, false}},
        {"over the size limit", Response{200, "abc", 0, 10, -1, true, UpdateArchive::kMaxArchiveBytes + 1}},
        {"shorter than announced", Response{200, "abc", 0, 10, -1, true, 10}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        server->set(kArchivePath, c.response);
        ASSERT_TRUE(open(QVariantList{QStringLiteral("1.7.0")}));
        ASSERT_TRUE(waitLog(QStringLiteral("Download failed")));
        // A failed download puts the bar back to its start, so no partial progress stays on show.
        EXPECT_EQ(page()->progress_bar->value(), page()->progress_bar->minimum());
        EXPECT_FALSE(logLines().contains(QStringLiteral("Download complete")));
        EXPECT_EQ(quits, 0);
        closePage();
    }
}

TEST_F(UpdatePage, CancelDuringADownload)
{
    // Large and sent in slow pieces, so that the transfer is still under way when the click comes.
    serveArchive(randomBytes(4 * 1024 * 1024), Response{200, {}, 16 * 1024, 20});
    ASSERT_TRUE(open(QVariantList{QStringLiteral("1.7.0")}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return page()->close_button->text() == "Cancel"; }, 60000));
    EXPECT_EQ(page()->close_button->objectName(), "KeyboardButtonRed");
    // Some bytes must have arrived first; otherwise the bar being back at 0 at the end would prove
    // nothing.
    ASSERT_TRUE(QTest::qWaitFor([&] { return page()->progress_bar->value() > 0; }, 60000));
    page()->close_button->click();
    EXPECT_TRUE(logLines().contains(QStringLiteral("Cancelling...")));
    // After the click the button stays disabled until the transfer has really ended, so a second
    // cancel or an early close cannot come in between.
    EXPECT_FALSE(page()->close_button->isEnabled());
    ASSERT_TRUE(waitLog(QStringLiteral("Download failed")));
    EXPECT_EQ(page()->close_button->text(), "Close");
    EXPECT_TRUE(page()->close_button->isEnabled());
    EXPECT_EQ(page()->progress_bar->value(), 0);
    EXPECT_FALSE(updaterStarted());
    closePage();
}

TEST_F(UpdatePage, AStalledDownloadEndsAfterItsInactivityTimeOut)
{
    ManualClock clock;
    // The server goes quiet after 1000 bytes, which is the value the progress bar is expected to
    // reach and stay at.
    serveArchive(randomBytes(300 * 1024), Response{200, {}, 0, 10, 1000});
    ASSERT_TRUE(open(QVariantList{QStringLiteral("1.7.0")}));
    // Replaced before any events run after opening, so the page measures the silence on the test's
    // clock and the test need not sit through the real time-out.
    page()->clock = &clock;
    ASSERT_TRUE(QTest::qWaitFor([&] { return page()->progress_bar->value() == 1000; }, 60000));
    // Stops 1000 ms short of the limit, where the download must still be alive. The later step of
    // 1000 ms brings the silence to exactly the limit, which is enough to end it.
    clock.advance(UpdateArchive::kInactivityTimeoutMs - 1000);
    // Real time for the page to look at the clock. Without it the check below would pass simply
    // because nothing had run.
    QTest::qWait(300);
    EXPECT_FALSE(logLines().contains(QStringLiteral("Download failed")));
    clock.advance(1000);
    ASSERT_TRUE(waitLog(QStringLiteral("Download failed")));
}

TEST_F(UpdatePage, AVersionTextThatIsNotThreeNumbersIsRefusedBeforeAnyRequest)
{
    // The text becomes part of a request path, so path steps, query and fragment marks, spaces and
    // a missing third number are all tried. The trailing newline is there because a pattern ending
    // in $ can accept one.
    for (const QString &text : {QStringLiteral("1.6.2/../x"), QStringLiteral("1.6"), QStringLiteral("1.6.2\n"),
                                QStringLiteral("1.6.2?a=b"), QStringLiteral(" 1.6.2"), QStringLiteral("1.6.2#"),
                                QStringLiteral("../../1.6.2"), QString()}) {
        SCOPED_TRACE(text.toStdString());
        ASSERT_TRUE(open(QVariantList{text}));
        // The log is compared line by line, so just the part before a newline can be matched. For
        // the empty text, split still gives one empty entry, and the expected line ends after the
        // colon and space.
        ASSERT_TRUE(waitLog(QStringLiteral("Invalid version number: ") + text.split('\n').first()));
        EXPECT_EQ(page()->stack->currentWidget(), page()->progress_page);
        closePage();
    }
    EXPECT_TRUE(server->requests().isEmpty());
    // The page makes the folder when it prepares a transfer, so its absence shows that the text
    // was refused before that step.
    EXPECT_FALSE(QFileInfo::exists(folder)) << "nothing was prepared either";
}

// Picks `file` in the touch file picker as soon as it opens.
void pickInPicker(const QString &file, bool *picked)
{
    // On the heap because it has to outlive this function: the dialog opens later, inside the
    // caller's click, and its own event loop is what fires the timer. The flag is kept as a
    // pointer, so the caller's variable must live until the pick is done.
    auto *timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [timer, file, picked] {
        auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        auto *picker = dialog ? dialog->findChild<FilePickerWidget *>() : nullptr;
        if (!picker)
            return;
        // QFileSystemModel reads directories in the background, so the file may not be known yet;
        // an invalid index means trying again on the next tick.
        const QModelIndex index = picker->fileModel()->index(file);
        if (!index.isValid())
            return;
        // Stopped before the clicks, which can run events themselves; a second tick would
        // otherwise pick again.
        timer->stop();
        timer->deleteLater();
        picker->file_click(index);
        for (QPushButton *button : dialog->findChildren<QPushButton *>())
            if (button->text() == "IMPORT")
                button->click();
        *picked = true;
    });
    timer->start(10);
}

TEST_F(UpdatePage, AnArchiveFromTheUsbStickIsCopiedCheckedAndHandedOver)
{
    const QString usb = dir.filePath(QStringLiteral("usb"));
    QDir().mkpath(usb);
    // The extra 17 bytes keep the size off any round block boundary, so a copy that lost its last
    // short piece would show.
    const QByteArray archive = randomBytes(3 * 1024 * 1024 + 17);
    const QString file = usb + QStringLiteral("/QMX1.1.7.0.tar.gz");
    writeFile(file, archive);
    ASSERT_TRUE(Pki::instance().sign(file, file + QStringLiteral(".sig")));

    ASSERT_TRUE(open());
    // The page's own check must be over first, so that its lines cannot fall into the log of the
    // copy.
    ASSERT_TRUE(waitLog(QStringLiteral("Failed.")));
    page()->usb_root = usb;
    bool picked = false;
    // Armed before the click, since the click returns only after the picker has closed. The path
    // is canonical in case the temporary directory is reached through a link.
    pickInPicker(QDir(file).canonicalPath(), &picked);
    page()->usb_button->click();
    ASSERT_TRUE(picked);
    ASSERT_TRUE(QTest::qWaitFor([&] { return quits == 1; }, 60000)) << logLines().join('\n').toStdString();
    // A copy keeps the speed line at its initial "0 KB/s", without decimals, so unlike a
    // download's log this one can be compared exactly.
    EXPECT_EQ(logLines(), (QStringList{"Copying update file: QMX1.1.7.0.tar.gz", QStringLiteral("File size: %1").arg(archive.size()),
                                       "Speed: 0 KB/s", "Copy complete.", "Update file verified.", "Starting updater..."}));
    EXPECT_EQ(readFile(archiveFile()), archive);
    ASSERT_TRUE(QTest::qWaitFor([&] { return updaterStarted(); }, 60000));

    // The same file without its signature beside it: copied, refused, deleted.
    QFile::remove(updaterLog());
    QFile::remove(file + QStringLiteral(".sig"));
    // The page is still usable because the quit was counted, not carried out. The file goes in
    // directly, past the picker; the old updater log was removed so that a new one would reveal a
    // second start.
    page()->take_update_file(file);
    ASSERT_TRUE(waitLog(QStringLiteral("The update file was deleted.")));
    EXPECT_EQ(logLines(), (QStringList{"Copying update file: QMX1.1.7.0.tar.gz", QStringLiteral("File size: %1").arg(archive.size()),
                                       "Speed: 0 KB/s", "Copy complete.", "Update refused: the update file has no signature.",
                                       "The update file was deleted."}));
    EXPECT_FALSE(QFile::exists(archiveFile()));
    EXPECT_EQ(quits, 1);
    EXPECT_FALSE(updaterStarted());
    closePage();
}

TEST_F(UpdatePage, CopiesThatCannotStartOrAreCancelled)
{
    ASSERT_TRUE(open());
    ASSERT_TRUE(waitLog(QStringLiteral("Failed.")));
    {
        BoxAnswerer ok;
        // Refused by its name, before the question whether it exists: the box has already been
        // answered when the call returns, and the picker stays in front.
        page()->take_update_file(dir.filePath(QStringLiteral("update.zip")));
        EXPECT_EQ(ok.seen, QStringList{QStringLiteral("Error|Invalid update file.\n")});
        EXPECT_EQ(page()->stack->currentWidget(), page()->picker_page);
    }
    {
        BoxAnswerer ok;
        page()->take_update_file(dir.filePath(QStringLiteral("missing.tar.gz")));
        // Here the failure arrives through the event loop, because the copy runs after the call
        // has returned.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !ok.seen.isEmpty(); }, 60000));
        const QStringList lines = logLines();
        ASSERT_EQ(lines.size(), 2);
        EXPECT_TRUE(lines[1].startsWith("Copy failed: ")) << lines[1].toStdString();
        // The wording comes from the system, so it is not fixed here; what counts is that there is
        // one and that the log and the box agree.
        const QString reason = lines[1].mid(QStringLiteral("Copy failed: ").size());
        EXPECT_FALSE(reason.isEmpty());
        EXPECT_EQ(ok.seen, QStringList{QStringLiteral("Error|Could not copy update file.\n") + reason});
        EXPECT_TRUE(page()->close_button->isEnabled());
    }
    {
        // A large file: the cancel is seen long before its end.
        const QString big = dir.filePath(QStringLiteral("big.tar.gz"));
        QFile f(big);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Sets the length without writing any data, so the large file is made quickly.
        ASSERT_TRUE(f.resize(256LL * 1024 * 1024));
        f.close();
        BoxAnswerer ok;
        page()->take_update_file(big);
        // No events run between the two calls, so the button must already act as a cancel when
        // take_update_file returns.
        page()->close_button->click();
        ASSERT_TRUE(waitLog(QStringLiteral("Copy aborted.")));
        const QStringList lines = logLines();
        EXPECT_EQ(lines.last(), "Copy aborted.");
        EXPECT_EQ(lines.count(QStringLiteral("Cancelling...")), 1);
        EXPECT_FALSE(lines.contains(QStringLiteral("Copy complete.")));
        // An abort the operator asked for is not an error, so no box may appear.
        EXPECT_TRUE(ok.seen.isEmpty());
        EXPECT_EQ(page()->close_button->text(), "Close");
        EXPECT_TRUE(page()->close_button->isEnabled());
    }
    closePage();
}

// A copy onto a full disk: the archive already there stays whole, no file is left in
// its place or beside it, and the reason is said (a real full tmpfs where mounting is
// allowed).
TEST_F(UpdatePage, ACopyOntoAFullDiskKeepsTheArchiveThereAndSaysWhy)
{
    const QString usb = dir.filePath(QStringLiteral("usb"));
    QDir().mkpath(usb);
    const QString file = usb + QStringLiteral("/QMX1.1.7.0.tar.gz");
    writeFile(file, randomBytes(3 * 1024 * 1024));
    ASSERT_TRUE(Pki::instance().sign(file, file + QStringLiteral(".sig")));
    const QString small = usb + QStringLiteral("/QMX1.1.7.1.tar.gz");
    writeFile(small, randomBytes(20 * 1024));
    const QString reason = QStringLiteral("No space left on the panel's storage");

    // Set up before anything is written to the folder, so that the old archive lies on the small
    // disk. The 3 MiB source exceeds its 512 KiB outright; the 20 KiB one would fit but for the
    // filling, so both kinds of failure are covered.
    fulldisk::FullDisk disk(folder, 512 * 1024);
    const QByteArray old = randomBytes(100 * 1024);
    writeFile(archiveFile(), old);
    ASSERT_TRUE(open());
    ASSERT_TRUE(waitLog(QStringLiteral("Failed.")));
    disk.fill();
    for (const QString &source : {file, small}) {
        SCOPED_TRACE(source.toStdString());
        BoxAnswerer ok;
        page()->take_update_file(source);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !ok.seen.isEmpty(); }, 60000));
        EXPECT_EQ(ok.seen, QStringList{QStringLiteral("Error|Could not copy update file.\n") + reason});
        // Index 3 follows the lines for the name, the size and the speed. value() gives an empty
        // text if the log is shorter, so the check fails instead of reading past the end.
        EXPECT_EQ(logLines().value(3), QStringLiteral("Copy failed: ") + reason);
        EXPECT_EQ(readFile(archiveFile()), old);
        // The old archive alone may remain; a partly written file beside it would show up here.
        EXPECT_EQ(disk.entries(), QStringList{QStringLiteral("update.tar.gz")});
    }
    // Nothing there before: nothing there after.
    QFile::remove(archiveFile());
    // Deleting the 100 KiB archive freed more than the 20 KiB copy needs, so the disk has to be
    // filled again.
    disk.fill();
    {
        BoxAnswerer ok;
        page()->take_update_file(small);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !ok.seen.isEmpty(); }, 60000));
        EXPECT_EQ(disk.entries(), QStringList());
    }
    disk.release();
    closePage();
}

TEST_F(UpdatePage, ThePageGoneDuringADownloadCancelsIt)
{
    serveArchive(randomBytes(4 * 1024 * 1024), Response{200, {}, 16 * 1024, 20});
    ASSERT_TRUE(open(QVariantList{QStringLiteral("1.7.0")}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return page()->progress_bar->value() > 0; }, 60000));
    // Taken while the page still exists. A QPointer becomes null when its object is deleted, so it
    // can tell afterwards whether the downloader went too.
    QPointer<Downloader> download = page()->downloader();
    ASSERT_TRUE(download);
    // Takes the page away without its Close button, as the controller can do at any moment, so the
    // cancel has to come from the page's own end.
    controller().dismiss_message();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page(); }, 60000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return download.isNull(); }, 60000)) << "the thread ends and goes";
    EXPECT_FALSE(QFile::exists(archiveFile() + QStringLiteral(".sig")));
}

TEST(UpdatePageText, SpeedIsShownInKilobytesUpToOneMegabytePerSecond)
{
    // The unit changes just above 1048576 bytes per second: that value itself is still 1024.00
    // KB/s, while one byte more is shown as 1.00 MB/s after rounding.
    EXPECT_EQ(MessageSoftwareUpdate::speedText(0), "0.00 KB/s");
    EXPECT_EQ(MessageSoftwareUpdate::speedText(1536), "1.50 KB/s");
    EXPECT_EQ(MessageSoftwareUpdate::speedText(1048576), "1024.00 KB/s");
    EXPECT_EQ(MessageSoftwareUpdate::speedText(1048577), "1.00 MB/s");
    EXPECT_EQ(MessageSoftwareUpdate::speedText(3.5 * 1048576), "3.50 MB/s");

    MessageSoftwareUpdate page(nullptr);
    page.setFileSize(4096);
    page.updateSpeed(1048576);
    EXPECT_EQ(page.logText(), "File size: 4096\nSpeed: 1024.00 KB/s");
    // A second speed replaces the last line instead of adding one, so the log stays at two lines
    // however often it is updated.
    page.updateSpeed(2 * 1048576);
    EXPECT_EQ(page.logText(), "File size: 4096\nSpeed: 2.00 MB/s");
    EXPECT_EQ(page.progress_bar->maximum(), 4096);
}

} // namespace
