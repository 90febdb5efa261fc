/*
 * Turns the tool list into the table file's text and back. Writing builds the text by hand, which
 * fixes key order, indent and escapes; reading lets Qt parse it and then checks each entry
 * strictly, with no defaults for missing keys. The first fault ends the reading with a reason that
 * names the entry, and the caller's list is set only when all entries have passed. Tool numbers
 * are not compared with one another here.
 */
#include "core/tools/ToolTableJson.h"

#include "core/AppLog.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// The keys an entry must have, no more and no fewer. They must match the fields toolTableToJson
// writes, or a saved file would be refused at the next load.
const char *const kKeys[] = {"tool_number", "description", "atc_assignment", "atc_slot",
                             "length", "diameter", "image_path"};

bool wholeInt(const QJsonValue &value, int *out)
{
    if (!value.isDouble())
        return false;
    const double d = value.toDouble();
    if (!std::isfinite(d) || d != std::floor(d) || d < double(std::numeric_limits<int>::min())
        || d > double(std::numeric_limits<int>::max()))
        return false;
    *out = int(d);
    return true;
}

// Fills `entry` as it goes, so after a failure it may be half set and must be dropped, as
// toolTableFromJson does.
bool readEntry(const QJsonObject &object, ToolEntry *entry, QString *why)
{
    for (const char *key : kKeys) {
        if (!object.contains(QLatin1String(key))) {
            *why = QStringLiteral("missing key \"%1\"").arg(QLatin1String(key));
            return false;
        }
    }
    // All the required keys are present by now, so a different count can only mean extra ones; the
    // loop finds one to name in the message. A key repeated in the text goes unnoticed, because
    // the object holds one value per key.
    if (object.size() != int(std::size(kKeys))) {
        for (auto it = object.begin(); it != object.end(); ++it) {
            if (!std::any_of(std::begin(kKeys), std::end(kKeys),
                             [&](const char *k) { return it.key() == QLatin1String(k); })) {
                *why = QStringLiteral("unknown key \"%1\"").arg(it.key());
                return false;
            }
        }
    }
    if (!wholeInt(object.value(QLatin1String("tool_number")), &entry->tool_number)) {
        *why = QStringLiteral("\"tool_number\" is not a whole number");
        return false;
    }
    if (!wholeInt(object.value(QLatin1String("atc_assignment")), &entry->atc_assignment)) {
        *why = QStringLiteral("\"atc_assignment\" is not a whole number");
        return false;
    }
    if (!wholeInt(object.value(QLatin1String("atc_slot")), &entry->atc_slot)) {
        *why = QStringLiteral("\"atc_slot\" is not a whole number");
        return false;
    }
    for (const auto &[key, field] : {std::pair{"length", &entry->length}, std::pair{"diameter", &entry->diameter}}) {
        const QJsonValue value = object.value(QLatin1String(key));
        if (!value.isDouble()) {
            *why = QStringLiteral("\"%1\" is not a number").arg(QLatin1String(key));
            return false;
        }
        *field = value.toDouble();
    }
    const QJsonValue description = object.value(QLatin1String("description"));
    if (!description.isString()) {
        *why = QStringLiteral("\"description\" is not text");
        return false;
    }
    entry->description = description.toString();
    // A picture-less tool may carry null.
    const QJsonValue image = object.value(QLatin1String("image_path"));
    if (!image.isString() && !image.isNull()) {
        *why = QStringLiteral("\"image_path\" is not text");
        return false;
    }
    // null gives an empty string here, so the next save writes it as "".
    entry->image_path = image.toString();
    return true;
}

} // namespace

// Works on UTF-16 units and emits only ASCII, so the result is also valid UTF-8.
QByteArray jsonQuoted(const QString &text)
{
    static const char hex[] = "0123456789abcdef";
    QByteArray out;
    out.reserve(text.size() + 2);
    out.append('"');
    for (const QChar ch : text) {
        const char16_t c = ch.unicode();
        switch (c) {
        case u'"': out.append("\\\""); break;
        case u'\\': out.append("\\\\"); break;
        case u'\n': out.append("\\n"); break;
        case u'\r': out.append("\\r"); break;
        case u'\t': out.append("\\t"); break;
        case u'\b': out.append("\\b"); break;
        case u'\f': out.append("\\f"); break;
        default:
            if (c < 0x20 || c > 0x7e) {
                out.append("\\u");
                out.append(hex[(c >> 12) & 0xF]);
                out.append(hex[(c >> 8) & 0xF]);
                out.append(hex[(c >> 4) & 0xF]);
                out.append(hex[c & 0xF]);
            } else {
                out.append(char(c));
            }
        }
    }
    out.append('"');
    return out;
}

QByteArray jsonNumber(double value)
{
    if (!std::isfinite(value)) {
        // JSON has no such numbers; a file holding one could not be read back.
        LOG_WARNING() << QStringLiteral("Tool table: non-finite number written as 0");
        return QByteArrayLiteral("0");
    }
    // The limit is 2 to the power 53; below it a whole double converts to a 64-bit integer
    // exactly. So 12.0 is written as 12, and -0.0 as 0.
    if (value == std::floor(value) && std::fabs(value) < 9007199254740992.0)
        return QByteArray::number(qint64(value));
    // The fewest digits that still read back as the same double: 0.1 stays 0.1, without a tail of
    // rounding digits.
    return QByteArray::number(value, 'g', QLocale::FloatingPointShortest);
}

QByteArray toolTableToJson(const QList<ToolEntry> &tools)
{
    if (tools.isEmpty())
        return QByteArrayLiteral("[]");
    QByteArray out("[\n");
    for (qsizetype i = 0; i < tools.size(); ++i) {
        const ToolEntry &t = tools[i];
        // The list order is the key order in the file; the reader accepts any order.
        const QList<std::pair<const char *, QByteArray>> fields = {
            {"tool_number", QByteArray::number(t.tool_number)},
            {"description", jsonQuoted(t.description)},
            {"atc_assignment", QByteArray::number(t.atc_assignment)},
            {"atc_slot", QByteArray::number(t.atc_slot)},
            {"length", jsonNumber(t.length)},
            {"diameter", jsonNumber(t.diameter)},
            {"image_path", jsonQuoted(t.image_path)},
        };
        out.append("    {\n");
        for (qsizetype f = 0; f < fields.size(); ++f) {
            out.append("        ");
            out.append(jsonQuoted(QLatin1String(fields[f].first)));
            out.append(": ");
            out.append(fields[f].second);
            // JSON allows no comma after the last item, so the last field, and below the last
            // tool, goes without one.
            out.append(f + 1 < fields.size() ? ",\n" : "\n");
        }
        out.append(i + 1 < tools.size() ? "    },\n" : "    }\n");
    }
    out.append("]");
    return out;
}

// `tools` and `error` must not be null, as both are written without a check.
bool toolTableFromJson(const QByteArray &text, QList<ToolEntry> *tools, QString *error)
{
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(text, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        *error = QStringLiteral("not valid JSON (%1 at offset %2)").arg(parseError.errorString()).arg(parseError.offset);
        return false;
    }
    if (!doc.isArray()) {
        *error = QStringLiteral("not a list of tools");
        return false;
    }
    const QJsonArray array = doc.array();
    QList<ToolEntry> result;
    result.reserve(array.size());
    // Messages count from 1, so a fault in array[0] is reported as entry 1.
    for (qsizetype i = 0; i < array.size(); ++i) {
        if (!array[i].isObject()) {
            *error = QStringLiteral("entry %1 is not an object").arg(i + 1);
            return false;
        }
        ToolEntry entry;
        QString why;
        if (!readEntry(array[i].toObject(), &entry, &why)) {
            *error = QStringLiteral("entry %1: %2").arg(i + 1).arg(why);
            return false;
        }
        result.append(entry);
    }
    *tools = result;
    return true;
}
