#pragma once
#include <QDialog>
#include <QImage>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>

class QLabel;
class QProcess;
class ResizableComboBox;

// Shows a QR code of the browser client's address, "http://<address>:8000", so a phone
// or tablet on the same network can open it; the operator picks the address it carries.
// Frameless, on top, application-modal; the main window is blurred while it is open.
// Built fresh for each opening and deleted when closed. It opens at once: the address
// comes later, and the code with it.
class RemoteDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int kMaxFontSize = 26;
    static constexpr int kWebPort = 8000;
    // The picture's pixels per QR module and its quiet zone in modules.
    static constexpr int kModulePixels = 8;
    static constexpr int kQuietModules = 4;

    explicit RemoteDialog(QWidget *parent = nullptr);
    ~RemoteDialog() override;

    // The dialog's fixed size for a screen's available area: 60 % of it, the width at
    // most 1080, the height kept within 600..720.
    static QSize dialogSize(const QSize &available);
    // This computer's addresses: on Linux the first word "hostname -I" prints; elsewhere
    // every IPv4 address the host name resolves to. `done` gets them once known.
    void get_ip_address(std::function<void(const QStringList &)> done);
    // The addresses are still being looked up.
    bool looking_up() const { return m_lookingUp; }
    // The QR code of `text` as a picture (black modules on white, with the quiet zone);
    // a null picture when the text cannot be encoded.
    static QImage qrImage(const QString &text);

    // The text the shown QR code carries.
    QString qrText() const { return m_qrText; }

    QLabel *qr_label = nullptr;
    ResizableComboBox *ip_combo = nullptr;

public slots:
    void selectIpAddress();
    void updateQrCode(const QString &text);
    void done(int result) override;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void showAddresses(const QStringList &addresses);

    QPointer<QProcess> m_lookup;
    bool m_lookingUp = false;
    QStringList m_addresses;
    QString m_qrText;
    bool m_blurred = false;
};
