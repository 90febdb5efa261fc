#pragma once
// The run page and the file page with their real parts: analysis files in a folder of the
// test's own (TMPDIR), programs written by the test, and a wait that pumps events.
#include "core/gcode/GcodeLineBuffer.h"
#include "ui/job/CustomFileSystemModel.h"
#include "ui/job/CustomTreeView.h"
#include "ui/job/StreamingWidget.h"
#include "ui/kit/ResizablePushButton.h"
#include "ui/kit/ResizableToolButton.h"
#include "support/ModalAnswers.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <functional>

#include <QByteArrayList>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

namespace runtest {

template <class Pred>
bool waitFor(Pred done, int ms = 60000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(1);
    }
    return true;
}

// A program of `moves` straight feeds inside a 90 mm square at Z -1, with the modal state
// a restore needs (units, plane, distance mode, feed, spindle) set before the first move.
inline QByteArray straightProgram(int moves)
{
    QByteArray text = "G21 G90 G17\nG54\nM3 S10000\nG1 Z-1 F1500\n";
    for (int i = 0; i < moves; ++i)
        text += "G1 X" + QByteArray::number(i % 90) + " Y" + QByteArray::number((i * 7) % 90) + "\n";
    text += "M5\nM30\n";
    return text;
}

inline bool writeFile(const QString &path, const QByteArray &text)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(text) == text.size();
}

inline QByteArrayList preparedLines()
{
    QByteArrayList lines;
    GcodeLineBuffer buffer(QStringLiteral("gcode"));
    QByteArray line;
    while (buffer.readLine(line))
        lines.append(line);
    return lines;
}

// The analysis files of this test in a folder of its own.
class PrivateTmp {
public:
    PrivateTmp()
    {
        m_saved = qgetenv("TMPDIR");
        qputenv("TMPDIR", QFile::encodeName(m_dir.path()));
    }
    ~PrivateTmp()
    {
        if (m_saved.isEmpty())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", m_saved);
    }
    QString path() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
    QByteArray m_saved;
};

// The modal answerer, passing over the load progress: it is not a question.
class Answers : public modaltest::Answers {
public:
    explicit Answers(QList<Action> actions = {}) : modaltest::Answers(std::move(actions), {"LoadFileDialog"}) {}
};

using modaltest::ok;
using modaltest::press;
using modaltest::type;

inline bool enabledLook(const QAbstractButton *b)
{
    return b->isEnabled() && StreamingWidget::lookOf(b) == StreamingWidget::Look::Enabled;
}

} // namespace runtest
