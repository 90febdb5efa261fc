#pragma once
#include <QByteArray>
#include <QLatin1String>
#include <QString>

// A JSON object written key by key, so the keys keep the order they were added in
// (QJsonObject sorts them; the remote client's messages have a documented order).
class OrderedJson {
public:
    OrderedJson &add(QLatin1String key, const QString &value);
    OrderedJson &add(QLatin1String key, const char *value) { return add(key, QString::fromUtf8(value)); }
    OrderedJson &add(QLatin1String key, qint64 value);
    OrderedJson &add(QLatin1String key, int value) { return add(key, qint64(value)); }
    OrderedJson &addNumber(QLatin1String key, double value);
    // `json` is already JSON text (an array, an object).
    OrderedJson &addRaw(QLatin1String key, const QByteArray &json);

    QByteArray text() const { return m_text + '}'; }
    QString toString() const { return QString::fromUtf8(text()); }

    // A JSON string literal of `value`, quotes included.
    static QByteArray quote(const QString &value);
    // The shortest JSON text of a number; not-a-number and infinities read as 0.
    static QByteArray number(double value);

private:
    void key(QLatin1String key);
    QByteArray m_text = "{";
};
