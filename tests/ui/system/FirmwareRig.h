#pragma once
// The firmware page as the program runs it: the real composition root (serial child,
// event bus), the connection service and the page host, against qmx-board-sim playing
// the board's bootloader. Only the image (made here) and the page's clock are the test's:
// its pauses and deadlines pass only when the test moves that clock.
#include "core/Clock.h"
#include "core/ConnectionService.h"
#include "core/ControllerModel.h"
#include "core/events/HardwareEvents.h"
#include "core/link/CommPort.h"
#include "core/link/CommProcess.h"
#include "core/state/HardwarePolling.h"
#include "support/BoardSimFixture.h"
#include "ui/shell/MessageView.h"
#include "tools/standins/StandinPages.h"
#include "ui/shell/PageFactory.h"
#include "ui/system/MessageFirmware.h"
#include "support/FirmwareImage.h"
#include "support/ProgramController.h"
#include "ui/system/MessageConnect.h"

#include <QCoreApplication>
#include <QFile>
#include <QPointer>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

namespace firmwaretest {

using boardsim::BoardSimProcess;
using boardsim::waitUntil;

// A made-up image: `size` bytes of a fixed pseudo-random sequence (no 0xFF runs, so an
// unwritten block never passes for a written one; no asterisk, so the commands can be
// counted in what the board read).
inline QByteArray fixtureImage(qsizetype size)
{
    QByteArray image(size, '\0');
    quint32 x = 0x1234567u;
    for (qsizetype i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        const char byte = char(x % 251);
        image[i] = byte == '*' ? char(0x2B) : byte;
    }
    return image;
}

inline QByteArray bigEndian(quint32 v)
{
    QByteArray out;
    for (int shift : {24, 16, 8, 0})
        out.append(char((v >> shift) & 0xFF));
    return out;
}

// Every byte the page must send for a full programming and verifying run.
inline QByteArray fullRunBytes(const QByteArray &image)
{
    QByteArray out = "*e*b";
    for (const char command : {'P', 'V'}) {
        for (int k = 0; k < MessageFirmware::kBlockCount; ++k) {
            out += "*A" + bigEndian(MessageFirmware::kFlashStart + quint32(k) * 0x4000u);
            out += QByteArray("*") + command + image.mid(k * MessageFirmware::kBlockSize, MessageFirmware::kBlockSize);
        }
    }
    return out;
}

// The log of a full run, line for line.
inline QString fullTranscript()
{
    QStringList lines{"Firmware update required.", "Updated started:", "Erase...Complete", "Blank Check...Complete"};
    const QStringList percents{"0.0", "8.0", "15.0", "23.0", "31.0", "38.0", "46.0",
                               "54.0", "62.0", "69.0", "77.0", "85.0", "92.0"};
    for (const QString &p : percents)
        lines << "Programming..." + p + "%";
    lines << "" << "Program completed successfully." << "";
    for (const QString &p : percents)
        lines << "Verifying..." + p + "%";
    lines << "" << "Verify completed successfully." << "";
    lines << "Firmware updated successfully." << "" << "Click Close to continue.";
    return lines.join('\n');
}

class FirmwareRig : public ::testing::Test {
protected:
    // One composition root per test executable: building one starts the serial child.
    static ControllerModel &controller()
    {
        return programController([] { CommProcess::setChildExecutable(QStringLiteral(QMX_BIN_DIR "/qmx-x")); });
    }

    void SetUp() override
    {
#ifndef QMX_TEST_HOOKS
        GTEST_SKIP() << "needs a build with QMX_TEST_HOOKS";
#endif
        ControllerModel &c = controller();
        // The search looks for the image before it sends a board to be flashed.
        firmwareimage::use(imagePath());
        // An earlier test's connection left polling on: its status requests would draw
        // reports that a search takes for an identity answer.
        c.hwPolling->stop_and_wait();
        c.comm->closeSerialPort();
        c.hwEvents->bootloader_mode = false;
        service = std::make_unique<ConnectionService>(&c);
        QObject::connect(c.comm, &CommPort::connect_state, service.get(), &ConnectionService::connect_state_service);
        QObject::connect(c.comm, &CommPort::connect_state, &ctx, [this](CommResult r) { results << r; });
        host = std::make_unique<MessageView>(nullptr, &c);
        host->setDialogs({[](QWidget *, const QString &, const QString &) {},
                          [](QWidget *, const QString &, const QString &) { return false; }});
        QObject::connect(&c, &ControllerModel::message_request, host.get(), &MessageView::show_message);
        QObject::connect(&c, &ControllerModel::message_dismiss, host.get(), &MessageView::dismiss_message_of);
        PageFactory::setMessagePageMaker([this](MessageTypes type, QWidget *parent, ControllerModel *model,
                                                const QVariantList &args) -> QWidget * {
            if (type == MessageTypes::CONNECT) {
                auto *page = new MessageConnect(parent, model, true);
                connectPages << page;
                return page;
            }
            if (type != MessageTypes::FIRMWARE)
                return standins::messagePage(type, parent, model, args);
            auto *page = new MessageFirmware(parent, model->comm, model->hwEvents,
                                             MessageFirmware::Options{pageImagePath.isEmpty() ? imagePath() : pageImagePath, clock});
            firmwarePages << page;
            return page;
        });
    }

    void TearDown() override
    {
        PageFactory::setMessagePageMaker({});
        qunsetenv("QMX_TEST_PORTS");
        firmwareimage::forget();
        host.reset();
        service.reset();
        controller().comm->closeSerialPort();
        sim.stop();
    }

    QString imagePath() const { return dir.filePath(QStringLiteral("QMX-1.bin")); }
    QString receivedPath() const { return dir.filePath(QStringLiteral("received.bin")); }
    QString flashPath() const { return dir.filePath(QStringLiteral("flash.bin")); }

    void writeImage(const QByteArray &image)
    {
        QFile file(imagePath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(image);
    }

    // Starts the bootloader with `args`, lists it and searches: the service shows the page.
    void startBootloader(const QStringList &args)
    {
        ASSERT_TRUE(sim.start(QStringList{"--mode", "bootloader", "--restart", "--boot-received", receivedPath(),
                                          "--boot-flash", flashPath()}
                              + args));
        qputenv("QMX_TEST_PORTS", (sim.link() + QStringLiteral(":0483:5740")).toLocal8Bit());
        controller().comm->detectController();
        ASSERT_EQ(results.value(0, CommResult::ERROR), CommResult::BOOTLOADER);
        ASSERT_TRUE(waitUntil([&] { return page() != nullptr; }));
    }

    MessageFirmware *page() const { return firmwarePages.isEmpty() ? nullptr : firmwarePages.last().data(); }
    QString log() const { return page() ? page()->logText() : QString(); }
    bool logEndsWith(const QString &tail, int timeoutMs = boardsim::kPatienceMs)
    {
        return waitUntil([&] { return log().endsWith(tail); }, timeoutMs);
    }
    // Moves the page's clock on by `ms` once its log shows `logged`.
    bool advanceAfter(const QString &logged, qint64 ms)
    {
        if (!waitUntil([&] { return log().contains(logged); }))
            return false;
        manual.advance(ms);
        return true;
    }

    // What the bootloader read, from the page's first command on (the search's identity
    // request and the frames before it are not the page's).
    QByteArray sent() const
    {
        QFile file(receivedPath());
        const QByteArray all = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        const qsizetype ident = all.indexOf("$I\n");
        return ident < 0 ? all : all.mid(ident + 3);
    }
    QByteArray flash() const
    {
        QFile file(flashPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    ManualClock manual{5'000'000};
    const Clock *clock = &manual;
    QTemporaryDir dir;
    BoardSimProcess sim;
    std::unique_ptr<ConnectionService> service;
    std::unique_ptr<MessageView> host;
    QList<QPointer<MessageFirmware>> firmwarePages;
    QList<QPointer<MessageConnect>> connectPages;
    // The image the page reads, when not the one the search saw.
    QString pageImagePath;
    QList<CommResult> results;
    QObject ctx;
};

} // namespace firmwaretest
