// The remote tool table: reading it with pictures, the edits and their announcements,
// the pictures a client may be sent, and the version, with in-process clients over
// loopback.
#include "core/tools/ToolLibrary.h"
#include "core/tools/ToolPicture.h"
#include "remote/RemoteToolTable.h"
#include "tests/remote/RemoteServerBench.h"
#include "tests/remote/WsClientProcess.h"

#include <QJsonArray>

using namespace remotetest;

namespace {

// Reads the keys from the raw message text, because a parsed QJsonObject sorts its keys and so
// loses the order they were sent in. Only lower-case names with the colon right behind the closing
// quote match, so the text has to be compact JSON.
QStringList keysInOrder(const QString &text)
{
    QStringList keys;
    static const QRegularExpression re(QStringLiteral("\"([a-z_]+)\":"));
    for (auto it = re.globalMatch(text); it.hasNext();)
        keys << it.next().captured(1);
    return keys;
}

// A file that can't be opened gives a marker text instead of an empty array, so a missing file is
// not taken for an empty one in a comparison.
QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Gives the first tool with this number, or an empty object when there is none. Reading a field of
// the empty object yields the default of the conversion, so a check such as toInt(-1) against 0
// fails for a missing tool instead of passing by chance.
QJsonObject toolIn(const QJsonObject &table, int number)
{
    for (const QJsonValue &v : table.value("tools").toArray())
        if (v.toObject().value("tool_number").toInt() == number)
            return v.toObject();
    return {};
}

// Keeps the order of the array, so the tests can check where a tool stands in the table as well as
// that it is there.
QList<int> numbers(const QJsonObject &table)
{
    QList<int> out;
    for (const QJsonValue &v : table.value("tools").toArray())
        out << v.toObject().value("tool_number").toInt();
    return out;
}

// A tool without image_data gives an empty array here, which differs from the default picture the
// tests expect for a tool with no picture of its own.
QByteArray pictureOf(const QJsonObject &tool)
{
    return QByteArray::fromBase64(tool.value("image_data").toString().toLatin1());
}

} // namespace

// Each test puts a table on disk, lets clients send commands to the bench's server, and then
// compares three things: the messages that arrived, the table read back from disk, and the picture
// files in the tools folder.
class RemoteToolTableTest : public RemoteServerBench {
protected:
    void SetUp() override
    {
        RemoteServerBench::SetUp();
        // The library finds its table under this root, so it has to be set before a test saves or
        // loads one. The file is then base/tools/tool_table.json, which some tests read or write
        // directly.
        Settings().set_parameter(MachSettings::root_file_path, base);
        tools = base + QStringLiteral("/tools");
        ASSERT_TRUE(QDir().mkpath(tools));
    }

    // Writes the table straight to disk, past the server and its commands. The entries are
    // positional: number, description, changer assignment, changer slot, length, diameter, picture
    // path. So {2, "Ball", 2, 3, 0, 0, {}} is tool 2 with assignment 2, slot 3 and no picture.
    void saveTools(const QList<ToolEntry> &entries)
    {
        ToolLibrary library;
        for (const ToolEntry &t : entries)
            library.add_tool(t);
        ASSERT_TRUE(library.save_library());
    }
    // Loads a new library from disk at each call, so a check on it shows what an edit really
    // saved, not what some object still holds in memory.
    ToolLibrary loaded()
    {
        ToolLibrary library;
        EXPECT_TRUE(library.load_library());
        return library;
    }
    // Creates the file or replaces its whole content. The file is closed when f goes out of scope,
    // so the bytes are written out by the time the caller goes on.
    void writeAt(const QString &path, const QByteArray &bytes)
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    // Everything a client sent before this has been handled once its answer is back.
    QJsonObject requestTable(TestClient *c)
    {
        // Tables that came earlier, from edits for example, are counted before sending, so the
        // answer is the one at index seen. With one table already there, seen is 1, the wait is
        // for a second, and index 1 is returned.
        const int seen = int(c->withCommand("toolTable").size());
        c->send({{"command", "requestToolTable"}});
        EXPECT_TRUE(c->waitForCommand("toolTable", seen + 1));
        // value() gives an empty object if the wait ran out, where an index operator would read
        // past the end of the list.
        return c->withCommand("toolTable").value(seen);
    }

    QString tools;
};

// The saved numbers are 1, 2 and 4, so the new tool becomes 3. It is appended, not sorted in,
// which makes the order 1, 2, 4, 3.
TEST_F(RemoteToolTableTest, AddToolFillsTheFirstGapAndEveryClientGetsTheTableOnce)
{
    saveTools({{1, "Flat", 1, 1, 20.5, 6, {}}, {2, "Ball", 0, 0, 0, 3.175, {}}, {4, "V-bit", 0, 0, 0, 0, {}}});
    TestClient *a = client();
    TestClient *b = client();
    // Counts the announcements on the bus, so that one edit is seen to make exactly one, however
    // many clients are connected.
    QSignalSpy announced(&bus, &HardwareEvents::tool_table_changed);
    a->send({{"command", "addTool"}});
    for (TestClient *c : {a, b}) {
        ASSERT_TRUE(c->waitForCommand("toolTable", 1));
        // Settling comes before the count, so that a second table for the same edit would have a
        // chance to arrive and be noticed.
        EXPECT_TRUE(c->settled());
        ASSERT_EQ(c->withCommand("toolTable").size(), 1);
    }
    EXPECT_EQ(announced.count(), 1);
    QStringList texts;
    // messages and texts run in parallel: texts[i] is the raw form of messages[i]. The raw form is
    // kept for the key order check further down.
    for (qsizetype i = 0; i < a->messages.size(); ++i)
        if (a->messages[i].value("command") == "toolTable")
            texts << a->texts[i];

    const QJsonObject table = a->withCommand("toolTable").first();
    EXPECT_EQ(numbers(table), (QList<int>{1, 2, 4, 3}));
    const QJsonObject added = toolIn(table, 3);
    EXPECT_EQ(added.value("description").toString(), "New Tool");
    // The default of -1 tells a field that is missing or not a number from a real 0. The same goes
    // for the "x" given as default for image_path.
    EXPECT_EQ(added.value("atc_assignment").toInt(-1), 0);
    EXPECT_EQ(added.value("atc_slot").toInt(-1), 0);
    EXPECT_EQ(added.value("length").toDouble(-1), 0.0);
    EXPECT_EQ(added.value("image_path").toString("x"), "");
    // A tool without a picture path is sent with the default picture's bytes, while its image_path
    // stays empty.
    EXPECT_EQ(pictureOf(added), fileBytes(ToolPicture::default_picture()));
    EXPECT_EQ(toolIn(table, 1).value("length").toDouble(), 20.5);
    EXPECT_EQ(toolIn(table, 2).value("diameter").toDouble(), 3.175);

    // The message's and each tool's keys in the client's order.
    const QStringList toolKeys{"tool_number", "description", "atc_assignment", "atc_slot", "length",
                               "diameter", "image_path", "image_data"};
    QStringList expected{"command", "tools"};
    // Two keys of the message and eight for each of the four tools: 34 in all.
    for (int i = 0; i < 4; ++i)
        expected += toolKeys;
    EXPECT_EQ(keysInOrder(texts[0]), expected);

    EXPECT_EQ(loaded().get_all_tools().size(), 4);
    EXPECT_EQ(loaded().get_tool(3)->description, "New Tool");
}

// A burst of edits from one client (in a process of its own) reaches another as a few
// tables, the newest last: a table not sent yet is replaced, never added to, and
// telemetry keeps coming between them.
TEST_F(RemoteToolTableTest, ABurstOfEditsReachesTheOthersAsTheNewestTable)
{
    saveTools({{1, "Flat", 0, 0, 0, 0, {}}});
    WsClientProcess editor;
    ASSERT_TRUE(editor.start(server->serverPort()));
    ASSERT_TRUE(editor.waitForPrefix("open "));
    TestClient *other = client();
    const int edits = 60;
    for (int i = 0; i < edits; ++i)
        editor.send(QStringLiteral(R"(send {"command":"updateTool","tool_number":1,"field":"description","value":"d%1"})").arg(i));
    const QString last = QStringLiteral("d%1").arg(edits - 1);
    // True once the latest table received shows the last edit, "d59". How many tables came before
    // it depends on timing, so the test waits for the content and not for a number of tables.
    const auto newest = [&] {
        const QList<QJsonObject> tables = other->withCommand("toolTable");
        return !tables.isEmpty() && toolIn(tables.last(), 1).value("description").toString() == last;
    };
    ASSERT_TRUE(other->waitFor(newest));
    // The client that made the edits gets the table too, not just the others.
    ASSERT_TRUE(editor.waitForPrefix(QStringLiteral(R"(message {"command":"toolTable")")));
    EXPECT_TRUE(other->settled());
    // Only an upper bound can be fixed: at most one table per edit, and fewer whenever an unsent
    // table was replaced by a newer one.
    EXPECT_LE(other->withCommand("toolTable").size(), edits);
    EXPECT_EQ(loaded().get_tool(1)->description, last);
    // The count is taken after the burst, so the telemetry waited for is a new one and not one
    // that came during the edits.
    const int seen = other->telemetries();
    EXPECT_TRUE(other->waitFor([&] { return other->telemetries() > seen; }));
}

// The tool table file is read and written away from the server's thread: while a save
// holds it (one on the panel, or one waiting for the disk), an edit waits with its
// sender alone, and every client's telemetry and answers keep coming. Each table then
// goes right behind a telemetry, never two back to back, however fast the edits come.
TEST_F(RemoteToolTableTest, AnEditWaitingForTheFileHoldsBackNoTelemetryAndEachTableFollowsATelemetry)
{
    saveTools({{1, "Flat", 0, 0, 0, 0, {}}});
    // In a thread of its own, as in the program.
    WebSocketServer own;
    own.setBaseFolder(base);
    own.connectHardware(&bus);
    // Port 0 lets the system choose a free port; serverPort() then tells the client processes
    // which one it is.
    ASSERT_TRUE(own.startInOwnThread(0));
    WsClientProcess editor;
    WsClientProcess listener;
    ASSERT_TRUE(editor.start(own.serverPort()));
    ASSERT_TRUE(listener.start(own.serverPort()));
    ASSERT_TRUE(editor.waitForPrefix("open "));
    ASSERT_TRUE(listener.waitForPrefix("open "));
    const QString table = QStringLiteral(R"(message {"command":"toolTable")");
    // The client process puts "message " before each text. Those are 8 characters, so mid(8)
    // leaves the plain JSON.
    const auto description = [](const QString &line) {
        const QJsonObject t = QJsonDocument::fromJson(line.mid(8).toUtf8()).object();
        return toolIn(t, 1).value("description").toString();
    };
    {
        // The lock is held until the end of this block, and the checks inside it rely on that. The
        // wait for the table has to stay behind the block, since the edit can't finish while the
        // file is held.
        const auto held = ToolLibrary::lockFile();
        editor.send(R"(send {"command":"updateTool","tool_number":1,"field":"description","value":"held"})");
        // The telemetry is counted after the edit was sent, so the four more that are waited for
        // below arrive while the edit is held up and not before it.
        const qsizetype editorSeen = editor.withPrefix("telemetry ").size();
        const qsizetype listenerSeen = listener.withPrefix("telemetry ").size();
        listener.send(R"(send {"command":"requestVersion"})");
        // The listener's own request is answered although the editor's edit is still waiting for
        // the file.
        EXPECT_TRUE(listener.waitForPrefix(R"(message {"command":"versionInfo")"));
        EXPECT_TRUE(listener.waitForPrefix("telemetry ", int(listenerSeen) + 4));
        EXPECT_TRUE(editor.waitForPrefix("telemetry ", int(editorSeen) + 4));
        // The edit is still waiting for the file.
        EXPECT_TRUE(editor.withPrefix(table).isEmpty());
    }
    // With the lock gone the waiting edit goes through by itself; the editor doesn't send it
    // again.
    ASSERT_TRUE(listener.waitForPrefix(table));
    EXPECT_EQ(description(listener.withPrefix(table).first().text), "held");
    ASSERT_TRUE(editor.waitForPrefix(table));
    EXPECT_EQ(loaded().get_tool(1)->description, "held");

    const int edits = 20;
    for (int i = 0; i < edits; ++i)
        editor.send(QStringLiteral(R"(send {"command":"updateTool","tool_number":1,"field":"description","value":"d%1"})").arg(i));
    const QString last = QStringLiteral("d%1").arg(edits - 1);
    // tables.last() is valid from the first call on, because the table with "held" has already
    // reached the listener.
    ASSERT_TRUE(boardsim::waitUntil([&] {
        const QList<WsClientProcess::Line> tables = listener.withPrefix(table);
        return description(tables.last().text) == last;
    }, boardsim::kPatienceMs));
    // Holds the last line that was neither a ping nor a pong, as those may fall between any two
    // messages. Telemetry, ping, table therefore passes, while table, ping, table fails because
    // the line before the second one is a table.
    QString before;
    int tables = 0;
    for (const WsClientProcess::Line &line : listener.lines()) {
        if (line.text.startsWith(table)) {
            ++tables;
            EXPECT_TRUE(before.startsWith("telemetry ")) << "table " << tables << " came after: " << before.left(60).toStdString();
        }
        if (!line.text.startsWith("ping") && !line.text.startsWith("pong"))
            before = line.text;
    }
    // One table for the "held" edit and at most one for each of the 20 that follow, so no more
    // than 21.
    EXPECT_LE(tables, edits + 1);
    own.shutdown();
}

// No table is saved first, so the library starts from its default one. That holds tool 1, and the
// first free number is 2.
TEST_F(RemoteToolTableTest, AddToolOnTheDefaultTableMakesToolTwo)
{
    TestClient *c = client();
    c->send({{"command", "addTool"}});
    ASSERT_TRUE(c->waitForCommand("toolTable", 1));
    EXPECT_EQ(numbers(c->withCommand("toolTable").last()), (QList<int>{1, 2}));
}

// The picture lies in the tools folder and belongs to tool 2 alone, so its file goes together with
// the tool.
TEST_F(RemoteToolTableTest, DeleteToolSendsOneTableAndDropsItsPicture)
{
    writeAt(tools + "/ball.png", "ball picture");
    saveTools({{1, "Flat", 0, 0, 0, 0, {}}, {2, "Ball", 0, 0, 0, 0, tools + "/ball.png"}});
    TestClient *a = client();
    TestClient *b = client();
    a->send({{"command", "deleteTool"}, {"tool_number", 2}});
    for (TestClient *c : {a, b}) {
        ASSERT_TRUE(c->waitForCommand("toolTable", 1));
        EXPECT_TRUE(c->settled());
        EXPECT_EQ(c->withCommand("toolTable").size(), 1);
    }
    EXPECT_EQ(numbers(a->withCommand("toolTable").first()), (QList<int>{1}));
    EXPECT_FALSE(QFileInfo::exists(tools + "/ball.png"));
}

TEST_F(RemoteToolTableTest, RefusedEditsChangeNothingAndSendNothing)
{
    saveTools({{1, "Flat", 0, 0, 0, 0, {}}, {2, "Ball", 2, 3, 0, 0, {}}});
    // The whole file is compared byte for byte, so even a save that leaves every value the same
    // but writes the file differently would show.
    const QByteArray before = fileBytes(tools + "/tool_table.json");
    TestClient *c = client();
    QSignalSpy announced(&bus, &HardwareEvents::tool_table_changed);
    // Each message has one thing wrong and is otherwise acceptable, so that it is refused for that
    // reason. "AAAA", for example, is valid base64 and fails only because there is no tool 6. Keep
    // to this when adding a case.
    const QList<QJsonObject> refused = {
        {{"command", "changeToolNum"}, {"old_number", 2}, {"new_number", 1}}, // already taken
        {{"command", "changeToolNum"}, {"old_number", 9}, {"new_number", 5}}, // no such tool
        {{"command", "changeToolNum"}, {"old_number", "2"}, {"new_number", 5}}, // a text names no tool
        {{"command", "changeToolNum"}, {"old_number", 2}},
        {{"command", "changeToolNum"}, {"old_number", 2}, {"new_number", 2.5}},
        {{"command", "changeToolNum"}, {"old_number", 2}, {"new_number", 0}},
        {{"command", "deleteTool"}},
        {{"command", "deleteTool"}, {"tool_number", 7}},
        {{"command", "deleteTool"}, {"tool_number", 2.5}},
        {{"command", "updateTool"}, {"tool_number", 2}, {"field", "length"}, {"value", 5}},
        {{"command", "updateTool"}, {"tool_number", 2}, {"field", "image_path"}, {"value", "/etc/passwd"}},
        {{"command", "updateTool"}, {"tool_number", 2}, {"value", "x"}},
        {{"command", "updateTool"}, {"tool_number", 8}, {"field", "description"}, {"value", "x"}},
        {{"command", "updateTool"}, {"tool_number", 2}, {"field", "atc_slot"}, {"value", "7"}},  // past the pockets
        {{"command", "updateTool"}, {"tool_number", 2}, {"field", "atc_slot"}, {"value", -1}},
        {{"command", "updateTool"}, {"tool_number", 2}, {"field", "atc_assignment"}, {"value", 5}},
        {{"command", "updateTool"}, {"tool_number", 2}, {"field", "atc_assignment"}, {"value", "-1"}},
        {{"command", "updateTool"}, {"tool_number", 2}, {"field", "atc_slot"}, {"value", "two"}},
        {{"command", "updateTool"}, {"tool_number", 2}, {"field", "atc_slot"}, {"value", true}},
        {{"command", "updateTool"}, {"tool_number", 2}, {"field", "atc_slot"}, {"value", 1e12}},
        {{"command", "updateToolImage"}, {"tool_number", 2}},
        {{"command", "updateToolImage"}, {"tool_number", 2}, {"image_data", "not base64!"}},
        {{"command", "updateToolImage"}, {"tool_number", 2}, {"image_data", 12}},
        {{"command", "updateToolImage"}, {"tool_number", 6}, {"image_data", "AAAA"}},
    };
    for (const QJsonObject &m : refused)
        c->send(m);
    requestTable(c);
    // The single table is the answer to the request just made; a table sent for one of the edits
    // would make it two.
    EXPECT_EQ(c->withCommand("toolTable").size(), 1);
    EXPECT_EQ(announced.count(), 0);
    EXPECT_EQ(fileBytes(tools + "/tool_table.json"), before);
    // The refused images for tool 2 must not leave a file behind under the name an accepted one
    // would get.
    EXPECT_FALSE(QFileInfo::exists(tools + "/tool_2.png"));
}

// Numbers may come as a number or as text, fractions are cut toward zero, and null clears the
// field to 0 or to an empty text.
TEST_F(RemoteToolTableTest, UpdateToolReadsItsValuesAsTheClientSendsThem)
{
    saveTools({{1, "Flat", 0, 0, 0, 0, {}}, {2, "Ball", 2, 3, 0, 0, {}}});
    TestClient *c = client();
    struct Case {
        const char *field;
        QJsonValue value;
        int atc;
        int slot;
        QString description;
    };
    // The rows build on each other: each gives the tool's whole state after its edit, starting
    // from assignment 2 and slot 3. 2.9 is stored as 2, and -0.5 becomes 0 and is accepted, where
    // a full -1 is refused. Moving or adding a row changes what the rows after it must expect.
    const Case cases[] = {
        {"atc_slot", "4", 2, 4, "Ball"},
        {"atc_slot", 2.9, 2, 2, "Ball"},
        {"atc_slot", QJsonValue::Null, 2, 0, "Ball"},
        {"atc_assignment", 4, 4, 0, "Ball"},
        {"atc_assignment", -0.5, 0, 0, "Ball"},
        {"description", "1/4\" <b>down</b>cut", 0, 0, "1/4\" <b>down</b>cut"},
        {"description", QJsonValue::Null, 0, 0, ""},
    };
    int tables = 0;
    for (const Case &k : cases) {
        // The value is wrapped in an array because a QJsonDocument can only hold an array or an
        // object at its top.
        SCOPED_TRACE(std::string(k.field) + " " + QJsonDocument(QJsonArray{k.value}).toJson(QJsonDocument::Compact).toStdString());
        c->send({{"command", "updateTool"}, {"tool_number", 2}, {"field", k.field}, {"value", k.value}});
        ++tables;
        // Each accepted edit brings one table, and waiting for it keeps the edits apart, so the
        // last table is the one for this row.
        ASSERT_TRUE(c->waitForCommand("toolTable", tables));
        const QJsonObject tool = toolIn(c->withCommand("toolTable").last(), 2);
        EXPECT_EQ(tool.value("atc_assignment").toInt(-1), k.atc);
        EXPECT_EQ(tool.value("atc_slot").toInt(-1), k.slot);
        EXPECT_EQ(tool.value("description").toString(), k.description);
        // Copied within the statement, because the library that loaded() returns is gone at its
        // end.
        const ToolEntry stored = *loaded().get_tool(2);
        EXPECT_EQ(stored.atc_assignment, k.atc);
        EXPECT_EQ(stored.atc_slot, k.slot);
        EXPECT_EQ(stored.description, k.description);
    }
}

// Only the tool's number and place change. The picture keeps its file name and its path, and is
// found under the new number.
TEST_F(RemoteToolTableTest, ChangeToolNumMovesTheToolToTheEndWithItsPicture)
{
    writeAt(tools + "/ball.png", "ball picture");
    saveTools({{1, "Flat", 0, 0, 0, 0, {}}, {2, "Ball", 0, 0, 0, 0, tools + "/ball.png"}, {3, "V", 0, 0, 0, 0, {}}});
    TestClient *c = client();
    c->send({{"command", "changeToolNum"}, {"old_number", 2}, {"new_number", 7}});
    ASSERT_TRUE(c->waitForCommand("toolTable", 1));
    const QJsonObject table = c->withCommand("toolTable").last();
    EXPECT_EQ(numbers(table), (QList<int>{1, 3, 7}));
    EXPECT_EQ(pictureOf(toolIn(table, 7)), "ball picture");
    EXPECT_EQ(loaded().get_tool(7)->image_path, tools + "/ball.png");
}

TEST_F(RemoteToolTableTest, UpdateToolImageWritesTheToolsPictureAndTheNextTableCarriesIt)
{
    saveTools({{1, "Flat", 0, 0, 0, 0, {}}, {3, "Ball", 0, 0, 0, 0, {}}});
    // A link of the picture's name pointing out of the folder is replaced, not written
    // through.
    QTemporaryDir outside;
    const QString victim = outside.filePath("victim.txt");
    writeAt(victim, "keep me");
    // The link has the very name the server gives tool 3's picture, so a plain write to that path
    // would end up in the file outside.
    ASSERT_TRUE(QFile::link(victim, tools + "/tool_3.png"));

    // The added tail makes these bytes differ from the default picture. Finding them in the table
    // proves that the uploaded picture is sent, and that its bytes are stored unchanged.
    const QByteArray png = fileBytes(ToolPicture::default_picture()) + "tail";
    TestClient *c = client();
    c->send({{"command", "updateToolImage"}, {"tool_number", 3}, {"image_data", QString::fromLatin1(png.toBase64())}});
    ASSERT_TRUE(c->waitForCommand("toolTable", 1));
    EXPECT_EQ(fileBytes(victim), "keep me");
    const QFileInfo written(tools + "/tool_3.png");
    EXPECT_FALSE(written.isSymLink());
    EXPECT_EQ(fileBytes(written.filePath()), png);
    EXPECT_EQ(loaded().get_tool(3)->image_path, written.absoluteFilePath());
    // Asks for a second table, as the first was sent for the edit itself.
    EXPECT_EQ(pictureOf(toolIn(requestTable(c), 3)), png);
}

TEST_F(RemoteToolTableTest, PicturesAreSentOnlyFromRegularFilesInsideTheToolsFolder)
{
    QTemporaryDir outside;
    const QString secret = outside.filePath("secret.png");
    writeAt(secret, "not for clients");
    writeAt(tools + "/own.png", "own picture");
    ASSERT_TRUE(QFile::link(secret, tools + "/link_out.png"));
    // resize() gives the file its size without real content. At exactly kMaxBytes it is already
    // too large to be sent, so the limit itself is excluded.
    QFile big(tools + "/big.png");
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    ASSERT_TRUE(big.resize(ToolPicture::kMaxBytes));
    big.close();
    ASSERT_TRUE(QDir().mkpath(tools + "/folder.png"));
    // Tools 1 and 2 name the same file, once by its full path and once relative to the tools
    // folder, and both get it. Tools 3 to 9 each have a different reason for getting the default
    // picture instead.
    saveTools({{1, "own", 0, 0, 0, 0, tools + "/own.png"},
               {2, "relative", 0, 0, 0, 0, "own.png"},
               {3, "outside", 0, 0, 0, 0, secret},
               {4, "escape", 0, 0, 0, 0, tools + "/../../" + QFileInfo(secret).absoluteFilePath()},
               {5, "link out", 0, 0, 0, 0, tools + "/link_out.png"},
               {6, "big", 0, 0, 0, 0, tools + "/big.png"},
               {7, "missing", 0, 0, 0, 0, tools + "/gone.png"},
               {8, "system", 0, 0, 0, 0, "/etc/passwd"},
               {9, "folder", 0, 0, 0, 0, tools + "/folder.png"}});
    TestClient *c = client();
    const QJsonObject table = requestTable(c);
    const QByteArray def = fileBytes(ToolPicture::default_picture());
    ASSERT_FALSE(def.isEmpty());
    EXPECT_EQ(pictureOf(toolIn(table, 1)), "own picture");
    EXPECT_EQ(pictureOf(toolIn(table, 2)), "own picture");
    for (int n = 3; n <= 9; ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(pictureOf(toolIn(table, n)), def);
        // The stored path is shown as it is; only the bytes are withheld.
        EXPECT_FALSE(toolIn(table, n).value("image_path").toString().isEmpty());
    }
    // A file just below the cap is sent.
    ASSERT_TRUE(big.resize(ToolPicture::kMaxBytes - 1));
    // The table entry for tool 6 is the same as before and only the file has shrunk by one byte,
    // so this also shows that a picture is read anew for each request.
    EXPECT_EQ(pictureOf(toolIn(requestTable(c), 6)).size(), ToolPicture::kMaxBytes - 1);
}

// Writing has the same limit as reading: kMaxBytes is refused and one byte less is accepted.
// Otherwise a picture could be stored that no later table would carry.
TEST_F(RemoteToolTableTest, APictureTooLargeToBeReadBackIsRefused)
{
    saveTools({{1, "Flat", 0, 0, 0, 0, {}}});
    // Larger than a client message may be, so called directly.
    const QByteArray large(ToolPicture::kMaxBytes, 'x');
    EXPECT_FALSE(RemoteToolTable::update_tool_image(1, QString::fromLatin1(large.toBase64())));
    EXPECT_FALSE(QFileInfo::exists(tools + "/tool_1.png"));
    // A refused picture leaves the table entry alone as well, so the tool doesn't point to a file
    // that was never written.
    EXPECT_TRUE(loaded().get_tool(1)->image_path.isEmpty());
    const QByteArray fits(ToolPicture::kMaxBytes - 1, 'x');
    EXPECT_TRUE(RemoteToolTable::update_tool_image(1, QString::fromLatin1(fits.toBase64())));
    EXPECT_EQ(QFileInfo(tools + "/tool_1.png").size(), ToolPicture::kMaxBytes - 1);
}

TEST_F(RemoteToolTableTest, AnEditOnThePanelReachesEveryClient)
{
    saveTools({{1, "Flat", 0, 0, 0, 0, {}}});
    TestClient *a = client();
    TestClient *b = client();
    ToolLibrary panel;
    ASSERT_TRUE(panel.load_library());
    // The edit is made on a copy, which is then added under the same number and has to take the
    // place of the old entry.
    ToolEntry tool = *panel.get_tool(1);
    tool.description = QStringLiteral("Edited on the panel");
    panel.add_tool(tool);
    ASSERT_TRUE(panel.save_library());
    // The announcement is made by hand here, after the save, so that the table read for the
    // clients already has the new description.
    emit bus.tool_table_changed();
    for (TestClient *c : {a, b}) {
        ASSERT_TRUE(c->waitForCommand("toolTable", 1));
        EXPECT_EQ(toolIn(c->withCommand("toolTable").first(), 1).value("description").toString(), "Edited on the panel");
    }
}

TEST_F(RemoteToolTableTest, AnUnreadableTableSendsNothing)
{
    writeAt(tools + "/tool_table.json", "{ not a table");
    TestClient *c = client();
    c->send({{"command", "requestToolTable"}});
    c->send({{"command", "addTool"}});
    // This answer shows that the client is still served after two requests that bring it no table.
    c->send({{"command", "requestVersion"}});
    ASSERT_TRUE(c->waitForCommand("versionInfo"));
    EXPECT_TRUE(c->withCommand("toolTable").isEmpty());
    // addTool must not replace a table it can't read with a new one, as that would lose whatever
    // the file still holds.
    EXPECT_EQ(fileBytes(tools + "/tool_table.json"), "{ not a table");
}

TEST_F(RemoteToolTableTest, VersionGoesToTheAskingClientOnly)
{
    TestClient *a = client();
    TestClient *b = client();
    a->send({{"command", "requestVersion"}});
    ASSERT_TRUE(a->waitForCommand("versionInfo"));
    for (qsizetype i = 0; i < a->messages.size(); ++i)
        if (a->messages[i].value("command") == "versionInfo") {
            // The raw text is compared, which fixes the key order and the compact form too. The
            // version is written out here, so this line has to change together with the program's
            // version.
            EXPECT_EQ(a->texts[i], R"({"command":"versionInfo","version":"1.6.3"})");
        }
    EXPECT_TRUE(b->settled());
    EXPECT_TRUE(b->withCommand("versionInfo").isEmpty());
}
