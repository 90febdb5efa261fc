// Flashing a board in its bootloader through the real link process, then finding it in
// its new firmware after Close.
#include "FirmwareRig.h"

#include "ui/kit/ResizablePushButton.h"

#include <QJsonObject>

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

} // namespace
