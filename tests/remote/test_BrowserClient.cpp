// The browser client in headless Chromium against the whole program on qmx-board-sim:
// the page comes from the program's HTTP server and talks to its WebSocket server.
// Telemetry follows the simulated machine, a file uploaded from the browser lands in the
// G-code folder and refreshes the file page, a download equals the file, the tool table
// shows and an edit reaches the panel's table; outside text stays text. Screenshots at
// phone and desktop sizes go to $QMX_GALLERY_DIR (default: gallery/web-client in the
// build tree).
#include "support/BoardSimFixture.h"
#include "tests/remote/RemoteProgramRig.h"
#include "tests/remote/CdpBrowser.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QBuffer>
#include <QImage>
#include <QJsonArray>
#include <QPainter>
#include <QRegularExpression>
#include <gtest/gtest.h>

using boardsim::BoardSimProcess;
using boardsim::waitUntil;
using qmxprogram::ProgramProcess;
using remotetest::CdpBrowser;
using remotetest::readFile;
using remotetest::writeFile;

namespace {

constexpr int kStartMs = 180000;

QString galleryDir()
{
    QString dir = qEnvironmentVariable("QMX_GALLERY_DIR");
    if (dir.isEmpty())
        dir = QString::fromUtf8(QMX_BIN_DIR) + QStringLiteral("/../gallery/web-client");
    QDir().mkpath(dir);
    return QDir(dir).absolutePath();
}

} // namespace

class BrowserClient : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (CdpBrowser::chromium().isEmpty())
            return; // each test skips
        sim = new BoardSimProcess();
        ASSERT_TRUE(sim->start());
        ASSERT_TRUE(rig.start({ProgramProcess::boardPort(sim->link())}, kStartMs));
        program = rig.program;
        home = rig.home;
        wsPort = rig.wsPort;
        webPort = rig.webPort;
        // A file to preview and download, with a name that looks like markup.
        ASSERT_TRUE(writeFile(home + "/gcode/parts/bracket.nc", "(bracket)\nG21 G90\nG0 X0 Y0\nG1 X25.4 Y10 F800\nM30\n"));
        ASSERT_TRUE(writeFile(home + "/gcode/<img src=x onerror=alert(1)>.nc", "G0 X1\n"));

        browser = new CdpBrowser();
        const QString error = browser->start();
        ASSERT_TRUE(error.isEmpty()) << error.toStdString();
        // The page's sockets are kept where a test can hand them a message, so the
        // client's rendering of messages can be judged whatever the server sends.
        browser->call(QStringLiteral("Page.addScriptToEvaluateOnNewDocument"), {{"source", QStringLiteral(R"JS(
            (() => {
              const Native = window.WebSocket;
              window.__sockets = [];
              const Wrapped = function (url, protocols) {
                const s = protocols === undefined ? new Native(url) : new Native(url, protocols);
                window.__sockets.push(s);
                return s;
              };
              Wrapped.prototype = Native.prototype;
              for (const k of ['CONNECTING', 'OPEN', 'CLOSING', 'CLOSED']) Wrapped[k] = Native[k];
              window.WebSocket = Wrapped;
              window.__deliver = (text) => window.__sockets[window.__sockets.length - 1]
                .dispatchEvent(new MessageEvent('message', { data: text }));
              // The buffers the page hands its workers; `noworker` stands for a browser
              // that cannot start one.
              window.__handedToWorkers = 0;
              const NativeWorker = window.Worker;
              window.Worker = new URLSearchParams(location.search).has('noworker') ? undefined : function (url) {
                const w = new NativeWorker(url);
                const post = w.postMessage.bind(w);
                w.postMessage = (m, transfer) => {
                  if (transfer && transfer.length) ++window.__handedToWorkers;
                  return transfer === undefined ? post(m) : post(m, transfer);
                };
                // `window.__refuseBlobs` blobs come back refused, as from a browser out of room.
                window.__refuseBlobs = 0;
                let handler = null;
                w.addEventListener('message', (e) => {
                  if (!handler) return;
                  if (e.data && e.data.blob && window.__refuseBlobs > 0) {
                    --window.__refuseBlobs;
                    handler({ data: { ...e.data, blob: null } });
                  } else {
                    handler(e);
                  }
                });
                Object.defineProperty(w, 'onmessage', { set: (f) => { handler = f; }, get: () => handler });
                return w;
              };
            })();)JS")}});
        ASSERT_TRUE(browser->navigate(pageUrl()));
        // Connected, and the board found: the machine reads Ready.
        ASSERT_TRUE(browser->waitFor("document.getElementById('conn').classList.contains('conn-up')", kStartMs))
            << browser->text("document.getElementById('conn-text').textContent").toStdString();
        ASSERT_TRUE(browser->waitFor("document.getElementById('state').textContent === 'Ready'", kStartMs))
            << browser->text("document.getElementById('state').textContent").toStdString();
    }

    static void TearDownTestSuite()
    {
        if (browser) {
            const QStringList errors = browser->pageErrors();
            EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
        }
        delete browser;
        browser = nullptr;
        rig.stop(30000);
        program = nullptr;
        delete sim;
        sim = nullptr;
    }

    void SetUp() override
    {
        if (CdpBrowser::chromium().isEmpty())
            GTEST_SKIP() << "chromium is not installed (scripts/install-deps.sh installs it)";
        ASSERT_NE(browser, nullptr);
    }

    static QString pageUrl() { return QStringLiteral("http://127.0.0.1:%1/?ws=%2").arg(webPort).arg(wsPort); }
    QString output() { return QString::fromUtf8(program->output()); }
    QString text(const QString &id) { return browser->text(QStringLiteral("document.getElementById('%1').textContent").arg(id)); }
    void view(const char *name)
    {
        browser->eval(QStringLiteral("document.getElementById('nav-%1').click()").arg(QLatin1String(name)));
    }
    // The row of the shown folder whose path ends with `tail`, and the preview's Download.
    static QString fileRow(const QString &tail)
    {
        return QStringLiteral("[...document.querySelectorAll('#file-list .file-row')].find(r => r.dataset.path.endsWith('%1'))").arg(tail);
    }
    static QString downloadButton()
    {
        return QStringLiteral("[...document.querySelectorAll('#preview-actions button')].find(b => b.textContent === 'Download')");
    }
    // Hands the page one message as if the server had sent it.
    void deliver(const QJsonObject &message)
    {
        browser->eval(QStringLiteral("window.__deliver(%1)")
                          .arg(CdpBrowser::jsString(QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact)))));
    }
    // Uploads `source` with the page's file input; true once the panel's files page has
    // heard that it landed.
    bool uploadFromPage(const QString &source)
    {
        const qsizetype refreshes = output().count("TEST file page refresh: file_uploaded");
        return browser->setInputFiles(QStringLiteral("#upload-input"), {source}) &&
               waitUntil([&] { return output().count("TEST file page refresh: file_uploaded") > refreshes; });
    }
    void shoot(const QString &name)
    {
        waitUntil([] { return false; }, 400); // let the last change paint
        EXPECT_TRUE(browser->screenshot(galleryDir() + QLatin1Char('/') + name + QStringLiteral(".png"))) << name.toStdString();
    }

    static inline BoardSimProcess *sim = nullptr;
    static inline remotetest::RemoteProgramRig rig;
    static inline ProgramProcess *program = nullptr;
    static inline CdpBrowser *browser = nullptr;
    static inline QString home;
    static inline quint16 wsPort = 0;
    static inline quint16 webPort = 0;
};

TEST_F(BrowserClient, TelemetryFollowsTheSimulatedMachine)
{
    browser->setViewport(390, 844, true, 2);
    view("machine");
    ASSERT_TRUE(sim->control("pos 12.5,-3.25,-1.0625,0"));
    ASSERT_TRUE(browser->waitFor("document.getElementById('pos-mx').textContent === '12.500'"))
        << text("pos-mx").toStdString();
    EXPECT_TRUE(browser->waitFor("document.getElementById('pos-my').textContent === '-3.250'"));
    EXPECT_TRUE(browser->waitFor("document.getElementById('pos-mz').textContent === '-1.063'"));
    shoot(QStringLiteral("phone-machine"));

    ASSERT_TRUE(sim->control("pos 100,200,-30,45"));
    ASSERT_TRUE(browser->waitFor("document.getElementById('pos-mx').textContent === '100.000'"));
    EXPECT_TRUE(browser->waitFor("document.getElementById('pos-ma').textContent === '45.000'"));
    // The state read-out changes with the board's state: a hold, then ready again.
    ASSERT_TRUE(sim->control("state 3"));
    EXPECT_TRUE(browser->waitFor("document.getElementById('state').textContent === 'Hold'"));
    EXPECT_EQ(text("top-state"), "Hold");
    ASSERT_TRUE(sim->control("state 1"));
    EXPECT_TRUE(browser->waitFor("document.getElementById('state').textContent === 'Ready'"));

    browser->setViewport(1440, 900, false);
    shoot(QStringLiteral("desktop-machine"));
}

TEST_F(BrowserClient, UploadDownloadAndNamesShownAsText)
{
    browser->setViewport(1440, 900, false);
    view("files");
    ASSERT_TRUE(browser->waitFor("!!document.querySelector('#file-list .file-row[data-path=\"parts\"]')"));
    // A file named like markup is listed by its name, and no element came of it.
    EXPECT_TRUE(browser->eval("[...document.querySelectorAll('#file-list .file-name')]"
                              ".some(n => n.textContent === '<img src=x onerror=alert(1)>.nc')").toBool());
    EXPECT_EQ(browser->eval("document.querySelectorAll('#file-list img').length").toInt(), 0);

    // Upload from the browser's file input: 300 kB, several pieces with the checksum.
    QByteArray payload;
    for (int i = 0; payload.size() < 300000; ++i)
        payload += QStringLiteral("G1 X%1 Y%2 F1200\n").arg(i % 500).arg((i * 7) % 300).toUtf8();
    QTemporaryDir local;
    const QString source = local.filePath(QStringLiteral("from browser.nc"));
    ASSERT_TRUE(writeFile(source, payload));
    ASSERT_TRUE(uploadFromPage(source)) << output().right(3000).toStdString();
    EXPECT_EQ(readFile(home + "/gcode/from browser.nc"), payload);
    // The page lists it and says it landed.
    EXPECT_TRUE(browser->waitFor("!!document.querySelector('#file-list .file-row[data-path=\"from browser.nc\"]')"));
    EXPECT_TRUE(browser->waitFor("[...document.querySelectorAll('.transfer.done')].some(t => t.textContent.includes('from browser.nc'))"));
    shoot(QStringLiteral("desktop-files-uploaded"));

    // Into a folder, preview, then download: the bytes are the file's.
    browser->eval("document.querySelector('#file-list .file-row[data-path=\"parts\"]').click()");
    ASSERT_TRUE(browser->waitFor("!!document.querySelector('#file-list .file-row[data-path=\"parts/bracket.nc\"]')"));
    browser->eval("document.querySelector('#file-list .file-row[data-path=\"parts/bracket.nc\"]').click()");
    ASSERT_TRUE(browser->waitFor("document.getElementById('preview').textContent.includes('G1 X25.4 Y10 F800')"));
    shoot(QStringLiteral("desktop-files-preview"));

    QTemporaryDir downloads;
    ASSERT_TRUE(browser->allowDownloads(downloads.path()));
    browser->eval(downloadButton() + QStringLiteral(".click()"));
    const QString got = downloads.filePath(QStringLiteral("bracket.nc"));
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(got) && readFile(got) == readFile(home + "/gcode/parts/bracket.nc"); }))
        << QDir(downloads.path()).entryList().join(' ').toStdString();

    // The phone: the preview as a sheet over the list.
    browser->setViewport(390, 844, true, 2);
    shoot(QStringLiteral("phone-files-preview"));
    browser->eval("document.getElementById('preview-close').click()");
    shoot(QStringLiteral("phone-files"));

    // A new folder and a rename through the page's own dialogs.
    browser->eval("document.getElementById('btn-newfolder').click()");
    ASSERT_TRUE(browser->waitFor("!!document.getElementById('folder-input')"));
    browser->eval("document.getElementById('folder-input').value = 'fixtures'; "
                  "document.querySelector('#modal-actions .btn-primary').click()");
    EXPECT_TRUE(waitUntil([&] { return QFileInfo(home + "/gcode/parts/fixtures").isDir(); }));
}

// A folder tree changes only the rows of the entries that changed: another client's upload,
// deletion and new file, and a preview opened, leave every other row as it was, so a large
// folder costs a transfer nothing while trees come.
TEST_F(BrowserClient, ATreeChangesOnlyTheRowsOfEntriesThatChanged)
{
    browser->setViewport(1440, 900, false);
    for (int i = 0; i < 40; ++i)
        ASSERT_TRUE(writeFile(home + QStringLiteral("/gcode/rows/f%1.nc").arg(i, 2, 10, QLatin1Char('0')), "G0 X0\n"));
    view("files");
    // From the top of the G-code folder, wherever an earlier test left the page.
    browser->eval("document.querySelector('#crumbs .crumb').click()");
    ASSERT_TRUE(browser->waitFor("!!document.querySelector('#file-list .file-row[data-path=\"rows\"]')"));
    browser->eval("document.querySelector('#file-list .file-row[data-path=\"rows\"]').click()");
    const QString rows = QStringLiteral("[...document.querySelectorAll('#file-list .file-row')]");
    ASSERT_TRUE(browser->waitFor(rows + QStringLiteral(".length === 40")));
    browser->eval(rows + QStringLiteral(".forEach(r => { r.__kept = true; })"));

    // Another client, in a process of its own, changes three entries.
    auto other = rig.client();
    ASSERT_TRUE(other->waitForPrefix(QStringLiteral("open ")));
    QTemporaryDir local;
    const QByteArray longer = "G0 X0\nG1 X10 Y10 F500\n";
    ASSERT_TRUE(writeFile(local.filePath(QStringLiteral("longer.nc")), longer));
    other->send(QStringLiteral("upload %1 rows/f05.nc auto").arg(local.filePath(QStringLiteral("longer.nc"))));
    other->send(QStringLiteral("upload %1 rows/f40a.nc auto").arg(local.filePath(QStringLiteral("longer.nc"))));
    other->send(QStringLiteral(R"(send {"command":"deleteFile","filePath":"rows/f10.nc"})"));
    other->send(QStringLiteral(R"(send {"command":"refreshFileList"})"));
    const QString row = QStringLiteral("document.querySelector('#file-list .file-row[data-path=\"rows/%1\"]')");
    ASSERT_TRUE(browser->waitFor(QStringLiteral("!%1 && !!%2 && %3.textContent.includes('%4 B ')")
                                     .arg(row.arg("f10.nc"), row.arg("f40a.nc"), row.arg("f05.nc"))
                                     .arg(longer.size())));
    // The names in order, and which rows were made again.
    const QStringList names = browser->eval(rows + QStringLiteral(".map(r => r.dataset.path.slice(5))")).toVariant().toStringList();
    QStringList expected;
    for (int i = 0; i < 40; ++i)
        if (i != 10)
            expected << QStringLiteral("f%1.nc").arg(i, 2, 10, QLatin1Char('0'));
    expected << QStringLiteral("f40a.nc");
    EXPECT_EQ(names.join(' ').toStdString(), expected.join(' ').toStdString());
    const QStringList remade = browser->eval(rows + QStringLiteral(".filter(r => !r.__kept).map(r => r.dataset.path)")).toVariant().toStringList();
    EXPECT_EQ(remade.join(' ').toStdString(), "rows/f05.nc rows/f40a.nc");

    // A preview selects its row and leaves the others.
    browser->eval(row.arg("f20.nc") + QStringLiteral(".click()"));
    ASSERT_TRUE(browser->waitFor(row.arg("f20.nc") + QStringLiteral(".classList.contains('selected')")));
    EXPECT_EQ(browser->eval(rows + QStringLiteral(".filter(r => r.classList.contains('selected')).length")).toInt(), 1);
    EXPECT_EQ(browser->eval(rows + QStringLiteral(".filter(r => !r.__kept).length")).toInt(), 2);
    browser->eval("document.getElementById('preview-close').click()");
    other->send(QStringLiteral("close"));
    QDir(home + QStringLiteral("/gcode/rows")).removeRecursively();
}

// The page reads a file in the browser's own pieces and cuts them into upload pieces, and
// gathers a download into blobs, made by a worker where the browser can start one: files
// over several reads and several blobs, of every byte value and an odd size, go up and come
// back byte for byte, one after the other, with the worker and without.
TEST_F(BrowserClient, FilesOfManyPiecesGoUpAndComeBackByteForByte)
{
    struct Case {
        const char *name;
        QString url;
        bool worker;
    };
    const Case cases[] = {{"blobs made by the page's worker", pageUrl(), true},
                          {"no worker: blobs made by the page itself", pageUrl() + QStringLiteral("&noworker=1"), false}};
    quint32 x = 2463534242u;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(browser->navigate(c.url));
        ASSERT_TRUE(browser->waitFor("document.getElementById('conn').classList.contains('conn-up')"));
        browser->setViewport(1440, 900, false);
        view("files");
        QTemporaryDir local, downloads;
        ASSERT_TRUE(browser->allowDownloads(downloads.path()));
        for (const QString &name : {QStringLiteral("round trip.bin"), QStringLiteral("second.bin")}) {
            QByteArray payload(5 * 1024 * 1024 + 12345 + (c.worker ? 0 : 777), Qt::Uninitialized);
            for (char &b : payload) {
                x ^= x << 13;
                x ^= x >> 17;
                x ^= x << 5;
                b = char(x >> 24);
            }
            const QString source = local.filePath(name);
            ASSERT_TRUE(writeFile(source, payload));
            ASSERT_TRUE(uploadFromPage(source)) << output().right(3000).toStdString();
            // Into the folder the page shows.
            const QString row = fileRow(name);
            ASSERT_TRUE(browser->waitFor(QStringLiteral("!!") + row));
            const QString shown = browser->text(row + QStringLiteral(".dataset.path"));
            ASSERT_EQ(readFile(home + "/gcode/" + shown), payload) << shown.toStdString();

            browser->eval(row + QStringLiteral(".click()"));
            ASSERT_TRUE(browser->waitFor(QStringLiteral("!!") + downloadButton()));
            browser->eval(downloadButton() + QStringLiteral(".click()"));
            const QString got = downloads.filePath(name);
            ASSERT_TRUE(waitUntil([&] { return QFileInfo(got).size() == payload.size(); }))
                << QDir(downloads.path()).entryList().join(' ').toStdString();
            EXPECT_TRUE(readFile(got) == payload) << name.toStdString();
        }
        // Two files of two blobs each.
        const int handed = browser->eval("window.__handedToWorkers").toInt();
        if (c.worker)
            EXPECT_EQ(handed, 4);
        else
            EXPECT_EQ(handed, 0);
    }
    ASSERT_TRUE(browser->navigate(pageUrl()));
    ASSERT_TRUE(browser->waitFor("document.getElementById('conn').classList.contains('conn-up')"));
}

// A blob the browser refuses fails its own download, which the server is told to stop; the
// next download is whole.
TEST_F(BrowserClient, ABlobTheBrowserRefusesFailsItsDownloadOnly)
{
    browser->setViewport(1440, 900, false);
    view("files");
    QByteArray payload(9 * 1024 * 1024 + 3, Qt::Uninitialized);
    for (qsizetype i = 0; i < payload.size(); ++i)
        payload[i] = char((i * 7919) >> 3);
    QTemporaryDir local, downloads;
    const QString source = local.filePath(QStringLiteral("refused.bin"));
    ASSERT_TRUE(writeFile(source, payload));
    ASSERT_TRUE(uploadFromPage(source)) << output().right(3000).toStdString();
    const QString row = fileRow(QStringLiteral("refused.bin"));
    ASSERT_TRUE(browser->waitFor(QStringLiteral("!!") + row));
    ASSERT_TRUE(browser->allowDownloads(downloads.path()));
    const QString download = downloadButton();
    const QString transfer = QStringLiteral("[...document.querySelectorAll('#transfers .transfer')].filter(t => t.textContent.includes('refused.bin')).pop()");
    browser->eval(row + QStringLiteral(".click()"));
    ASSERT_TRUE(browser->waitFor(QStringLiteral("!!") + download));

    browser->eval("window.__refuseBlobs = 1");
    browser->eval(download + QStringLiteral(".click()"));
    ASSERT_TRUE(browser->waitFor(transfer + QStringLiteral("?.textContent.includes('Download failed')")))
        << browser->text(QStringLiteral("document.getElementById('transfers').textContent")).toStdString();
    // Its later pieces change nothing, and nothing is saved.
    browser->eval(download + QStringLiteral(".click()"));
    const QString got = downloads.filePath(QStringLiteral("refused.bin"));
    ASSERT_TRUE(waitUntil([&] { return QFileInfo(got).size() == payload.size(); }))
        << QDir(downloads.path()).entryList().join(' ').toStdString();
    EXPECT_TRUE(readFile(got) == payload);
    EXPECT_EQ(QDir(downloads.path()).entryList(QDir::Files).size(), 1) << QDir(downloads.path()).entryList().join(' ').toStdString();
}

// Pieces still on their way from a download the page gave up reach it before the server's
// start of the next one; they are the old download's and never end the new one as "out of
// order". The server's side is played here: the page's request is kept from it.
TEST_F(BrowserClient, TheTailOfAGivenUpDownloadNeverSpoilsTheNext)
{
    ASSERT_TRUE(writeFile(home + "/gcode/tail.nc", "G0 X0\n"));
    ASSERT_TRUE(browser->navigate(pageUrl()));
    ASSERT_TRUE(browser->waitFor("document.getElementById('conn').classList.contains('conn-up')"));
    view("files");
    const QString row = fileRow(QStringLiteral("tail.nc"));
    ASSERT_TRUE(browser->waitFor(QStringLiteral("!!") + row));
    browser->eval(row + QStringLiteral(".click()"));
    const QString download = downloadButton();
    ASSERT_TRUE(browser->waitFor(QStringLiteral("!!") + download));
    QTemporaryDir downloads;
    ASSERT_TRUE(browser->allowDownloads(downloads.path()));

    browser->eval(R"JS(window.__kept = []; (() => {
        const s = window.__sockets[window.__sockets.length - 1];
        s.send = (d) => { if (String(d).includes('"downloadFile"')) window.__kept.push(d); else WebSocket.prototype.send.call(s, d); };
      })())JS");
    browser->eval(download + QStringLiteral(".click()"));
    ASSERT_EQ(browser->eval("window.__kept.length").toInt(), 1);
    auto piece = [](const char *data, int offset) {
        return QJsonObject{{"command", "downloadChunk"}, {"fileName", "tail.nc"}, {"chunkData", data}, {"offset", offset}};
    };
    deliver(piece("WFla", 65536)); // the old download's
    deliver({{"command", "startDownload"}, {"fileName", "tail.nc"}, {"totalSize", 3}});
    deliver(piece("QUJD", 0));
    deliver({{"command", "downloadComplete"}, {"fileName", "tail.nc"}});
    browser->eval("delete window.__sockets[window.__sockets.length - 1].send");

    const QString got = downloads.filePath(QStringLiteral("tail.nc"));
    ASSERT_TRUE(waitUntil([&] { return QFileInfo(got).size() == 3; }))
        << browser->text(QStringLiteral("document.getElementById('transfers').textContent")).toStdString();
    EXPECT_EQ(readFile(got), QByteArray("ABC"));
    EXPECT_FALSE(browser->text(QStringLiteral("document.getElementById('transfers').textContent")).contains("out of order"));
}

TEST_F(BrowserClient, ToolTableShowsAndAnEditReachesThePanel)
{
    browser->setViewport(1440, 900, false);
    view("tools");
    const bool served = waitUntil([&] { return browser->eval("document.querySelectorAll('.tool-card').length > 0").toBool()
                                               || output().contains("Unknown command: requestToolTable"); });
    if (output().contains("Unknown command: requestToolTable"))
        GTEST_SKIP() << "this program's remote server has no tool table commands yet";
    ASSERT_TRUE(served);
    const int before = browser->eval("document.querySelectorAll('.tool-card').length").toInt();

    // Add a tool, then edit its description (markup stays text) and its changer place.
    browser->eval("document.getElementById('btn-addtool').click()");
    ASSERT_TRUE(browser->waitFor(QStringLiteral("document.querySelectorAll('.tool-card').length === %1").arg(before + 1)));
    const int number = browser->eval("Math.max(...[...document.querySelectorAll('.tool-card')].map(c => +c.dataset.tool))").toInt();
    browser->eval(QStringLiteral("document.querySelector('.tool-card[data-tool=\"%1\"]').click()").arg(number));
    ASSERT_TRUE(browser->waitFor("!!document.getElementById('edit-desc')"));
    shoot(QStringLiteral("desktop-tool-edit"));
    browser->eval("document.getElementById('edit-desc').value = '6 mm <b>down-cut</b>';"
                  "document.getElementById('edit-changer').value = '1';"
                  "document.getElementById('edit-changer').dispatchEvent(new Event('change'));"
                  "document.getElementById('edit-slot').value = '3';"
                  "document.querySelector('#modal-actions .btn-primary').click()");
    const QString panelLine = QStringLiteral("%1=6 mm <b>down-cut</b>").arg(number);
    ASSERT_TRUE(waitUntil([&] { return output().contains(panelLine); })) << output().right(2000).toStdString();
    ASSERT_TRUE(browser->waitFor(QStringLiteral("(document.querySelector('.tool-card[data-tool=\"%1\"] .tool-desc') || {}).textContent"
                                                " === '6 mm <b>down-cut</b>'").arg(number)));
    EXPECT_EQ(browser->eval("document.querySelectorAll('#tool-grid b').length").toInt(), 0);
    EXPECT_TRUE(browser->waitFor(QStringLiteral("document.querySelector('.tool-card[data-tool=\"%1\"]').textContent"
                                                ".includes('Changer 1 · slot 3')").arg(number)));
    shoot(QStringLiteral("desktop-tools"));
    browser->setViewport(390, 844, true, 2);
    shoot(QStringLiteral("phone-tools"));
}

TEST_F(BrowserClient, OnAPhoneTheTabBarCoversNoneOfTheProgramsProgress)
{
    // A phone held upright, the page at its top: every read-out of the program stands
    // above the bottom bar.
    browser->setViewport(390, 844, true, 2);
    view("machine");
    browser->eval("window.scrollTo(0, 0)");
    EXPECT_TRUE(browser->waitFor(
        "(() => { const bar = document.getElementById('nav').getBoundingClientRect().top;"
        " return window.scrollY === 0 && ['job-progress', 'job-line', 'job-elapsed', 'job-eta'].every("
        "id => document.getElementById(id).getBoundingClientRect().bottom <= bar); })()"))
        << browser->text("['job-elapsed', 'job-eta', 'nav'].map(id => id + ' ' + "
                         "JSON.stringify(document.getElementById(id).getBoundingClientRect())).join('; ')")
               .toStdString();
    shoot(QStringLiteral("phone-machine-top"));
}

TEST_F(BrowserClient, AboutShowsTheVersion)
{
    browser->setViewport(390, 844, true, 2);
    view("about");
    const bool answered = waitUntil([&] { return text("version") != QStringLiteral("…") || output().contains("Unknown command: requestVersion"); });
    if (output().contains("Unknown command: requestVersion"))
        GTEST_SKIP() << "this program's remote server has no version command yet";
    ASSERT_TRUE(answered);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d+\\.\\d+\\.\\d+$")).match(text("version")).hasMatch()) << text("version").toStdString();
    shoot(QStringLiteral("phone-about"));
}

TEST_F(BrowserClient, RendersToolPicturesAndCameraFramesFromMessages)
{
    // Messages handed to the page directly: how the client shows a tool table and a
    // camera frame, whatever this program's server sends.
    QFile endmill(QString::fromUtf8(QMX_SOURCE_DIR) + QStringLiteral("/res/default_endmill.png"));
    ASSERT_TRUE(endmill.open(QIODevice::ReadOnly));
    const QString picture = QString::fromLatin1(endmill.readAll().toBase64());
    auto tool = [&](int number, const QString &description, int atc, int slot, double diameter) {
        return QJsonObject{{"tool_number", number}, {"description", description}, {"atc_assignment", atc}, {"atc_slot", slot},
                           {"length", 42.5}, {"diameter", diameter}, {"image_path", ""}, {"image_data", picture}};
    };
    // The tools page asks the server for its table when it opens: the sample follows that
    // answer (the server's own messages are the trusted ones).
    browser->eval("window.__serverTables = 0; window.__sockets[window.__sockets.length - 1].addEventListener('message', e => {"
                  " if (e.isTrusted && typeof e.data === 'string' && e.data.includes('\"toolTable\"')) window.__serverTables++; })");
    browser->setViewport(1440, 900, false);
    view("tools");
    ASSERT_TRUE(browser->waitFor("window.__serverTables > 0"));
    deliver({{"command", "toolTable"},
             {"tools", QJsonArray{tool(1, "6 mm flat end mill", 0, 0, 6), tool(2, "V-bit 60° <script>alert(1)</script>", 1, 2, 12.7),
                                  tool(3, "1/8\" ball nose, long reach for deep pockets in hardwood", 1, 3, 3.175)}}});
    ASSERT_TRUE(browser->waitFor("document.querySelectorAll('.tool-card').length === 3 && "
                                 "document.querySelector('.tool-card[data-tool=\"3\"]') !== null"));
    EXPECT_EQ(browser->text("document.querySelector('.tool-card[data-tool=\"2\"] .tool-desc').textContent"),
              QStringLiteral("V-bit 60° <script>alert(1)</script>"));
    EXPECT_EQ(browser->eval("document.querySelectorAll('#tool-grid script').length").toInt(), 0);
    EXPECT_TRUE(browser->waitFor("[...document.querySelectorAll('.tool-pic')].every(i => i.complete && i.naturalWidth > 0)"));
    shoot(QStringLiteral("desktop-tools-sample"));
    browser->eval("document.querySelector('.tool-card[data-tool=\"2\"]').click()");
    ASSERT_TRUE(browser->waitFor("!!document.getElementById('edit-desc')"));
    EXPECT_EQ(browser->text("document.getElementById('edit-desc').value"), QStringLiteral("V-bit 60° <script>alert(1)</script>"));
    EXPECT_EQ(browser->text("document.getElementById('edit-changer').value"), QStringLiteral("1"));
    browser->setViewport(390, 844, true, 2);
    shoot(QStringLiteral("phone-tool-edit-sample"));
    browser->eval("document.querySelector('#modal-actions .btn:not(.btn-primary):not(.btn-danger)').click()");
    shoot(QStringLiteral("phone-tools-sample"));

    // A camera frame: a JPEG of the stated size, shown on the camera page.
    QImage frame(640, 480, QImage::Format_RGB32);
    frame.fill(QColor(40, 44, 52));
    QPainter painter(&frame);
    painter.setPen(QPen(QColor(240, 180, 40), 6));
    painter.drawRect(120, 90, 400, 300);
    painter.drawLine(120, 90, 520, 390);
    painter.end();
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(frame.save(&buffer, "JPG", 70));
    view("camera");
    deliver({{"frame_number", 41}, {"image_data", QString::fromLatin1(jpeg.toBase64())}, {"width", 640}, {"height", 480}});
    ASSERT_TRUE(browser->waitFor("document.getElementById('cam-img').complete && document.getElementById('cam-img').naturalWidth === 640"));
    EXPECT_TRUE(browser->text("document.getElementById('cam-info').textContent").startsWith(QStringLiteral("640×480")));
    shoot(QStringLiteral("phone-camera-sample"));
    browser->setViewport(1440, 900, false);
    view("machine");
    shoot(QStringLiteral("desktop-machine-camera-sample"));
}

TEST_F(BrowserClient, ThePageSaysWhatTheMachineWouldRefuse)
{
    // A fresh page: the file list at the top of the G-code folder.
    ASSERT_TRUE(browser->navigate(pageUrl()));
    ASSERT_TRUE(browser->waitFor("document.getElementById('conn').classList.contains('conn-up')"));
    browser->setViewport(1440, 900, false);
    view("files");
    ASSERT_TRUE(browser->waitFor("!!document.querySelector('#file-list .file-row[data-path=\"parts\"]')"));
    // A file named like a folder fails at once, and the queue goes on with the next one.
    QTemporaryDir local;
    ASSERT_TRUE(writeFile(local.filePath("parts"), "G0 X0\n"));
    ASSERT_TRUE(writeFile(local.filePath("after folder.nc"), "G0 X2\n"));
    ASSERT_TRUE(browser->setInputFiles(QStringLiteral("#upload-input"), {local.filePath("parts"), local.filePath("after folder.nc")}));
    ASSERT_TRUE(waitUntil([&] { return readFile(home + "/gcode/after folder.nc") == "G0 X2\n"; }));
    EXPECT_TRUE(browser->waitFor("[...document.querySelectorAll('.transfer.failed')].some(t => t.textContent.includes('A folder has this name'))"));
    EXPECT_TRUE(QFileInfo(home + "/gcode/parts").isDir());

    // A tool changer slot the machine does not have is not reported as saved.
    view("tools");
    ASSERT_TRUE(browser->waitFor("document.querySelectorAll('.tool-card').length > 0"));
    browser->eval("document.querySelector('.tool-card').click()");
    ASSERT_TRUE(browser->waitFor("!!document.getElementById('edit-slot')"));
    browser->eval("document.getElementById('edit-changer').value = '1';"
                  "document.getElementById('edit-changer').dispatchEvent(new Event('change'));"
                  "document.getElementById('edit-slot').value = '7';"
                  "document.querySelector('#modal-actions .btn-primary').click()");
    EXPECT_TRUE(browser->waitFor("document.getElementById('toast').textContent.includes('from 1 to 4')"))
        << text("toast").toStdString();
    EXPECT_FALSE(text("toast").contains("saved"));
    EXPECT_TRUE(browser->eval("!!document.getElementById('edit-slot')").toBool());
    browser->eval("document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }))");

    // Once the board is gone the machine's telemetry says "-": the page no longer shows a
    // green "Connected" over positions that stand still.
    const QString shown = browser->eval(QStringLiteral(
        "window.__deliver(JSON.stringify({file_name: '', file_info: '', progress: 0, current_line: '0 / 0', "
        "elapsed_eta: '00:00:00', mach_state: '-', mach_pos: [1, 2, 3, 0], wcs_offset: [0, 0, 0, 0], units: 'metric'})); "
        "document.getElementById('conn-text').textContent + '|' + document.getElementById('conn').className")).toString();
    EXPECT_EQ(shown.section('|', 0, 0), "No board connected");
    EXPECT_FALSE(shown.section('|', 1).contains("conn-up"));
    // The board's next report brings it back.
    EXPECT_TRUE(browser->waitFor("document.getElementById('conn-text').textContent === 'Connected'"));
}

TEST_F(BrowserClient, AnUnpluggedBoardIsNotShownAsConnected)
{
    ASSERT_TRUE(browser->navigate(pageUrl()));
    view("machine");
    ASSERT_TRUE(browser->waitFor("document.getElementById('conn-text').textContent === 'Connected'"));
    ASSERT_TRUE(browser->waitFor("document.getElementById('state').textContent === 'Ready'"));
    ASSERT_TRUE(sim->control("unplug"));
    EXPECT_TRUE(browser->waitFor("document.getElementById('conn-text').textContent === 'No board connected'"))
        << text("conn-text").toStdString() << " / " << text("state").toStdString();
    EXPECT_FALSE(browser->eval("document.getElementById('conn').classList.contains('conn-up')").toBool());
    EXPECT_EQ(text("state"), "-");
    shoot(QStringLiteral("desktop-machine-unplugged"));
    // Reconnecting is the operator's doing on the panel; the board is only back in place.
    ASSERT_TRUE(sim->control("plug"));
}
