#pragma once
// Helpers of the G-code tests: each test gets its own temporary directory, so the analysis
// files of parallel test runs never meet.
#include "core/gcode/GcodeDump.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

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
