// Flashing a board in its bootloader through the real link process, then finding it in
// its new firmware after Close.
#include "FirmwareRig.h"

#include "ui/kit/ResizablePushButton.h"

#include <QFile>
#include <QJsonObject>
#include <QPlainTextEdit>
#include <QPushButton>

using namespace firmwaretest;

namespace {

class FirmwareFlashing : public FirmwareRig {};

TEST_F(FirmwareFlashing, WritesVerifiesAndStartsTheNewFirmware)
{
    // A little more than the flash holds: only the first 13 blocks are written.
    const QByteArray image = fixtureImage(MessageFirmware::kImageSize + 777);
    writeImage(image);
    startBootloader({});

    // The pauses between the stages pass as the clock is moved; no reply waits on it.
    for (const char *stageEnd : {"Erase...Complete\n", "Blank Check...Complete\n", "Program completed successfully.\n\n",
                                 "Verify completed successfully.\n\n"})
        ASSERT_TRUE(advanceAfter(stageEnd, MessageFirmware::kPauseMs)) << log().toStdString();
    ASSERT_TRUE(logEndsWith("Click Close to continue.")) << log().toStdString();
    EXPECT_EQ(log(), fullTranscript());
    EXPECT_TRUE(page()->close_button->isEnabled());
    EXPECT_EQ(page()->close_button->objectName(), "Settings");

    const QByteArray bytes = sent();
    EXPECT_EQ(bytes.size(), fullRunBytes(image).size());
    EXPECT_TRUE(bytes == fullRunBytes(image)) << "the bootloader read other bytes than a full run";
    // The last block's address, most significant byte first.
    EXPECT_TRUE(bytes.contains(QByteArray("*A") + QByteArray::fromHex("0803c000") + "*P"));
    EXPECT_TRUE(flash() == image.left(MessageFirmware::kImageSize)) << "the board's flash is not the image";

    // Close: the jump, then the page goes and a new search finds the new firmware.
    page()->close_button->click();
    EXPECT_FALSE(page()->close_button->isEnabled()) << "a second press must not jump again";
    ASSERT_TRUE(waitUntil([&] { return sent().endsWith("*J"); }));
    // The page's pause lets the board restart before the search that follows it.
    const auto restartedAsApp = [&] {
        for (const QJsonObject &f : sim.loggedFrames())
            if (f.value("restarted").toString() == "app")
                return true;
        return false;
    };
    ASSERT_TRUE(waitUntil(restartedAsApp));
    manual.advance(MessageFirmware::kCloseMs);
    ASSERT_TRUE(waitUntil([&] { return results.contains(CommResult::SUCCESS); }))
        << "no connection after the jump; results: " << results.size();
    EXPECT_TRUE(sent() == fullRunBytes(image) + "*J") << "one jump after the run, nothing else";
    EXPECT_FALSE(host->current_message == MessageTypes::FIRMWARE);
    EXPECT_FALSE(controller().hwEvents->bootloader_mode.load());
    EXPECT_TRUE(controller().comm->serialConnectState);
    // The connection sequence reached the board in its application: settings and status.
    EXPECT_TRUE(waitUntil([&] { return !sim.loggedOfType(130).isEmpty(); }));
}

// A board that needs an update while the program has no image to flash: the search
// says what the board has, what is needed and that the image is missing, sends the board
// nothing (no jump, no flashing), and the connection page stays instead of the firmware page.
struct NoImageCase {
    const char *name;
    QStringList simArgs;
    QString found;
};

class FirmwareWithoutImage : public FirmwareRig, public ::testing::WithParamInterface<NoImageCase> {};

TEST_P(FirmwareWithoutImage, SaysWhatIsMissingAndLeavesTheBoardAlone)
{
    const NoImageCase &c = GetParam();
    ASSERT_TRUE(sim.start(c.simArgs + QStringList{"--boot-received", receivedPath()}));
    qputenv("QMX_TEST_PORTS", (sim.link() + QStringLiteral(":0483:5740")).toLocal8Bit());
    const QString line = sim.link() + " opened, query..." + c.found + ", 1.6.3 required, but the firmware image "
                         + imagePath() + " is missing: nothing sent to the board.\n";

    controller().comm->detectController();
    ASSERT_EQ(results, QList<CommResult>{CommResult::FAIL});
    ASSERT_TRUE(host->current_message == MessageTypes::CONNECT);
    // The connection page searches again by itself and shows the same outcome.
    ASSERT_TRUE(waitUntil([&] { return results.size() == 2; }));
    EXPECT_EQ(results.last(), CommResult::FAIL);
    ASSERT_EQ(connectPages.size(), 1);
    const QString shown = connectPages.first()->log->toPlainText();
    EXPECT_TRUE(shown.endsWith(line)) << shown.toStdString();
    EXPECT_TRUE(connectPages.first()->detect_button->isEnabled());
    EXPECT_TRUE(firmwarePages.isEmpty());
    EXPECT_TRUE(host->current_message == MessageTypes::CONNECT);
    EXPECT_FALSE(controller().hwEvents->bootloader_mode.load());
    EXPECT_FALSE(controller().comm->serialConnectState);

    // Nothing but the searches' own requests reached the board, and it never restarted.
    EXPECT_TRUE(sim.loggedOfType(240).isEmpty()) << "jump frame sent";
    for (const QJsonObject &f : sim.loggedFrames()) {
        EXPECT_FALSE(f.contains("jump")) << "the board was told to jump";
        EXPECT_FALSE(f.contains("restarted")) << "the board restarted";
    }
    EXPECT_FALSE(sim.loggedRaw().contains("$$BOOTLOADER")) << "jump line sent";
    // What a bootloader read: identity requests only, no command of the flashing.
    QFile received(receivedPath());
    const QByteArray bytes = received.open(QIODevice::ReadOnly) ? received.readAll() : QByteArray();
    EXPECT_FALSE(bytes.contains('*')) << bytes.toHex().toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Table, FirmwareWithoutImage,
    ::testing::Values(NoImageCase{"OtherVersion", {"--version", "1.5.9", "--restart"}, "firmware 1.5.9 found"},
                      NoImageCase{"InItsBootloader", {"--mode", "bootloader", "--restart"}, "bootloader found"}),
    [](const ::testing::TestParamInfo<NoImageCase> &info) { return std::string(info.param.name); });

} // namespace
