#pragma once
// Helpers of the settings pages' tests: machine profiles written by the test (no real
// machine's values), the exact command-130 payloads a profile must produce, a modal
// answerer, and stub system tools on PATH that log their arguments.
#include "core/ResourcePath.h"
#include "support/ModalAnswers.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <cstring>
#include <functional>

namespace settingstest {

// A profile file in a folder of the test's own, named as `load_defaults` takes it:
// relative to the resources.
class ProfileFiles {
public:
    QString write(const QString &name, const QByteArray &text)
    {
        const QString path = m_dir.filePath(name);
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(text);
        file.close();
        return QDir(resource_base_dir()).relativeFilePath(path);
    }
    QString write(const QString &name, const QJsonObject &profile)
    {
        return write(name, QJsonDocument(profile).toJson());
    }
    QString missing() const { return QDir(resource_base_dir()).relativeFilePath(m_dir.filePath("absent.json")); }

private:
    QTemporaryDir m_dir;
};

// Command 130's payload: number, axis, then the value as LE i32 or f32.
inline QByteArray settingWhole(int number, int axis, qint32 value)
{
    QByteArray p;
    p.append(char(number)).append(char(axis));
    for (int i = 0; i < 4; ++i)
        p.append(char((quint32(value) >> (8 * i)) & 0xFF));
    return p;
}

inline QByteArray settingReal(int number, int axis, float value)
{
    quint32 bits;
    std::memcpy(&bits, &value, 4);
    return settingWhole(number, axis, qint32(bits));
}

using Modal = modaltest::Answers;

// Presses `button` of a message box; leaves any other dialog to the next action.
inline Modal::Action press(QMessageBox::StandardButton button)
{
    return [button](QWidget *modal) {
        auto *box = qobject_cast<QMessageBox *>(modal);
        if (!box)
            return;
        if (QAbstractButton *b = box->button(button))
            b->click();
        else
            box->done(button);
    };
}

inline Modal::Action ok() { return press(QMessageBox::Ok); }

// A stub system tool on PATH: logs its arguments, one run a line, and prints `output`.
class StubTool {
public:
    StubTool(const QString &name, const QByteArray &output)
    {
        QFile out(m_dir.filePath(name + QStringLiteral(".out")));
        out.open(QIODevice::WriteOnly);
        out.write(output);
        out.close();
        QFile script(m_dir.filePath(name));
        script.open(QIODevice::WriteOnly);
        // Logs its arguments, then answers once no hold is in place.
        script.write("#!/bin/sh\necho \"$*\" >> '" + logPath().toUtf8() + "'\nwhile [ -f '" + holdPath().toUtf8() +
                     "' ]; do sleep 0.02; done\ncat '" + out.fileName().toUtf8() + "'\n");
        script.close();
        script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        m_oldPath = qgetenv("PATH");
        qputenv("PATH", m_dir.path().toUtf8() + ':' + m_oldPath);
    }
    ~StubTool() { qputenv("PATH", m_oldPath); }
    QString logPath() const { return m_dir.filePath(QStringLiteral("argv.log")); }
    // While held, every run hangs after logging its arguments.
    void hold() { QFile(holdPath()).open(QIODevice::WriteOnly); }
    void release() { QFile::remove(holdPath()); }
    QStringList runs() const
    {
        QFile log(logPath());
        if (!log.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

private:
    QString holdPath() const { return m_dir.filePath(QStringLiteral("hold")); }
    QTemporaryDir m_dir;
    QByteArray m_oldPath;
};

// Turns the event loop until `done` holds; false after a minute, the patience for a loaded
// machine (never a measure of speed).
inline bool waitUntil(const std::function<bool()> &done)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > 60000)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return true;
}

// A device-tree model file saying "Raspberry Pi" (or not).
class DeviceTree {
public:
    explicit DeviceTree(const QByteArray &model)
    {
        QFile file(path());
        file.open(QIODevice::WriteOnly);
        file.write(model);
    }
    QString path() const { return m_dir.filePath(QStringLiteral("model")); }

private:
    QTemporaryDir m_dir;
};

} // namespace settingstest
