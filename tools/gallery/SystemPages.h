/*
 * Brings the controller to the state that a system page's picture needs, chosen by the name of the
 * view. Most views just send made-up messages; the firmware view starts a simulator, opens its
 * link, installs a page maker and waits until the page's log says the flash is over. The object
 * owns that simulator and its files, so it has to live until the picture is taken.
 */
#pragma once
// The system pages for the window gallery: the disconnection page, a whole firmware
// flash against qmx-board-sim in its bootloader (with a made-up image), the error log
// with two board errors, and the motor-error page with two drivers in error.
#include "core/ControllerModel.h"
#include "core/events/HardwareEvents.h"
#include "core/link/CommPort.h"
#include "core/link/CommProcess.h"
#include "ui/shell/PageFactory.h"
#include "ui/system/MessageFirmware.h"
#include "ShotRunner.h"
#include "SimBoard.h"

#include <QFile>
#include <QPointer>

class SystemPageShot {
public:
    // The maker that flash installs holds this object's address, so it is taken out before the
    // object goes.
    ~SystemPageShot() { PageFactory::setMessagePageMaker({}); }

    // Shows the page of `view`; false when it could not be brought to its state.
    bool show(const QString &view, ControllerModel &controller)
    {
        if (view == QLatin1String("disconnect")) {
            controller.display_message(MessageTypes::DISCONNECT);
        } else if (view == QLatin1String("errorlog")) {
            controller.display_message(MessageTypes::ERROR);
            controller.error_log(QStringLiteral("error:20 Unsupported or invalid g-code command found in block.\n"));
            controller.error_log(QStringLiteral("error:33 Motion command target is invalid.\n"));
        } else if (view == QLatin1String("motorerror")) {
            controller.display_message(MessageTypes::MOTOR_ERROR,
                                       QVariantList{QVariant::fromValue(QList<bool>{true, false, true, false, false})});
        } else if (view == QLatin1String("firmware")) {
            return flash(controller);
        }
        return true;
    }

private:
    bool flash(ControllerModel &controller)
    {
        if (!m_board.start({QStringLiteral("--mode"), QStringLiteral("bootloader")}))
            return false;
        QFile image(m_board.filePath(QStringLiteral("QMX-1.bin")));
        if (!image.open(QIODevice::WriteOnly))
            return false;
        QByteArray bytes(MessageFirmware::kImageSize, '\0');
        // Gives 3, 10, 17 and so on, wrapping at 251: index 36 makes 255 and is stored as 4. Bytes
        // 256 apart differ, so neighbouring blocks of that size are not alike.
        for (qsizetype i = 0; i < bytes.size(); ++i)
            bytes[i] = char((i * 7 + 3) % 251);
        image.write(bytes);
        image.close();

        if (!controller.comm->cp->openSerialPort(m_board.link()))
            return false;
        controller.comm->serialConnectState = true;
        controller.hwEvents->set_bootloader_mode();
        const QString imagePath = image.fileName();
        // Installed before the FIRMWARE message below, which asks for the page. The maker keeps
        // the page it builds in m_page so that the wait can read its log.
        PageFactory::setMessagePageMaker([this, imagePath](MessageTypes type, QWidget *host, ControllerModel *model,
                                                           const QVariantList &) -> QWidget * {
            if (type != MessageTypes::FIRMWARE)
                return nullptr;
            m_page = new MessageFirmware(host, model->comm, model->hwEvents, MessageFirmware::Options{imagePath, nullptr});
            return m_page;
        });
        controller.display_message(MessageTypes::FIRMWARE);
        return gallery::waitFor(
            [&] { return m_page && m_page->logText().endsWith(QStringLiteral("Click Close to continue.")); }, 120000);
    }

    gallery::SimBoard m_board;
    // Turns null by itself if the page is deleted; the wait in flash then runs out instead of
    // reading a dead page.
    QPointer<MessageFirmware> m_page;
};
