#pragma once
#include <QByteArray>
#include <QObject>
#include <optional>

// Message types of the JDQ-4 pendant adapter.
enum class MSG_JDQ4 : quint8 { IDENT = 1, STATUS = 2 };

// Switch numbers of the adapter's switch word.
enum class Switch_t : int {
    SW_ESTOP = 0, SW_X = 1, SW_Y = 2, SW_Z = 3, SW_AXIS4 = 4, SW_AXIS5 = 5,
    SW_1X = 6, SW_10X = 7, SW_100X = 8, SW_AXIS6 = 9, SW_STBY = 10, SW_COUNT = 11
};

// Frame parser of the pendant adapter's link: reports the switch word of each status frame.
class JDQ4 : public QObject {
    Q_OBJECT
public:
    static constexpr quint8 MSG_START = 1;
    static constexpr quint8 MSG_TERMINATOR = 255;

    explicit JDQ4(QObject *parent = nullptr);

    // Decodes the complete frames at the front of `rxData`; returns the bytes kept for later.
    QByteArray processMessage(const QByteArray &rxData);

    std::optional<qint32> lastEncoderCount() const { return m_lastCount; }

public slots:
    void receiveData(const QByteArray &data);

signals:
    void switch_update(int switches);

private:
    void decodeStatus(const QByteArray &frame);

    int bytes_expected = 0;
    QByteArray rxBuffer;
    std::optional<qint32> m_lastCount;
};
