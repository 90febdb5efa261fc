/*
 * Carries out what remote clients ask of the tool table: one message with the whole table, and
 * edits of single tools. No state is kept between calls: each works on a ToolLibrary loaded for it
 * alone. An edit takes the file lock first and holds it until it returns, changes the loaded copy,
 * and saves it last, so a refusal on the way returns false with the table not saved. Values from a
 * client are checked before they reach the copy. The message walks the loaded tools and adds their
 * pictures out of one byte budget they share.
 */
#include "remote/RemoteToolTable.h"

#include "core/store/SafeFile.h"
#include "core/tools/ToolLibrary.h"
#include "core/tools/ToolPicture.h"
#include "procedures/atc/RapidChangeAtcParameters.h"
#include "remote/Base64.h"
#include "remote/OrderedJson.h"
#include "remote/RemoteConsole.h"
#include "ui/kit/PictureCache.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonDocument>
#include <climits>
#include <cmath>

namespace {

// The text of a JSON value for a console line or a description.
QString valueText(const QJsonValue &value)
{
    if (value.isString())
        return value.toString();
    // An undefined value, such as a key absent from the client's message, reads the same as a JSON
    // null.
    if (value.isUndefined())
        return QStringLiteral("null");
    // A QJsonDocument holds only an array or an object at its top, so a bare value is wrapped in
    // an array and the two brackets are cut off again: true becomes [true], then true.
    const QByteArray doc = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(doc.mid(1, doc.size() - 2));
}

// Values a client sent go into the failure lines through here, numbers and null turned to text
// first.
QString clientText(const QJsonValue &value)
{
    return RemoteConsole::clientText(valueText(value));
}

// The caller passes the start of the console line, so that a failed load names the edit it
// stopped. After false the library must not be used or saved.
bool load(ToolLibrary &library, const QString &failure)
{
    QString error;
    if (library.load_library(&error))
        return true;
    RemoteConsole::line(failure + error);
    return false;
}

bool save(ToolLibrary &library, const QString &failure)
{
    QString error;
    if (library.save_library(&error))
        return true;
    RemoteConsole::line(failure + error);
    return false;
}

// An integer field: a number truncated toward zero, a text of decimal digits, or null
// for 0; anything else is an error.
std::optional<int> integerValue(const QJsonValue &value, QString *error)
{
    // Null counts as 0, so a client can clear a changer or slot by sending null.
    if (value.isNull() || value.isUndefined())
        return 0;
    if (value.isDouble()) {
        // Truncation comes before the range test: 2.9 gives 2, and -0.5 gives 0 and passes. The
        // test must precede the cast, since converting a double that does not fit an int is
        // undefined.
        const double d = std::trunc(value.toDouble());
        if (std::isfinite(d) && d >= INT_MIN && d <= INT_MAX)
            return int(d);
        *error = QStringLiteral("number out of range");
        return std::nullopt;
    }
    if (value.isString()) {
        const QString text = value.toString();
        // Only ASCII digits pass, so an empty text, "-1", "+5" and " 5" are all refused, though
        // toLongLong alone would take the signs and the space. A run of digits too long for 64
        // bits leaves ok false.
        bool digits = !text.isEmpty();
        for (const QChar c : text)
            digits = digits && c >= QLatin1Char('0') && c <= QLatin1Char('9');
        bool ok = false;
        const qlonglong n = digits ? text.toLongLong(&ok) : 0;
        if (digits && ok && n <= INT_MAX)
            return int(n);
        *error = QStringLiteral("invalid integer text");
        return std::nullopt;
    }
    *error = QStringLiteral("not a number");
    return std::nullopt;
}

// Picture bytes one table message carries at most: with them in base64 it stays within
// the outgoing queue a client may have, however many tools have pictures.
constexpr qint64 kMessagePictureBytes = ToolPicture::kMaxBytes + ToolPicture::kMaxBytes / 4;

// The budget counts raw picture bytes, before base64 makes them a third longer, and is lowered
// only for a picture really added. One left out costs nothing, so a smaller picture of a later
// tool may still fit.
QByteArray toolObject(const ToolEntry &tool, const QString &imagesDir, qint64 *budget)
{
    QString why;
    const QString picture = ToolPicture::picture_path(tool.image_path, imagesDir, &why);
    if (!why.isEmpty())
        RemoteConsole::line(QStringLiteral("Picture of tool %1 not sent (%2): default picture instead")
                                .arg(tool.tool_number)
                                .arg(why));
    QByteArray imageData = "null";
    // The size is looked at before reading, so a file over the remaining budget is never loaded.
    // With no file at all the tool goes out with image_data null.
    const QFileInfo pictureFile(picture);
    if (pictureFile.isFile() && pictureFile.size() > *budget) {
        // Past the message's share: this tool goes without a picture.
        RemoteConsole::line(QStringLiteral("Picture of tool %1 not sent: the table's pictures are over %2 bytes")
                                .arg(tool.tool_number)
                                .arg(kMessagePictureBytes));
    } else if (pictureFile.isFile()) {
        QString error;
        const QByteArray bytes = ToolPicture::read_picture(picture, &error);
        // The size is tested again on the bytes read, since the file may have grown after the
        // first look; the budget thus never falls below zero.
        if (error.isEmpty() && bytes.size() <= *budget) {
            *budget -= bytes.size();
            // The quotes are added by hand because addRaw takes finished JSON. Base64 text has no
            // character that JSON would need escaped.
            imageData = '"' + bytes.toBase64() + '"';
        } else if (error.isEmpty())
            RemoteConsole::line(QStringLiteral("Picture of tool %1 not sent: the table's pictures are over %2 bytes")
                                    .arg(tool.tool_number)
                                    .arg(kMessagePictureBytes));
        else
            RemoteConsole::line(QStringLiteral("Error reading image for tool %1: %2").arg(tool.tool_number).arg(error));
    }
    return OrderedJson()
        .add(QLatin1String("tool_number"), tool.tool_number)
        .add(QLatin1String("description"), tool.description)
        .add(QLatin1String("atc_assignment"), tool.atc_assignment)
        .add(QLatin1String("atc_slot"), tool.atc_slot)
        .addNumber(QLatin1String("length"), tool.length)
        .addNumber(QLatin1String("diameter"), tool.diameter)
        .add(QLatin1String("image_path"), tool.image_path)
        .addRaw(QLatin1String("image_data"), imageData)
        .text();
}

} // namespace

std::optional<int> RemoteToolTable::tool_number(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double d = value.toDouble();
    // A whole value such as 3.0 passes and 3.5 does not. The range test keeps the cast below
    // defined. Zero and negative numbers pass here, so change_tool_num has to test its new number
    // for them itself.
    if (!std::isfinite(d) || d != std::trunc(d) || d < INT_MIN || d > INT_MAX)
        return std::nullopt;
    return int(d);
}

std::optional<QByteArray> RemoteToolTable::table_message()
{
    ToolLibrary library;
    if (!load(library, QStringLiteral("Error sending tool table: ")))
        return std::nullopt;
    const QString imagesDir = library.get_images_dir();
    QByteArray tools = "[";
    qint64 budget = kMessagePictureBytes;
    for (const ToolEntry &tool : library.tools) {
        // More than the opening bracket means a tool has been written already, so a comma is due;
        // an empty table gives [].
        if (tools.size() > 1)
            tools += ',';
        tools += toolObject(tool, imagesDir, &budget);
    }
    tools += ']';
    return OrderedJson().add(QLatin1String("command"), "toolTable").addRaw(QLatin1String("tools"), tools).text();
}

bool RemoteToolTable::add_tool()
{
    // The panel's editor never writes between this read and write.
    const auto lock = ToolLibrary::lockFile();
    const QString failure = QStringLiteral("Error adding tool: ");
    ToolLibrary library;
    if (!load(library, failure))
        return false;
    // Tested before a number is sought, so a full table is refused without a change.
    if (library.tools.size() >= ToolLibrary::kMaxTools) {
        RemoteConsole::line(failure + QStringLiteral("the table holds %1 tools, the most it may").arg(ToolLibrary::kMaxTools));
        return false;
    }
    ToolEntry tool;
    tool.tool_number = 1;
    // Takes the lowest free number from 1 up: with tools 1, 2 and 4 the new one becomes 3, filling
    // the gap.
    while (library.tools.contains(tool.tool_number))
        ++tool.tool_number;
    tool.description = QStringLiteral("New Tool");
    library.add_tool(tool);
    return save(library, failure);
}

bool RemoteToolTable::delete_tool(const QJsonValue &number)
{
    // The panel's editor never writes between this read and write.
    const auto lock = ToolLibrary::lockFile();
    const std::optional<int> n = tool_number(number);
    if (!n)
        return false;
    const QString failure = QStringLiteral("Error deleting tool %1: ").arg(*n);
    ToolLibrary library;
    // The chain stops at the first step that fails, so a number the table does not hold returns
    // false before anything is saved.
    if (!load(library, failure) || !library.tools.remove(*n) || !save(library, failure))
        return false;
    // Loading again drops the picture no tool names any more.
    ToolLibrary reload;
    load(reload, failure);
    // The deletion is already saved, so a failed second load only leaves a console line and the
    // caller still announces the change.
    return true;
}

bool RemoteToolTable::change_tool_num(const QJsonValue &oldNumber, const QJsonValue &newNumber)
{
    // The panel's editor never writes between this read and write.
    const auto lock = ToolLibrary::lockFile();
    const std::optional<int> from = tool_number(oldNumber);
    // A missing or null new number is refused without a console line, unlike one that is present
    // but not whole.
    if (!from || newNumber.isNull() || newNumber.isUndefined())
        return false;
    const QString failure = QStringLiteral("Error changing tool number from %1 to %2: ").arg(*from).arg(clientText(newNumber));
    ToolLibrary library;
    if (!load(library, failure))
        return false;
    const ToolEntry *entry = library.tools.find(*from);
    if (!entry)
        return false;
    const std::optional<int> to = tool_number(newNumber);
    if (!to) {
        RemoteConsole::line(failure + QStringLiteral("not a whole number"));
        return false;
    }
    // This also catches a new number equal to the old one: nothing changes, and false keeps the
    // caller from announcing an edit.
    if (library.tools.contains(*to))
        return false;
    // Tool 0 is the empty spindle everywhere else in the program.
    if (*to < 1) {
        RemoteConsole::line(failure + QStringLiteral("tool numbers start at 1"));
        return false;
    }
    // The entry is copied before the removal, because the pointer from find leads into the table
    // and must not be used once its tool is gone.
    ToolEntry tool = *entry;
    library.tools.remove(*from);
    tool.tool_number = *to;
    library.add_tool(tool);
    return save(library, failure);
}

bool RemoteToolTable::update_tool(const QJsonValue &number, const QJsonValue &field, const QJsonValue &value)
{
    // The panel's editor never writes between this read and write.
    const auto lock = ToolLibrary::lockFile();
    const std::optional<int> n = tool_number(number);
    if (!n || !field.isString())
        return false;
    const QString name = field.toString();
    const bool isDescription = name == QLatin1String("description");
    const bool isChanger = name == QLatin1String("atc_assignment");
    const bool isSlot = name == QLatin1String("atc_slot");
    // These three fields are all a client may change here; any other name, length and diameter
    // included, is refused without a console line.
    if (!isDescription && !isChanger && !isSlot)
        return false;
    const QString failure = QStringLiteral("Error updating tool %1 field %2 to %3: ").arg(*n).arg(name, clientText(value));
    // Refused before the table is read: a description is one line of text.
    if (isDescription && value.isString() && value.toString().size() > ToolLibrary::kMaxDescriptionChars) {
        RemoteConsole::line(QStringLiteral("Error updating tool %1 field %2: longer than %3 characters")
                                .arg(*n).arg(name).arg(ToolLibrary::kMaxDescriptionChars));
        return false;
    }
    ToolLibrary library;
    if (!load(library, failure))
        return false;
    // The pointer leads into the loaded table, so writing through it is enough for the save at the
    // end to store the change.
    ToolEntry *tool = library.tools.find(*n);
    if (!tool)
        return false;
    if (isDescription) {
        // Null empties the description. It needs its own case because valueText would store the
        // word null; a number is stored as its text.
        tool->description = value.isNull() || value.isUndefined() ? QString() : valueText(value);
    } else {
        QString error;
        const std::optional<int> v = integerValue(value, &error);
        if (!v) {
            RemoteConsole::line(failure + error);
            return false;
        }
        // The automatic tool change refuses a changer or slot outside these; the table
        // never stores one from a client.
        const int highest = isChanger ? kAtcChangers : kAtcSlots;
        // Both ends are allowed: 0, which is also what null became, and the highest changer or
        // slot itself.
        if (*v < 0 || *v > highest) {
            RemoteConsole::line(failure + QStringLiteral("out of range 0 to %1").arg(highest));
            return false;
        }
        (isChanger ? tool->atc_assignment : tool->atc_slot) = *v;
    }
    return save(library, failure);
}

bool RemoteToolTable::update_tool_image(const QJsonValue &number, const QJsonValue &imageData)
{
    // The panel's editor never writes between this read and write.
    const auto lock = ToolLibrary::lockFile();
    const std::optional<int> n = tool_number(number);
    if (!n || imageData.isNull() || imageData.isUndefined())
        return false;
    const QString failure = QStringLiteral("Error updating image for tool %1: ").arg(*n);
    ToolLibrary library;
    if (!load(library, failure))
        return false;
    ToolEntry *tool = library.tools.find(*n);
    if (!tool)
        return false;
    if (!imageData.isString()) {
        RemoteConsole::line(failure + QStringLiteral("image data is not text"));
        return false;
    }
    // Pictures are read back only below this size; a larger one is refused here already.
    const QString text = imageData.toString();
    const QString tooLarge = QStringLiteral("picture of %1 bytes or more").arg(ToolPicture::kMaxBytes);
    // A cheap estimate before decoding: four base64 characters carry three bytes, and the 3 spare
    // bytes allow for padding. Were the limit 3000 bytes, a text of 4004 characters would give
    // 3003 and go on to the exact test below, while 4008 would give 3006 and be refused here.
    if (text.size() / 4 * 3 > ToolPicture::kMaxBytes + 3) {
        RemoteConsole::line(failure + tooLarge);
        return false;
    }
    const std::optional<QByteArray> decoded = Base64::decode(text.toLatin1());
    if (!decoded) {
        RemoteConsole::line(failure + QStringLiteral("invalid base64"));
        return false;
    }
    // The exact test, on the real bytes; a picture of just the limit is refused too, as the
    // read-back takes only smaller ones.
    if (decoded->size() >= ToolPicture::kMaxBytes) {
        RemoteConsole::line(failure + tooLarge);
        return false;
    }
    // A small file may hold a picture of any size: one the panel would take seconds and
    // hundreds of MB to decode is refused from its header, never decoded.
    QBuffer header;
    // The data must be set before the buffer is opened, as QBuffer ignores setData while open. The
    // buffer has to outlive the reader that reads from it.
    header.setData(*decoded);
    header.open(QIODevice::ReadOnly);
    if (QImageReader reader(&header); reader.canRead()) {
        if (const QString refused = PictureCache::sizeRefusal(reader.size()); !refused.isEmpty()) {
            RemoteConsole::line(failure + refused);
            return false;
        }
    }

    const QString folder = library.get_images_dir();
    if (!QDir().mkpath(folder)) {
        RemoteConsole::line(failure + QStringLiteral("cannot create %1").arg(folder));
        return false;
    }
    // The name depends on the tool number alone, so a new picture for the tool replaces the one
    // stored under that name.
    const QString target = QDir(folder).absoluteFilePath(QStringLiteral("tool_%1.png").arg(*n));
    const QFileInfo existing(target);
    // A link of that name is replaced, never written through.
    if (existing.isSymLink() && !QFile::remove(target)) {
        RemoteConsole::line(failure + QStringLiteral("cannot replace the link %1").arg(target));
        return false;
    }
    // QFileInfo keeps what it found at the first look, so after a link was removed isSymLink is
    // still true here and this test is skipped. It stops a folder, for example, that bears the
    // picture's name.
    if (!existing.isSymLink() && existing.exists() && !existing.isFile()) {
        RemoteConsole::line(failure + QStringLiteral("%1 is not a file").arg(target));
        return false;
    }
    QString why;
    // The picture is written before the table is saved, so a failed write leaves the table without
    // a path to a picture that was never stored.
    if (!SafeFile::write(target, *decoded, &why)) {
        RemoteConsole::line(failure + why);
        return false;
    }
    tool->image_path = target;
    return save(library, failure);
}
