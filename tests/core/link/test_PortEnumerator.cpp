// The port list: the system's, or in test builds the one QMX_TEST_PORTS names.
#include "core/link/PortEnumerator.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#ifdef QMX_TEST_HOOKS
TEST(PortEnumerator, TestPortsAreReadAsPathVendorProduct)
{
    // The last two colon-separated fields are the ids, read as hex, so a path may hold colons
    // itself. Three entries survive: "/tmp/c::" stays with both ids unset, while "nonsense" has no
    // fields, "zz" is not hex, 10000 needs more than 16 bits and the empty pieces are skipped.
    const auto list = PortEnumerator::parseTestPorts(
        " /tmp/a:0483:5740,/tmp/dir:with:colons/b:1A86:7523,/tmp/c::, nonsense ,/tmp/d:zz:1,/tmp/e:10000:1,,");
    ASSERT_EQ(list.size(), 3);
    EXPECT_EQ(list[0].name, "/tmp/a");
    EXPECT_EQ(list[0].vendorId, quint16(0x0483));
    EXPECT_EQ(list[0].productId, quint16(0x5740));
    EXPECT_EQ(list[1].name, "/tmp/dir:with:colons/b");
    EXPECT_EQ(list[1].vendorId, quint16(0x1a86));
    EXPECT_EQ(list[2].name, "/tmp/c");
    EXPECT_FALSE(list[2].vendorId.has_value());
    EXPECT_FALSE(list[2].productId.has_value());
}

TEST(PortEnumerator, VariableReplacesTheSystemListWhileSet)
{
    QTemporaryDir dir;
    const QString present = dir.filePath("x");
    const QString absent = dir.filePath("gone");
    // The file must exist on disk, because a listed path that is missing gets dropped.
    QFile(present).open(QIODevice::WriteOnly);
    qputenv(PortEnumerator::kTestPortsVariable, (present + ":0483:5740," + absent + ":0483:5740").toLocal8Bit());
    const auto listed = PortEnumerator().ports();
    ASSERT_EQ(listed.size(), 1); // a device that is not there is not listed
    EXPECT_EQ(listed[0].name, present);
    qputenv(PortEnumerator::kTestPortsVariable, "");
    EXPECT_TRUE(PortEnumerator().ports().isEmpty()); // set but empty: no ports at all
    // Unsetting differs from the empty value above, which still hides the system's ports. The
    // variable is process-wide, so leaving it set would reach later tests.
    qunsetenv(PortEnumerator::kTestPortsVariable);
    for (const SerialPortEntry &p : PortEnumerator().ports())
        EXPECT_NE(p.name, present);
}
#endif
