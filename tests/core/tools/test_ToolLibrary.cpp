/*
 * Exercises the tool table from its JSON text up to the lookups that Settings makes from it. The
 * fixture points the stored root path at a temporary folder, and a ToolLibrary built afterwards
 * derives its table and picture paths from that root. Tests then either save through the library
 * and compare bytes, or plant a file and load it, so both the table in memory and the file on disk
 * are checked. Later tests replace the rename step of a save, or hold the file, to see what is
 * left after a failure and what a lookup gets meanwhile.
 */
#include "core/settings/Settings.h"
#include "core/store/SafeFile.h"
#include "core/tools/ToolLibrary.h"
#include "core/tools/ToolTableJson.h"
#include "ui/home/ToolFileHolder.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <cerrno>
#include <gtest/gtest.h>
#include <thread>

namespace {

// A file that can't be opened reads as empty, the same as an empty one, so comparisons here need
// an expected text that is not empty.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// Returns void because a failed ASSERT_TRUE expands to a plain return. That leaves only this
// helper; the calling test is marked failed but runs on.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(bytes);
}

// QMX_FIXTURES_DIR is a string literal from the build, joined to the rest at compile time.
QByteArray fixture(const char *name)
{
    return readFile(QStringLiteral(QMX_FIXTURES_DIR "/tools/") + QLatin1String(name));
}

// The defaults describe a tool outside the changer: assignment and slot 0, no sizes and no
// picture.
ToolEntry tool(int number, const QString &description, int atc = 0, int slot = 0, double length = 0,
               double diameter = 0, const QString &image = {})
{
    return ToolEntry{number, description, atc, slot, length, diameter, image};
}

// Each test gets its own G-code root.
class ToolLibraryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_root.isValid());
        // Must be stored before a test builds its ToolLibrary, so that the paths lead into the
        // temporary folder.
        Settings().set_parameter(MachSettings::root_file_path, m_root.path());
        m_tools = m_root.path() + QStringLiteral("/tools");
        m_file = m_tools + QStringLiteral("/tool_table.json");
    }
    void TearDown() override
    {
        // Opens the user store under the names Settings declares and empties it, so the root path
        // of one test does not reach the next.
        QSettings store(QSettings::UserScope, QLatin1String(Settings::kOrganization), QLatin1String(Settings::kApplication));
        store.clear();
    }

    // GoogleTest builds a new fixture object for each test, and QTemporaryDir deletes its folder
    // when that object goes.
    QTemporaryDir m_root;
    QString m_tools;
    QString m_file;
};

TEST_F(ToolLibraryTest, FirstLoadWritesTheDefaultTable)
{
    ToolLibrary library;
    EXPECT_EQ(library.get_images_dir(), m_tools);
    EXPECT_EQ(library.get_library_path(), m_file);
    QString error;
    // Neither the tools folder nor the table exists yet, so a first load has to create both and
    // still report success.
    ASSERT_TRUE(library.load_library(&error)) << error.toStdString();
    EXPECT_EQ(readFile(m_file), fixture("default_tool_table.json"));
    ASSERT_EQ(library.get_all_tools().size(), 1);
    EXPECT_EQ(library.get_all_tools().first(), tool(1, QStringLiteral("Default tool")));
}

TEST_F(ToolLibraryTest, EmptyRootMeansHomeGcode)
{
    // Replaces the root that SetUp stored; an empty value selects the gcode folder under the home
    // directory.
    Settings().set_parameter(MachSettings::root_file_path, QString());
    ToolLibrary library;
    EXPECT_EQ(library.get_library_path(), QDir::homePath() + QStringLiteral("/gcode/tools/tool_table.json"));
    ASSERT_TRUE(library.load_library());
    EXPECT_TRUE(QFile::exists(QDir::homePath() + QStringLiteral("/gcode/tools/tool_table.json")));
    QDir(QDir::homePath() + QStringLiteral("/gcode")).removeRecursively();
}

TEST_F(ToolLibraryTest, LayoutAndEscapesRoundTrip)
{
    const QString odd = QStringLiteral("Fr\u00e4ser \u00d86 \u201cV\u201d ") + QString::fromUtf8("\xF0\x9F\x99\x82")
        + QStringLiteral("\n\t\"q\" \\ /") + QChar(0x01) + QChar(0x7f);
    ToolLibrary library;
    library.add_tool(tool(3, odd, 2, 5, 41.25, 3.175, QStringLiteral("/tmp/p\u00e9.png")));
    library.add_tool(tool(1, QString(), 0, 0, 12, 0.1));
    ASSERT_TRUE(library.save_library());
    const QByteArray bytes = readFile(m_file);
    EXPECT_EQ(bytes, fixture("mixed_tool_table.json"));
    // The upper limit excludes 0x7f, so DEL must be written as an escape too, although JSON itself
    // would allow it raw.
    for (char c : bytes)
        EXPECT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7f));

    ToolLibrary reread;
    ASSERT_TRUE(reread.load_library());
    EXPECT_EQ(reread.get_all_tools(), library.get_all_tools());
    ASSERT_TRUE(reread.save_library());
    // Loading and saving again must give the same bytes, so a table that nobody edited does not
    // change on disk.
    EXPECT_EQ(readFile(m_file), bytes);
}

TEST_F(ToolLibraryTest, NumbersAndEmptyTable)
{
    // A double with a whole value is written without a fraction, and a small one keeps a two-digit
    // exponent, as in 1e-05.
    EXPECT_EQ(jsonNumber(0.0), QByteArray("0"));
    EXPECT_EQ(jsonNumber(-6.0), QByteArray("-6"));
    EXPECT_EQ(jsonNumber(0.1), QByteArray("0.1"));
    EXPECT_EQ(jsonNumber(1e-05), QByteArray("1e-05"));
    EXPECT_EQ(jsonNumber(-12.7), QByteArray("-12.7"));
    EXPECT_EQ(toolTableToJson({}), QByteArray("[]"));
}

TEST_F(ToolLibraryTest, TableOrderDuplicatesAndLookups)
{
    ASSERT_TRUE(QDir().mkpath(m_tools));
    QByteArray text = "[";
    // Tool 5 comes twice, with tool 2 between, to show both which entry wins and which position it
    // takes.
    for (const auto &[n, d] : {std::pair{5, "five"}, std::pair{2, "two"}, std::pair{5, "five again"}}) {
        // Size 1 means only the opening bracket is there, so the comma is put before every entry
        // but the first.
        if (text.size() > 1)
            text += ",";
        text += QStringLiteral(R"({"tool_number": %1, "description": "%2", "atc_assignment": 0, "atc_slot": 0,
                                   "length": 1.5, "diameter": 6, "image_path": null})")
                    .arg(n)
                    .arg(QLatin1String(d))
                    .toUtf8();
    }
    writeFile(m_file, text + "]");

    ToolLibrary library;
    ASSERT_TRUE(library.load_library());
    // The second 5 overwrites the value but keeps the place of the first, so the keys are 5, 2 and
    // not 2, 5.
    EXPECT_EQ(library.tools.keys(), (QList<int>{5, 2}));
    EXPECT_EQ(library.get_tool(5)->description, QStringLiteral("five again"));
    EXPECT_FALSE(library.get_tool(9).has_value());

    // add_tool follows the same rule: an existing number is replaced in place, a new one goes to
    // the end.
    library.add_tool(tool(5, QStringLiteral("replaced")));
    library.add_tool(tool(7, QStringLiteral("new")));
    EXPECT_EQ(library.tools.keys(), (QList<int>{5, 2, 7}));
    EXPECT_EQ(library.get_tool(5)->description, QStringLiteral("replaced"));
}

TEST_F(ToolLibraryTest, InvalidFilesChangeNothing)
{
    const QByteArray good = fixture("mixed_tool_table.json");
    // Each text after the first three is a whole entry with a single defect, so a refusal can be
    // put down to that defect. The keys must match exactly, none missing and none added, and a
    // tool number must be a JSON number without a fraction.
    const QList<std::pair<const char *, QByteArray>> cases = {
        {"not JSON", "[{\"tool_number\": 1,"},
        {"not a list", "{\"tool_number\": 1}"},
        {"entry not an object", "[1]"},
        {"missing key", R"([{"tool_number": 1, "description": "", "atc_assignment": 0, "atc_slot": 0, "length": 0, "diameter": 0}])"},
        {"extra key", R"([{"tool_number": 1, "description": "", "atc_assignment": 0, "atc_slot": 0, "length": 0, "diameter": 0, "image_path": "", "x": 1}])"},
        {"text number", R"([{"tool_number": "1", "description": "", "atc_assignment": 0, "atc_slot": 0, "length": 0, "diameter": 0, "image_path": ""}])"},
        {"fractional tool number", R"([{"tool_number": 1.5, "description": "", "atc_assignment": 0, "atc_slot": 0, "length": 0, "diameter": 0, "image_path": ""}])"},
    };
    ASSERT_TRUE(QDir().mkpath(m_tools));
    // A picture that no entry names. A load that tidied up before it had checked the table would
    // delete it.
    writeFile(m_tools + QStringLiteral("/x.png"), "png");
    for (const auto &[what, text] : cases) {
        SCOPED_TRACE(what);
        ToolLibrary library;
        // Something must already be in memory to show that a failed load neither clears nor partly
        // fills the table.
        library.add_tool(tool(9, QStringLiteral("kept")));
        writeFile(m_file, text);
        QString error;
        EXPECT_FALSE(library.load_library(&error));
        EXPECT_FALSE(error.isEmpty());
        EXPECT_EQ(library.get_all_tools(), QList<ToolEntry>{tool(9, QStringLiteral("kept"))});
        // The unreadable file stays as it was, so its content can still be repaired by hand; the
        // default table is not written over it.
        EXPECT_EQ(readFile(m_file), text);
        EXPECT_TRUE(QFile::exists(m_tools + QStringLiteral("/x.png")));
    }
}

TEST_F(ToolLibraryTest, CleanupRemovesOnlyUnusedPictures)
{
    ASSERT_TRUE(QDir().mkpath(m_tools + QStringLiteral("/sub")));
    QTemporaryDir outside;
    // Covers picture endings in both cases, files that are not pictures, and a picture one folder
    // down, which the cleanup must not reach.
    const QStringList files = {"x.png", "Y.JPG", "z.jpeg", "w.gif", "used.png", "notes.txt", "TOOLS.JSON",
                               "tools.json", "sub/inner.png"};
    for (const QString &name : files)
        writeFile(m_tools + QLatin1Char('/') + name, "data");
    writeFile(outside.filePath("far.png"), "data");
    writeFile(outside.filePath("named.png"), "data");
    // The link has a picture's name and no tool uses it, yet both the link and its target must
    // survive.
    ASSERT_TRUE(QFile::link(outside.filePath("far.png"), m_tools + QStringLiteral("/link.png")));

    ToolLibrary library;
    // Named through a roundabout spelling of the same file.
    library.add_tool(tool(1, QStringLiteral("a"), 0, 0, 0, 0, m_tools + QStringLiteral("/sub/../used.png")));
    library.add_tool(tool(2, QStringLiteral("b"), 0, 0, 0, 0, outside.filePath("named.png")));
    ASSERT_TRUE(library.save_library());
    // A fresh library knows only what the file says, so the pictures in use are those named in the
    // saved table.
    ASSERT_TRUE(ToolLibrary().load_library());

    for (const char *gone : {"x.png", "Y.JPG", "z.jpeg", "w.gif"})
        EXPECT_FALSE(QFile::exists(m_tools + QLatin1Char('/') + QLatin1String(gone))) << gone;
    // used.png survives only if the path with "sub/.." is resolved before comparing; as plain text
    // the two spellings differ.
    for (const char *kept : {"used.png", "notes.txt", "TOOLS.JSON", "tools.json", "sub/inner.png", "tool_table.json", "link.png"})
        EXPECT_TRUE(QFileInfo::exists(m_tools + QLatin1Char('/') + QLatin1String(kept))) << kept;
    EXPECT_TRUE(QFile::exists(outside.filePath("far.png")));
    EXPECT_TRUE(QFile::exists(outside.filePath("named.png")));
}

// Whoever edits it, the table stays within its bounds: a file past them (left by an older
// program, say) is read cut and written back cut, and a save never writes more.
TEST_F(ToolLibraryTest, DescriptionsAndTheToolCountAreBounded)
{
    // Five tools too many, each description 100 characters too long except that of tool 2, which
    // is exactly at the limit and must come through uncut. The letter changes with n, so
    // neighbouring tools can't be confused.
    QList<ToolEntry> many;
    for (int n = 1; n <= ToolLibrary::kMaxTools + 5; ++n)
        many << tool(n, QString(ToolLibrary::kMaxDescriptionChars + (n == 2 ? 0 : 100), QLatin1Char('a' + n % 26)));
    QDir().mkpath(m_tools);
    writeFile(m_file, toolTableToJson(many));

    ToolLibrary library;
    ASSERT_TRUE(library.load_library());
    // The cut keeps the first kMaxTools entries in file order and drops the last five, so number
    // kMaxTools + 1 is gone.
    ASSERT_EQ(library.tools.size(), ToolLibrary::kMaxTools);
    EXPECT_EQ(library.get_tool(1)->description, many[0].description.left(ToolLibrary::kMaxDescriptionChars));
    EXPECT_EQ(library.get_tool(2)->description, many[1].description);
    EXPECT_FALSE(library.get_tool(ToolLibrary::kMaxTools + 1));
    QList<ToolEntry> written;
    QString error;
    // No save was called, so a match here shows that the load itself wrote the cut table back.
    ASSERT_TRUE(toolTableFromJson(readFile(m_file), &written, &error)) << error.toStdString();
    EXPECT_EQ(written, library.get_all_tools());

    // Edited past the bounds in memory, the table is saved within them.
    library.add_tool(tool(1, QString(10000, QLatin1Char('z'))));
    library.add_tool(tool(5000, QStringLiteral("one too many")));
    // Memory may go past the bounds between edits; the limits are applied to what the save writes.
    ASSERT_TRUE(library.save_library());
    ASSERT_TRUE(toolTableFromJson(readFile(m_file), &written, &error));
    EXPECT_EQ(written.size(), ToolLibrary::kMaxTools);
    for (const ToolEntry &entry : written)
        EXPECT_LE(entry.description.size(), ToolLibrary::kMaxDescriptionChars);
}

TEST_F(ToolLibraryTest, InterruptedSaveKeepsTheOldFile)
{
    ToolLibrary library;
    // The first load writes the default table, which gives the interrupted save an old file to
    // preserve.
    ASSERT_TRUE(library.load_library());
    const QByteArray before = readFile(m_file);

    // The save stops after the new text is written and before it replaces the file.
    SafeFile::Ops ops = SafeFile::systemOps();
    // Fails the way POSIX rename does, with -1 and errno set, so the save takes its ordinary error
    // path.
    ops.rename = [](const char *, const char *) {
        errno = EIO;
        return -1;
    };
    SafeFile::setOps(ops);
    ToolLibrary interrupted;
    interrupted.add_tool(tool(4, QStringLiteral("new")));
    QString error;
    // EXPECT and not ASSERT: a failed ASSERT would return before resetOps and leave the failing
    // rename in place for later tests.
    EXPECT_FALSE(interrupted.save_library(&error));
    SafeFile::resetOps();
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(readFile(m_file), before);
    // Hidden files are listed too, so a temporary file left by the failed save would show up
    // whatever its name.
    EXPECT_EQ(QDir(m_tools).entryList(QDir::Files | QDir::Hidden), QStringList{"tool_table.json"});
}

TEST_F(ToolLibraryTest, UnwritableFolderFailsTheSave)
{
    // A plain file in the folder's place makes creating the folder fail for any user, even root,
    // for whom permission bits would not be enough.
    writeFile(m_tools, "a file where the folder should be");
    ToolLibrary library;
    library.add_tool(tool(1, QStringLiteral("a")));
    QString error;
    EXPECT_FALSE(library.save_library(&error));
    EXPECT_FALSE(error.isEmpty());
    // With no table to read, a load would have to write the default one, and that fails for the
    // same reason.
    EXPECT_FALSE(ToolLibrary().load_library());
}

TEST_F(ToolLibraryTest, ToolSlotFromTheTable)
{
    ToolLibrary library;
    library.add_tool(tool(1, QStringLiteral("manual")));
    library.add_tool(tool(2, QStringLiteral("in changer"), 2, 3));
    ASSERT_TRUE(library.save_library());

    Settings settings;
    const ToolSlot slotted = settings.get_tool_slot(2);
    EXPECT_TRUE(slotted.in_slot);
    EXPECT_EQ(slotted.atc_assignment, 2);
    EXPECT_EQ(slotted.atc_slot, 3);
    // Tool 1 is in the table without a slot and 99 is not in it at all. Both give the same empty
    // answer without an error, so a caller can't tell them apart here.
    for (int number : {1, 99}) {
        const ToolSlot none = settings.get_tool_slot(number);
        EXPECT_FALSE(none.in_slot);
        EXPECT_EQ(none.atc_assignment, 0);
        EXPECT_EQ(none.atc_slot, 0);
        EXPECT_TRUE(none.error.isEmpty());
    }
    writeFile(m_file, "not json");
    // The same tool was found a moment ago; once the file is broken the lookup reports an error
    // instead of the earlier slot.
    const ToolSlot broken = settings.get_tool_slot(2);
    EXPECT_FALSE(broken.in_slot);
    EXPECT_FALSE(broken.error.isEmpty());
}

// A lookup that must not wait (the GUI thread's, while the machine moves) while another
// thread's save holds the file: it gets the table the last finished load or save in the
// process left, whichever thread made it, never the half-written file; once the file is free
// it reads what was written meanwhile, also by another program.
TEST_F(ToolLibraryTest, ALookupWithoutWaitingTakesTheLastFinishedTable)
{
    ToolLibrary start;
    start.add_tool(tool(2, QStringLiteral("by hand")));
    ASSERT_TRUE(start.save_library());
    // The edit is made on another thread and joined before going on, so there is no race. It shows
    // that the remembered table belongs to the process, not to a thread or to one ToolLibrary
    // object.
    std::thread client([] {
        ToolLibrary edit;
        ASSERT_TRUE(edit.load_library());
        edit.add_tool(tool(2, QStringLiteral("in changer"), 2, 3));
        ASSERT_TRUE(edit.save_library());
    });
    client.join();
    const QByteArray moved = toolTableToJson({tool(2, QStringLiteral("moved"), 1, 4)});
    Settings settings;
    {
        hometest::ToolFileHolder held;
        // Half of the JSON can't be parsed, so a lookup that read the file now would fail. Success
        // below therefore means that the remembered table was used.
        writeFile(m_file, moved.left(moved.size() / 2));
        ToolLibrary lookup;
        QString error;
        ASSERT_TRUE(lookup.load_without_waiting(&error)) << error.toStdString();
        // The answer is the client thread's save (2, 3), not the first save of this thread, nor
        // the "moved" table that is half written.
        EXPECT_EQ(lookup.get_all_tools(), QList<ToolEntry>{tool(2, QStringLiteral("in changer"), 2, 3)});
        const ToolSlot slot = settings.get_tool_slot(2);
        EXPECT_TRUE(slot.in_slot);
        EXPECT_EQ(slot.atc_assignment, 2);
        EXPECT_EQ(slot.atc_slot, 3);
        // Still holding after both lookups, which shows that neither of them waited for the
        // release.
        EXPECT_TRUE(held.holding()) << "the lookup waited for the held file";
        // The text is completed while the file is still held, so the first reader after the
        // release finds a whole table.
        writeFile(m_file, moved);
    }
    ToolLibrary after;
    // Now that the file is free the same call reads it, and the new slot (1, 4) replaces the
    // remembered one.
    ASSERT_TRUE(after.load_without_waiting());
    EXPECT_EQ(after.get_all_tools(), QList<ToolEntry>{tool(2, QStringLiteral("moved"), 1, 4)});

    // Another program's edit, the file free.
    writeFile(m_file, toolTableToJson({tool(2, QStringLiteral("by hand again"))}));
    // This entry has assignment and slot 0, so false shows that the edit was read from disk; the
    // remembered table would still say slot 4.
    EXPECT_FALSE(settings.get_tool_slot(2).in_slot);

    // A file found broken stays so for a lookup while the file is held.
    writeFile(m_file, "not json");
    QString broken;
    // Remembers the failure: the last finished load is now one that found the file broken.
    EXPECT_FALSE(ToolLibrary().load_library(&broken));
    {
        hometest::ToolFileHolder held;
        QString error;
        EXPECT_FALSE(ToolLibrary().load_without_waiting(&error));
        // The same message comes back as from the real load, not one about the file being busy,
        // and not an older good table.
        EXPECT_EQ(error, broken);
        EXPECT_TRUE(held.holding());
    }
}

} // namespace
