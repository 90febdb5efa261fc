/*
 * Checks how Settings turns whatever lies in the store into typed values, and how values written
 * through it come back. A test plants values either through Settings or straight through
 * rawStore(), which lets it put texts, numbers and wrong types under a key, then reads them back
 * through the getters. The store is emptied around each test, and where a restart matters the file
 * is rewritten between writing and reading, so that values arrive as text. Comparisons go through
 * sameTyped where the type of the result counts as much as its value.
 */
#include "SettingsTestUtil.h"

#include "core/settings/SettingDefaults.h"
#include "core/settings/Settings.h"

#include <QCoreApplication>
#include <QDir>
#include <gtest/gtest.h>
#include <optional>

namespace {

// Same type and value, item by item for lists.
bool sameTyped(const QVariant &a, const QVariant &b)
{
    // The type is compared first because QVariant's own == converts between number types: an int
    // 1000 would equal a double 1000.0, and a getter returning the wrong type would pass.
    if (a.metaType() != b.metaType())
        return false;
    // Lists are walked by hand for the same reason. Their built-in == compares items with
    // QVariant's ==, which would let an int pass for a double one level down. The recursion also
    // covers lists inside lists, such as the macro pairs.
    if (a.typeId() == QMetaType::QVariantList) {
        const QVariantList la = a.toList(), lb = b.toList();
        if (la.size() != lb.size())
            return false;
        for (qsizetype i = 0; i < la.size(); ++i) {
            if (!sameTyped(la[i], lb[i]))
                return false;
        }
        return true;
    }
    // Both sides have the same type by now, so testing a alone is enough before unpacking both.
    if (a.metaType() == QMetaType::fromType<ToolChangeModes>())
        return a.value<ToolChangeModes>() == b.value<ToolChangeModes>();
    if (a.metaType() == QMetaType::fromType<SpindleModes>())
        return a.value<SpindleModes>() == b.value<SpindleModes>();
    // Two invalid variants compare equal here, which is how the cases expecting no value at all
    // pass.
    return a == b;
}

QString show(const QVariant &v)
{
    QString text;
    // The QDebug is a temporary that ends with this statement, so all it wrote is in text before
    // the return.
    QDebug(&text) << v;
    return text;
}

// The parameter type turns whole numbers into doubles before they are wrapped: doubles({1, 2.5, 3,
// 4}) holds four double items, never an int.
QVariantList doubles(std::initializer_list<double> values)
{
    QVariantList out;
    for (double v : values)
        out.append(v);
    return out;
}

// Builds twelve pairs of a name and an invalid variant, from ["Macro1", invalid] to ["Macro12",
// invalid]. The outer QVariant() around each pair matters: appending a bare QVariantList would
// join its two items to the result and give 24 loose entries.
QVariantList macroDefaults()
{
    QVariantList out;
    for (int i = 1; i <= 12; ++i)
        out.append(QVariant(QVariantList{QStringLiteral("Macro%1").arg(i), QVariant()}));
    return out;
}

// Empties the store on both sides of a test. It lives outside the process, so the first call
// removes what an aborted run may have left and the second keeps this test's values from reaching
// the next one.
class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override { clearStore(); }
    void TearDown() override { clearStore(); }
};

// One row of the ReadRules table. An absent stored value and a stored invalid QVariant are
// different cases: the first writes nothing and expects the default, while the second writes an
// entry that has no content, as the "empty list" row does.
struct ReadCase {
    const char *what;
    QString key;
    std::optional<QVariant> stored; // none: never stored
    QVariant expected;              // invalid: no value at all
    bool warns = false;
};

// Runs every row against one Settings object while the store changes underneath it through
// separate QSettings objects. Rows sharing a key, such as the imperial_units ones, therefore also
// fail if Settings holds on to a value it read earlier.
TEST_F(SettingsTest, ReadRules)
{
    const QVariant tcDisabled = QVariant::fromValue(ToolChangeModes::disabled);
    const QVariant tcManual = QVariant::fromValue(ToolChangeModes::manual);
    const QVariant tcRapid = QVariant::fromValue(ToolChangeModes::rapid_change);
    const QVariant four0 = QVariantList{false, false, false, false};

    // The literals in the expected column carry the type: 1000.0 asks for a double, 1000 for an
    // int. A value that can't be converted must give the whole default, not a repaired part of it:
    // "12.5" under pwm_max gives 1000 rather than 12, and a single "x" in jog_speeds brings back
    // all four default speeds. 3000000000 is a valid number but exceeds 2147483647, the largest
    // 32-bit int.
    const QList<ReadCase> cases = {
        // Unstored keys give their defaults in the key's type.
        {"decimal list default", "jog_dist_metric", std::nullopt, doubles({0.1, 1.0, 10.0, 100.0})},
        {"decimal default", "probe_speed", std::nullopt, 1000.0},
        {"flag default", "origin_prompt", std::nullopt, true},
        {"flag list default", "axis_reversed", std::nullopt, four0},
        {"enum default", "toolchange_mode", std::nullopt, tcDisabled},
        {"spindle default", "spindle_mode", std::nullopt, QVariant::fromValue(SpindleModes::ignore)},
        {"text default", "gamepad", std::nullopt, QStringLiteral("None")},
        {"macros default: twelve slots without a file", "macros", std::nullopt, macroDefaults()},
        {"map default", "rapidchange_atc_parameters2", std::nullopt, QVariantMap()},
        {"root folder default", "root_file_path", std::nullopt, QDir::homePath() + QStringLiteral("/gcode")},
        // Flags: exact "True"/"true" for a single flag, any case inside a list.
        {"flag text true", "imperial_units", QStringLiteral("true"), true},
        {"flag text True", "imperial_units", QStringLiteral("True"), true},
        {"flag text TRUE", "imperial_units", QStringLiteral("TRUE"), false},
        {"flag text false", "imperial_units", QStringLiteral("false"), false},
        {"flag number 1", "imperial_units", 1, true},
        {"flag number 2", "imperial_units", 2, false},
        {"flag list any case", "axis_reversed",
         QStringList{"TRUE", "false", "true", "yes"}, QVariantList{true, false, true, false}},
        {"flag list keeps flags, numbers are false", "axis_reversed",
         QVariantList{true, false, 1, QStringLiteral("tRuE")}, QVariantList{true, false, false, true}},
        // Enumerations by member, name and number.
        {"enum by member", "toolchange_mode", tcRapid, tcRapid},
        {"enum by name", "toolchange_mode", QStringLiteral("manual"), tcManual},
        {"enum by number", "toolchange_mode", 2, tcRapid},
        {"enum by number text", "toolchange_mode", QStringLiteral("1"), tcManual},
        {"spindle by number text", "spindle_mode", QStringLiteral("255"), QVariant::fromValue(SpindleModes::ignore)},
        {"spindle by name", "spindle_mode", QStringLiteral("laser_pwm"), QVariant::fromValue(SpindleModes::laser_pwm)},
        {"enum unknown name", "toolchange_mode", QStringLiteral("bogus"), tcDisabled, true},
        {"enum number outside", "toolchange_mode", 7, tcDisabled, true},
        // Numbers stored as text, and values that are no number of the key's type.
        {"decimal from text", "probe_speed", QStringLiteral("250.5"), 250.5},
        {"decimal list from texts", "jog_speeds", QStringList{"1", "2.5", "3", "4"}, doubles({1, 2.5, 3, 4})},
        {"integer from text", "pwm_max", QStringLiteral(" 800 "), 800},
        {"decimal unconvertible", "probe_speed", QStringLiteral("fast"), 1000.0, true},
        {"list item unconvertible", "jog_speeds", QStringList{"1", "x", "3", "4"},
         doubles({500.0, 2000.0, 5000.0, 10000.0}), true},
        {"integer from a fraction text", "pwm_max", QStringLiteral("12.5"), 1000, true},
        {"integer beyond 32 bits", "pwm_max", QStringLiteral("3000000000"), 1000, true},
        {"map from text", "rapidchange_atc_parameters1", QStringLiteral("x"), QVariantMap(), true},
        {"macro entry that is no pair", "macros", QVariantList{QStringLiteral("Macro1")}, macroDefaults(), true},
        // A one-item list reads back from the file as its single item.
        {"single text under a text list", "output_labels", QStringLiteral("Spindle"), QVariantList{QStringLiteral("Spindle")}},
        {"empty list", "jog_speeds", QVariant(), QVariantList()},
        // Keys outside the defaults table give nothing, stored or not.
        {"no default, unstored", "rapidchange_num_atc", std::nullopt, QVariant()},
        {"no default, stored", "rapidchange_num_atc", 3, QVariant()},
        {"unknown key, stored", "no_such_key", QStringLiteral("x"), QVariant()},
    };

    Settings settings;
    for (const ReadCase &c : cases) {
        SCOPED_TRACE(c.what);
        // Needed for each row, since a value left by the previous row would hide the default that
        // an unstored row expects.
        clearStore();
        if (c.stored) {
            // QSettings objects for the same store share their data within a process, so the
            // getter sees this value at once and in the type it was given; the number 1 is still
            // an int and not yet text.
            QSettings store = rawStore();
            store.setValue(c.key, *c.stored);
        }
        // Created after the write and just before the read, so only warnings from this one read
        // are counted. It ends with the loop pass and puts the previous message handler back.
        WarningCatcher warnings;
        const QVariant actual = settings.get_parameter(c.key);
        EXPECT_TRUE(sameTyped(actual, c.expected)) << show(actual).toStdString() << " expected "
                                                   << show(c.expected).toStdString();
        // Checks both directions: a silent fall back to the default fails, and so does a warning
        // about a value that was usable.
        EXPECT_EQ(!warnings.lines().isEmpty(), c.warns) << warnings.lines().join('\n').toStdString();
        if (c.warns) {
            EXPECT_TRUE(warnings.lines().first().contains(c.key));
        }
    }
}

// Changing a returned list must not reach the defaults that later reads hand out. The macros part
// tests this one level deeper, inside a nested pair.
TEST_F(SettingsTest, DefaultsAreTheCallersOwnCopy)
{
    Settings settings;
    QVariantList speeds = settings.getList(MachSettings::jog_speeds);
    speeds[0] = 1.0;
    QVariantList macros = settings.getList("macros");
    // toList() gives a copy of the pair, so the changed pair has to be put back into macros before
    // storing.
    QVariantList first = macros[0].toList();
    first[1] = QStringLiteral("/tmp/x.nc");
    macros[0] = first;
    EXPECT_EQ(settings.getDoubleList(MachSettings::jog_speeds), (QList<double>{500.0, 2000.0, 5000.0, 10000.0}));
    EXPECT_FALSE(settings.getList("macros")[0].toList()[1].isValid());

    // A changed copy stored back is what the next read gives.
    settings.set_parameter("macros", macros);
    EXPECT_EQ(settings.getList("macros")[0].toList()[1].toString(), QStringLiteral("/tmp/x.nc"));
}

// Writes one value of each kind, forces a reread from disk and expects the original types again.
// The first Settings object is confined to the inner block so that it is gone before the file is
// rewritten.
TEST_F(SettingsTest, StoredValuesSurviveARestart)
{
    {
        Settings settings;
        settings.set_parameter(MachSettings::toolchange_mode, ToolChangeModes::rapid_change);
        settings.set_parameter(MachSettings::spindle_mode, SpindleModes::ignore);
        settings.set_parameter(MachSettings::jog_dist_metric, QList<double>{0.25, 1.0, 10.0, 50.0});
        settings.set_parameter(MachSettings::axis_reversed, QList<bool>{true, false, false, true});
        settings.set_parameter(MachSettings::axis_microsteps, QList<int>{4, 4, 4, 3});
        // A comma also separates list items in the file, so this single label must neither be
        // split in two nor come back as something other than a list.
        settings.set_parameter(MachSettings::output_labels, QStringList{QStringLiteral("Vac, main")});
        settings.set_parameter(MachSettings::imperial_units, true);
        settings.set_parameter(MachSettings::pwm_max, 750);
        QVariantList macros = settings.getList("macros");
        // Only the third slot gets a file; the others keep their invalid second item, which must
        // also survive the trip through text.
        macros[2] = QVariantList{QStringLiteral("Park"), QStringLiteral("/home/op/park.nc")};
        settings.set_parameter("macros", macros);
        settings.set_parameter("rapidchange_atc_parameters1", QVariantMap{{"pocket_count", 6}});
        // Enumeration members are kept by name.
        EXPECT_EQ(rawStore().value("toolchange_mode").toString(), QStringLiteral("rapid_change"));
    }
    reloadStoreFromDisk();

    // Read back from the file, not from what this process cached.
    ASSERT_EQ(rawStore().value("pwm_max").typeId(), QMetaType::QString);

    Settings settings;
    EXPECT_EQ(settings.getToolChangeMode(), ToolChangeModes::rapid_change);
    EXPECT_EQ(settings.getSpindleMode(), SpindleModes::ignore);
    EXPECT_TRUE(sameTyped(settings.get_parameter(MachSettings::jog_dist_metric), doubles({0.25, 1.0, 10.0, 50.0})));
    EXPECT_EQ(settings.getBoolList(MachSettings::axis_reversed), (QList<bool>{true, false, false, true}));
    EXPECT_EQ(settings.getIntList(MachSettings::axis_microsteps), (QList<int>{4, 4, 4, 3}));
    EXPECT_EQ(settings.getStringList(MachSettings::output_labels), QStringList{QStringLiteral("Vac, main")});
    EXPECT_TRUE(sameTyped(settings.get_parameter(MachSettings::imperial_units), true));
    EXPECT_TRUE(sameTyped(settings.get_parameter(MachSettings::pwm_max), 750));
    const QVariantList macros = settings.getList("macros");
    // Stops the test here on a wrong size, because the next lines index into the list.
    ASSERT_EQ(macros.size(), 12);
    EXPECT_EQ(macros[2].toList(), (QVariantList{QStringLiteral("Park"), QStringLiteral("/home/op/park.nc")}));
    EXPECT_FALSE(macros[0].toList()[1].isValid());
    EXPECT_EQ(settings.getMap("rapidchange_atc_parameters1").value("pocket_count").toInt(), 6);
}

// Settings has to reach its store without setting the application-wide names, which other code in
// the process may rely on. The names are compared only after a write, so both construction and
// storing are covered.
TEST_F(SettingsTest, OpensItsOwnStoreWithoutTouchingTheApplicationNames)
{
    const QString org = QCoreApplication::organizationName();
    const QString app = QCoreApplication::applicationName();
    Settings settings;
    settings.set_parameter(MachSettings::last_serial, QStringLiteral("XYZ"));
    EXPECT_EQ(QCoreApplication::organizationName(), org);
    EXPECT_EQ(QCoreApplication::applicationName(), app);
    // rawStore() opens the store by the Settings constants, so finding the value there shows where
    // it was written.
    EXPECT_EQ(rawStore().value("last_serial").toString(), QStringLiteral("XYZ"));
    // Another object sees the write at once.
    EXPECT_EQ(Settings().getString(MachSettings::last_serial), QStringLiteral("XYZ"));
}

// Walks the key enumeration as the numbers 0 to kMachSettingsCount - 1 and checks that name and
// member convert both ways. Adding or removing a key, or giving one a default, means changing the
// counts below.
TEST_F(SettingsTest, KeyTable)
{
    int withDefault = 0;
    QSet<QString> names;
    for (int i = 0; i < kMachSettingsCount; ++i) {
        const QString name = machSettingName(MachSettings(i));
        names.insert(name);
        EXPECT_EQ(machSettingFromName(name), MachSettings(i));
        if (findSettingDef(name))
            ++withDefault;
    }
    // A set drops duplicates, so two members sharing a name would lower this count.
    EXPECT_EQ(names.size(), 50);
    EXPECT_EQ(withDefault, 48);
    EXPECT_EQ(findSettingDef("rapidchange_coordinate_list"), nullptr);
    for (const char *key : {"rapidchange_atc_parameters4", "tool_table_rev1", "macros", "offset_names", "gamepad"})
        EXPECT_NE(findSettingDef(key), nullptr) << key;

    const QVariantList rev1 = Settings().getList("tool_table_rev1");
    // In the rows checked, the third number follows from the first two as 4 * (a - 1) + b: the row
    // at index 6 is {2, 3, 7}, since 4 * 1 + 3 = 7, and the last is 4 * 3 + 4 = 16.
    ASSERT_EQ(rev1.size(), 16);
    EXPECT_EQ(rev1.first().toList(), (QVariantList{1, 1, 1}));
    EXPECT_EQ(rev1[6].toList(), (QVariantList{2, 3, 7}));
    EXPECT_EQ(rev1.last().toList(), (QVariantList{4, 4, 16}));
    EXPECT_EQ(Settings().getStringList("offset_names"), QStringList(9, QString()));
}

TEST_F(SettingsTest, GcodeRoot)
{
    Settings settings;
    EXPECT_EQ(settings.get_gcode_root(), QDir::homePath() + QStringLiteral("/gcode"));
    // A path stored as empty text must count as no path; otherwise the root would be an empty
    // string instead of the default folder.
    settings.set_parameter(MachSettings::root_file_path, QString());
    EXPECT_EQ(settings.get_gcode_root(), QDir::homePath() + QStringLiteral("/gcode"));
    settings.set_parameter(MachSettings::root_file_path, QStringLiteral("/media/jobs"));
    EXPECT_EQ(settings.get_gcode_root(), QStringLiteral("/media/jobs"));
}

// Covers the values that have their own getters and setters. Their flags follow a looser rule than
// the single flags in ReadRules: "TRUE" is true here, but false under imperial_units.
TEST_F(SettingsTest, SpecialKeys)
{
    Settings settings;
    EXPECT_FALSE(settings.get_beta_updates());
    EXPECT_FALSE(settings.force_update());
    EXPECT_EQ(settings.get_atc_count(), 1);
    const QVariantList coords = settings.get_atc_coord();
    ASSERT_EQ(coords.size(), 1);
    // The default is one row of nine texts: "ATC0" followed by eight "0" items. They are strings,
    // not numbers.
    QVariantList row{QStringLiteral("ATC0")};
    for (int i = 0; i < 8; ++i)
        row.append(QStringLiteral("0"));
    EXPECT_EQ(coords[0].toList(), row);

    settings.save_beta_updates(true);
    EXPECT_TRUE(settings.get_beta_updates());
    struct TextCase { const char *stored; bool beta; bool force; };
    for (const TextCase &c : {TextCase{"TRUE", true, true}, TextCase{"True", true, true},
                              TextCase{"yes", false, false}, TextCase{"false", false, false}}) {
        SCOPED_TRACE(c.stored);
        rawStore().setValue("beta_updates", QString::fromLatin1(c.stored));
        rawStore().setValue("force_update", QString::fromLatin1(c.stored));
        EXPECT_EQ(settings.get_beta_updates(), c.beta);
        EXPECT_EQ(settings.force_update(), c.force);
    }

    settings.set_atc_count(3);
    // Each row is wrapped in its own QVariant so that the list keeps two rows rather than one run
    // of six texts.
    settings.set_atc_coord({QVariant(QVariantList{"ATC1", "10", "20"}), QVariant(QVariantList{"ATC2", "30", "40"})});
    reloadStoreFromDisk();
    Settings reread;
    EXPECT_EQ(reread.get_atc_count(), 3);
    const QVariantList stored = reread.get_atc_coord();
    ASSERT_EQ(stored.size(), 2);
    EXPECT_EQ(stored[1].toList(), (QVariantList{"ATC2", "30", "40"}));

    // Started after the good reads, so the single warning expected below belongs to the text
    // "many", which also makes the count fall back to 1.
    WarningCatcher warnings;
    rawStore().setValue("atc_count", QStringLiteral("many"));
    EXPECT_EQ(reread.get_atc_count(), 1);
    EXPECT_EQ(warnings.lines().size(), 1);
}

} // namespace
