#pragma once
// Helpers of the G-code tests: each test gets its own temporary directory, so the analysis
// files of parallel test runs never meet.
#include "core/gcode/GcodeAnalysisFiles.h"
#include "core/gcode/GcodeBlockIterator.h"
#include "core/gcode/GcodeDump.h"
#include "core/gcode/GcodeLineBuffer.h"
#include "core/gcode/GcodeParser.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

using Analysis = AnalysisRun;

// Runs one analysis in the calling thread (the parser's test mode).
inline Analysis analyseFile(const QString &path, const std::array<double, 4> &rates = {},
                            const QString &tag = QStringLiteral("gcode"))
{
    return runAnalysis(path, rates, tag);
}

// Every block of the last analysis of `tag`.
inline QList<GcodeBlock> readBlocks(const QString &tag = QStringLiteral("gcode"))
{
    QList<GcodeBlock> blocks;
    GcodeBlockIterator it(tag);
    EXPECT_TRUE(it.isValid()) << it.errorString().toStdString();
    for (const GcodeBlock &b : it)
        blocks.append(b);
    EXPECT_FALSE(it.failed());
    return blocks;
}

// Every prepared line of the last analysis of `tag`.
inline QStringList readPreparedLines(const QString &tag = QStringLiteral("gcode"))
{
    QStringList lines;
    GcodeLineBuffer buffer(tag);
    EXPECT_TRUE(buffer.ready()) << buffer.errorString().toStdString();
    for (auto line = buffer.readLine(); line.first; line = buffer.readLine())
        lines.append(line.second);
    return lines;
}

class GcodeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_saved = qgetenv("TMPDIR");
        m_dir = std::make_unique<QTemporaryDir>();
        ASSERT_TRUE(m_dir->isValid());
        qputenv("TMPDIR", QFile::encodeName(m_dir->path()));
    }
    void TearDown() override
    {
        if (m_saved.isEmpty())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", m_saved);
        m_dir.reset();
    }
    QString tempDir() const { return m_dir->path(); }
    // Analyses `text` written to a program file.
    Analysis analyse(const QByteArray &text, const std::array<double, 4> &rates = {},
                     const QString &tag = QStringLiteral("gcode"))
    {
        return analyseFile(program(text), rates, tag);
    }
    // Writes `bytes` to a program file in the test's directory and returns its path.
    QString program(const QByteArray &bytes, const QString &name = QStringLiteral("prog.nc")) const
    {
        const QString path = m_dir->path() + QLatin1Char('/') + name;
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
        return path;
    }

private:
    QByteArray m_saved;
    std::unique_ptr<QTemporaryDir> m_dir;
};
