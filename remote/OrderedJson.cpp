/*
 * Builds a JSON object by appending to one byte string that starts as "{". Each add writes its key
 * through key(), then the value as JSON text, and returns the object for chaining. Repeated keys
 * are not detected.
 */
#include "remote/OrderedJson.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>
#include <cmath>

void OrderedJson::key(QLatin1String key)
{
    // More than the opening brace means a member is already there and needs a comma after it.
    if (m_text.size() > 1)
        m_text += ',';
    m_text += quote(QString(key));
    m_text += ':';
}

OrderedJson &OrderedJson::add(QLatin1String k, const QString &value)
{
    key(k);
    m_text += quote(value);
    return *this;
}

OrderedJson &OrderedJson::add(QLatin1String k, qint64 value)
{
    key(k);
    m_text += QByteArray::number(value);
    return *this;
}

OrderedJson &OrderedJson::addNumber(QLatin1String k, double value)
{
    key(k);
    m_text += number(value);
    return *this;
}

OrderedJson &OrderedJson::addRaw(QLatin1String k, const QByteArray &json)
{
    key(k);
    m_text += json;
    return *this;
}

QByteArray OrderedJson::quote(const QString &value)
{
    // Qt's writer escapes exactly as JSON asks; the array brackets come off.
    const QByteArray array = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2);
}

QByteArray OrderedJson::number(double value)
{
    if (!std::isfinite(value) || value == 0.0)
        return "0";
    // Below 2^53 a whole double converts to qint64 exactly, so 1500000.0 is written as 1500000,
    // never with an exponent.
    if (value == std::trunc(value) && std::fabs(value) < 9007199254740992.0)
        return QByteArray::number(qint64(value));
    return QByteArray::number(value, 'g', QLocale::FloatingPointShortest);
}
