// Every program under tests/fixtures/gcode is analysed and its dump (prepared lines, time
// list, blocks, envelope, total, M0 messages; or the exact failure) compared with the
// "<name>.expected" beside it. QMX_UPDATE_GOLDEN=1 rewrites the expected files; review the
// diff before committing it.
#include "tests/core/gcode/GcodeTestSupport.h"

#include <QDirIterator>

namespace {
const std::array<double, 4> kRates{5000, 5000, 5000, 21600};
}

TEST_F(GcodeTest, FixturesMatchTheirGoldenDumps)
{
    const QDir dir(QStringLiteral(QMX_FIXTURES_DIR "/gcode"));
    const QStringList programs = dir.entryList({QStringLiteral("*.nc")}, QDir::Files, QDir::Name);
    ASSERT_GE(programs.size(), 40);
    const bool update = qEnvironmentVariableIsSet("QMX_UPDATE_GOLDEN");
    for (const QString &name : programs) {
        SCOPED_TRACE(name.toStdString());
        const QString dump = analysisDump(dir.filePath(name), kRates, QStringLiteral("gcode"));
        QFile expected(dir.filePath(QFileInfo(name).completeBaseName() + QStringLiteral(".expected")));
        if (update) {
            ASSERT_TRUE(expected.open(QIODevice::WriteOnly | QIODevice::Truncate));
            expected.write(dump.toUtf8());
            continue;
        }
        ASSERT_TRUE(expected.open(QIODevice::ReadOnly)) << "no golden file";
        EXPECT_EQ(dump.toStdString(), QString::fromUtf8(expected.readAll()).toStdString());
        // A bad program's golden file is its failure message and nothing else.
        EXPECT_EQ(name.startsWith(QLatin1String("err_")), dump.startsWith(QLatin1String("failed\n")));
    }
}
