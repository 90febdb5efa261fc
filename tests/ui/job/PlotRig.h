#pragma once
// A 3D view with its worker running in a real "PlotThread", the analysis files of each test in
// a folder of its own, and a clock the test moves.
#include "core/Clock.h"
#include "core/gcode/GcodeBlockIterator.h"
#include "core/gcode/GcodeParser.h"
#include "core/settings/MachSettings.h"
#include "ui/job/Plot3D.h"

#include <QFile>
#include <QSettings>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>
#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <vector>

namespace plottest {

// Processes events until `done` holds; false after `ms`.
template <class Pred>
bool waitFor(Pred done, int ms = 30000)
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

// Counts the view's signals in the test's thread (they are emitted in "PlotThread").
struct PlotSignals : QObject {
    int completes = 0;
    int updates = 0;
    QList<int> blocks;
    explicit PlotSignals(Plot3D *view)
    {
        connect(view, &Plot3D::plotComplete, this, [this] { ++completes; }, Qt::QueuedConnection);
        connect(view, &Plot3D::requestUpdate, this, [this] { ++updates; }, Qt::QueuedConnection);
        connect(view, &Plot3D::currentBlock, this, [this](int n) { blocks.append(n); }, Qt::QueuedConnection);
    }
};

inline QString fixture(const QString &name)
{
    return QStringLiteral(QMX_SOURCE_DIR "/tests/ui/job/fixtures/") + name;
}

// Analyses `path` under `tag` in the calling thread; the cutting area it reported.
inline QList<double> analyse(const QString &path, const QString &tag = QStringLiteral("gcode"))
{
    QList<double> volume;
    bool ok = false;
    GcodeParser parser(nullptr, tag, true);
    QObject::connect(&parser, &GcodeParser::cuttingArea, [&](const QList<double> &v) { volume = v; });
    QObject::connect(&parser, &GcodeParser::parsingComplete, [&](double) { ok = true; });
    parser.setFileName(path);
    parser.startParsing();
    parser.parserThread();
    EXPECT_TRUE(ok) << path.toStdString();
    return volume;
}

// Every stored block's X, Y, Z, A of the analysis tagged "gcode": the exact path.
inline std::vector<std::array<double, 4>> storedPoints()
{
    std::vector<std::array<double, 4>> out;
    GcodeBlockIterator it(QStringLiteral("gcode"));
    while (it.next()) {
        const double *a = it.record().axis;
        out.push_back({a[0], a[1], a[2], a[3]});
    }
    return out;
}

// How far the exact path's points lie from the drawn one at most: the drawn points must be
// exact points (as floats), in order, from the first to the last, and every exact point left
// out is measured against the drawn segment that stands for it. Negative when the drawn
// points are not such a subsequence, or join what the exact path does not.
inline double strayFromDrawn(const std::vector<std::array<double, 4>> &exact, const std::vector<float> &drawn)
{
    const size_t n = drawn.size() / 4;
    auto drawnAt = [&](size_t j) {
        return std::array<double, 4>{drawn[j * 4], drawn[j * 4 + 1], drawn[j * 4 + 2], drawn[j * 4 + 3]};
    };
    auto isDrawn = [&](const std::array<double, 4> &p, size_t j) {
        for (int k = 0; k < 4; ++k) {
            if (float(p[size_t(k)]) != drawn[j * 4 + size_t(k)])
                return false;
        }
        return true;
    };
    if (exact.empty() || n == 0 || !isDrawn(exact.front(), 0) || !isDrawn(exact.back(), n - 1))
        return exact.empty() && n == 0 ? 0 : -1;
    double worst = 0;
    size_t j = 0;
    for (size_t i = 0; i < exact.size(); ++i) {
        const auto &p = exact[i];
        if (j + 1 < n && isDrawn(p, j + 1)) {
            ++j;
            continue;
        }
        if (isDrawn(p, j))
            continue;
        if (j + 1 >= n)
            return -1;
        const auto a = drawnAt(j), b = drawnAt(j + 1);
        // A point joined to neither neighbour draws nothing and may go, unless the drawn
        // points about it would then be joined.
        if (i > 0 && i + 1 < exact.size() && p[3] != exact[i - 1][3] && p[3] != exact[i + 1][3]) {
            if (a[3] == b[3])
                return -1;
            continue;
        }
        if (p[3] != a[3] || p[3] != b[3])
            return -1; // merged across a change of A
        double ab[3], ap[3], len2 = 0, t = 0;
        for (int k = 0; k < 3; ++k) {
            ab[k] = b[size_t(k)] - a[size_t(k)];
            ap[k] = p[size_t(k)] - a[size_t(k)];
            len2 += ab[k] * ab[k];
            t += ab[k] * ap[k];
        }
        t = len2 > 0 ? std::clamp(t / len2, 0.0, 1.0) : 0.0;
        double d2 = 0;
        for (int k = 0; k < 3; ++k)
            d2 += (ap[k] - t * ab[k]) * (ap[k] - t * ab[k]);
        worst = std::max(worst, std::sqrt(d2));
    }
    return j + 1 == n ? worst : -1;
}

// The stored machine travel ("axis_max_travel") as the settings page keeps it.
inline void storeTravel(const QVariantList &travel)
{
    QSettings store(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Korvel"), QStringLiteral("QMX-X"));
    const QString key = machSettingName(MachSettings::axis_max_travel);
    if (travel.isEmpty())
        store.remove(key);
    else
        store.setValue(key, travel);
    store.sync();
}

class PlotRig : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_savedTmp = qgetenv("TMPDIR");
        ASSERT_TRUE(m_dir.isValid());
        qputenv("TMPDIR", QFile::encodeName(m_dir.path()));
        storeTravel({});
        startView();
    }
    void startView(bool portrait = true)
    {
        view = std::make_unique<Plot3D>(nullptr, portrait, &clock);
        view->setCommandLine({QStringLiteral("qmx-x")});
        view->camera->resize(800, 600);
        thread.setObjectName(QStringLiteral("PlotThread"));
        view->moveToThread(&thread);
        QObject::connect(&thread, &QThread::started, view.get(), &Plot3D::run, Qt::DirectConnection);
        thread.start();
    }
    // A new view in place of the old one.
    void restart(bool portrait = true)
    {
        stopThread();
        view.reset();
        startView(portrait);
    }
    void TearDown() override
    {
        stopThread();
        view.reset();
        storeTravel({});
        if (m_savedTmp.isEmpty())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", m_savedTmp);
    }
    void stopThread()
    {
        if (!thread.isRunning())
            return;
        view->stop();
        thread.quit();
        ASSERT_TRUE(thread.wait(10000));
    }
    // Every command queued so far carried out.
    void settle() { ASSERT_TRUE(view->waitIdle(20000)); }

    // Analyses the program and plots it as the run page does: cutting area, clear, plot.
    QList<double> load(const QString &path)
    {
        const QList<double> volume = analyse(path);
        PlotSignals sig(view.get());
        view->setCuttingArea(volume);
        view->clearToolpath();
        view->plotGcode();
        EXPECT_TRUE(waitFor([&] { return sig.completes > 0; }, 60000));
        EXPECT_TRUE(view->waitIdle(20000));
        return volume;
    }
    QString write(const QByteArray &text, const QString &name = QStringLiteral("prog.nc"))
    {
        const QString path = m_dir.path() + QLatin1Char('/') + name;
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
        return path;
    }

    // Nodes of one role in the last published scene.
    std::vector<PlotNode> nodes(PlotRole role) const
    {
        std::vector<PlotNode> out;
        for (const PlotNode &n : view->snapshot()->nodes) {
            if (n.role == role)
                out.push_back(n);
        }
        return out;
    }
    std::optional<PlotNode> node(PlotRole role) const
    {
        const auto all = nodes(role);
        if (all.empty())
            return std::nullopt;
        EXPECT_EQ(all.size(), 1u);
        return all.front();
    }

    ManualClock clock{10000};
    QTemporaryDir m_dir;
    QByteArray m_savedTmp;
    QThread thread;
    std::unique_ptr<Plot3D> view;
};

} // namespace plottest
