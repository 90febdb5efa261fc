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

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>

class SystemPageShot {
public:
    ~SystemPageShot()
    {
        PageFactory::setMessagePageMaker({});
        if (m_sim.state() != QProcess::NotRunning) {
            m_sim.terminate();
            m_sim.waitForFinished(3000);
        }
    }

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
        const QString link = m_dir.filePath(QStringLiteral("board"));
        m_sim.setProgram(QCoreApplication::applicationDirPath() + QStringLiteral("/qmx-board-sim"));
        m_sim.setArguments({QStringLiteral("--link"), link, QStringLiteral("--mode"), QStringLiteral("bootloader")});
        m_sim.start();
        if (!waitFor([&] { return QFile::exists(link); }, 30000)) {
            std::fprintf(stderr, "qmx-board-sim did not start\n");
            return false;
        }
        QFile image(m_dir.filePath(QStringLiteral("QMX-1.bin")));
        if (!image.open(QIODevice::WriteOnly))
            return false;
        QByteArray bytes(MessageFirmware::kImageSize, '\0');
        for (qsizetype i = 0; i < bytes.size(); ++i)
            bytes[i] = char((i * 7 + 3) % 251);
        image.write(bytes);
        image.close();

        if (!controller.comm->cp->openSerialPort(link))
            return false;
        controller.comm->serialConnectState = true;
        controller.hwEvents->set_bootloader_mode();
        const QString imagePath = image.fileName();
        PageFactory::setMessagePageMaker([this, imagePath](MessageTypes type, QWidget *host, ControllerModel *model,
                                                           const QVariantList &) -> QWidget * {
            if (type != MessageTypes::FIRMWARE)
                return nullptr;
            m_page = new MessageFirmware(host, model->comm, model->hwEvents, MessageFirmware::Options{imagePath, nullptr});
            return m_page;
        });
        controller.display_message(MessageTypes::FIRMWARE);
        return waitFor([&] { return m_page && m_page->logText().endsWith(QStringLiteral("Click Close to continue.")); },
                       120000);
    }

    template <typename Done>
    static bool waitFor(Done done, int ms)
    {
        QElapsedTimer timer;
        timer.start();
        while (!done()) {
            if (timer.elapsed() > ms)
                return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        return true;
    }

    QTemporaryDir m_dir;
    QProcess m_sim;
    QPointer<MessageFirmware> m_page;
};
