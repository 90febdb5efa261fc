#pragma once
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <utility>

class QDialog;
class QLabel;
class QPushButton;
class FilePickerWidget;

// The touch file picker: a folder tree confined to a root, the file list, a message line,
// an accept button that lights up once a file is tapped, and CANCEL. Build one per choice;
// its dialog is destroyed when getFile returns.
class FilePickerDialog : public QObject {
    Q_OBJECT
public:
    explicit FilePickerDialog(QWidget *parent, bool isPortrait = true,
                              const QString &button_name = QStringLiteral("IMPORT"));
    ~FilePickerDialog() override;

    // Minimum size in pixels of the browser (tree and list).
    void setSize(int width, int height);

    // (absolute path of the tapped file, true) on accept; ("", false) otherwise. Only a
    // regular file whose canonical path lies under the root is ever returned.
    std::pair<QString, bool> getFile(const QString &title, const QString &message, const QString &rootDir,
                                     const QStringList &name_filters = QStringList());

    QDialog *dialog() const { return m_dialog; }
    FilePickerWidget *picker() const { return m_picker; }
    QPushButton *acceptButton() const { return m_accept; }
    QPushButton *cancelButton() const { return m_cancel; }

public slots:
    void ok_pressed_handler();
    void cancel_pressed_handler();
    void file_selected_handler(const QString &file);

private:
    QPointer<QDialog> m_dialog;
    QLabel *m_message = nullptr;
    FilePickerWidget *m_picker = nullptr;
    QPushButton *m_accept = nullptr;
    QPushButton *m_cancel = nullptr;
    QString m_file;
};
