#pragma once
// The run page and the file page with their real parts: analysis files in a folder of the
// test's own (TMPDIR), programs written by the test, and a wait that pumps events.
#include "core/gcode/GcodeLineBuffer.h"
#include "ui/job/CustomFileSystemModel.h"
#include "ui/job/CustomTreeView.h"
#include "ui/job/StreamingWidget.h"
#include "ui/kit/ResizablePushButton.h"
#include "ui/kit/ResizableToolButton.h"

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

// Answers the modal dialogs that open while it lives, one action per dialog, in order;
// records "title|text" of every message box. An unexpected dialog is closed.
class Answers : public QObject {
public:
    using Action = std::function<void(QWidget *modal)>;
    explicit Answers(QList<Action> actions = {}) : m_actions(std::move(actions))
    {
        connect(&m_timer, &QTimer::timeout, this, [this] {
            QWidget *modal = QApplication::activeModalWidget();
            if (!modal || !modal->isVisible() || modal == m_last)
                return;
            // The load progress is not a question.
            if (modal->inherits("LoadFileDialog"))
                return;
            m_last = modal;
            if (auto *box = qobject_cast<QMessageBox *>(modal))
                seen << box->windowTitle() + QLatin1Char('|') + box->text();
            if (m_actions.isEmpty()) {
                if (auto *box = qobject_cast<QMessageBox *>(modal))
                    box->done(QMessageBox::Cancel);
                else if (auto *dialog = qobject_cast<QDialog *>(modal))
                    dialog->reject();
                return;
            }
            m_actions.takeFirst()(modal);
        });
        m_timer.start(5);
    }
    QStringList seen;

private:
    QList<Action> m_actions;
    QTimer m_timer;
    QPointer<QWidget> m_last;
};

inline Answers::Action press(QMessageBox::StandardButton button)
{
    return [button](QWidget *modal) {
        auto *box = qobject_cast<QMessageBox *>(modal);
        ASSERT_NE(box, nullptr);
        if (QAbstractButton *b = box->button(button))
            b->click();
        else
            box->done(button);
    };
}

inline Answers::Action ok() { return press(QMessageBox::Ok); }

// Types `text` into the entry dialog (number pad or keyboard) and accepts it.
inline Answers::Action type(const QString &text)
{
    return [text](QWidget *modal) {
        auto *entry = modal->findChild<QLineEdit *>();
        auto *accept = modal->findChild<QPushButton *>(QStringLiteral("KeypadButtonGreen"));
        ASSERT_TRUE(entry && accept);
        entry->setText(text);
        accept->click();
    };
}

inline bool enabledLook(const QAbstractButton *b)
{
    return b->isEnabled() && StreamingWidget::lookOf(b) == StreamingWidget::Look::Enabled;
}

} // namespace runtest
