#pragma once
// The simulated board behind the gallery's main window: qmx-board-sim beside this program
// on a pseudo-terminal link, and the window's controller connected to it.
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>

class ControllerModel;

namespace gallery {

// qmx-board-sim for one shot, stopped when this goes.
class SimBoard {
public:
    ~SimBoard();
    // Starts it with `args` besides its link; false when the link did not appear in 30 s.
    bool start(const QStringList &args);
    // Ends it as a pulled cable would, for the window to find the link lost.
    void stop();
    QString link() const { return m_dir.filePath(QStringLiteral("board")); }
    QString filePath(const QString &name) const { return m_dir.filePath(name); }

private:
    QTemporaryDir m_dir;
    QProcess m_sim;
};

// Connects as the connection service would, without its pages: opens the link, asks for
// asynchronous reports and the homed state, runs `beforePolling`, polls, and waits for the
// first status report. False, said on stderr, when the port did not open or no report came.
bool connectBoard(ControllerModel &controller, const QString &link, int model = 1,
                  const std::function<void()> &beforePolling = {});

} // namespace gallery
