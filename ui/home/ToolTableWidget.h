#pragma once
#include "core/tools/ToolLibrary.h"

#include <QFutureWatcher>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <deque>
#include <functional>
#include <optional>

class QModelIndex;
class QTableView;
class ResizablePushButton;
class ToolModel;

// The tool table editor: one row per tool, a tap on a cell edits that field through an
// entry dialog (checked, then saved at once), on the picture picks a new one, on the last
// column deletes the tool. Every saved change is announced by table_updated.
class ToolTableWidget : public QWidget {
    Q_OBJECT
public:
    static constexpr int kReadPaceMs = 250;
    // How often an edit waiting for the file held elsewhere looks again.
    static constexpr int kEditRetryMs = 20;
    explicit ToolTableWidget(QWidget *parent = nullptr, bool portraitOrientation = true);

    ToolLibrary library;
    ToolModel *model = nullptr;
    QTableView *view = nullptr;
    ResizablePushButton *addButton = nullptr;

    // Where pictures are picked: on Linux the touch picker confined to this folder.
    QString pictureRoot = QStringLiteral("/media/usb");
    // Seam for tests: asks for a picture file (path, or nothing when cancelled).
    std::function<std::optional<QString>()> choosePicture;

public slots:
    void add_tool();
    void handle_table_click(const QModelIndex &index);
    void select_image(int row);
    void refresh_table();
    // The table was changed elsewhere (a client, this panel): read again at most a few
    // times a second, and not while hidden (it is read when shown). The file is read in a
    // worker thread: a client's save holding the file, or a slow disk, never holds the
    // panel.
    void table_changed();

signals:
    void table_updated();
    // A reading in the worker ended: its rows are shown, or dropped when this panel read
    // or wrote the file since it began (whatever changed after that is told again).
    void table_read();

protected:
    // The file may have changed while the table was not shown (a list copied into the
    // tools folder): what the operator sees is the file.
    void showEvent(QShowEvent *event) override;

private:
    // Reads the file again before an edit, so the edit goes onto what the file holds now
    // (another editor's tools, a copied-in list) and never writes older rows over it.
    void reload();
    // Shows a reading of the file. The rows keep their order while they hold the file's
    // tools.
    void showRead(bool loaded, const QString &error, const QList<ToolEntry> &tools);
    // A reading in the worker, one at a time; asks meanwhile are gathered into the next.
    void readInBackground();
    void takeReading();
    std::optional<QString> pickPicture();
    // Writes the rows to the file and announces it; false when it could not be written
    // (the store's error tells the operator, once until a save succeeds; the rows show
    // the file again).
    bool save();
    // A refused edit: the box to show, none when the text is empty (its tool is gone).
    struct Refusal {
        QString title;
        QString text;
        static Refusal error(const QString &text) { return {QStringLiteral("Error"), text}; }
    };
    // Reads the file again and applies `edit` to the rows, then saves them, with no other
    // editor of the file writing in between. `edit` answers nothing to save, or why not;
    // the box is shown once the file is free again. While another editor holds the file
    // (a client's save waiting for the disk) the edit waits its turn, in order, and the
    // panel does not wait with it.
    void editRows(const std::function<std::optional<Refusal>()> &edit);
    void applyWaitingEdits();
    void editNumber(int column, int toolNumber);
    void editDescription(int toolNumber);
    void message(const QString &title, const QString &text);

    // False while the table file could not be read: saving then would overwrite it with
    // what is shown, which is not the operator's table.
    bool m_loaded = false;
    QString m_loadError;
    // Changes told by table_changed not yet read, and the wait between two readings.
    bool m_changed = false;
    QTimer m_readPace;
    struct Reading {
        bool loaded = false;
        QString error;
        QList<ToolEntry> tools;
    };
    QFutureWatcher<Reading> m_reading;
    // Edits waiting for the file, oldest first, and the look again for it.
    std::deque<std::function<std::optional<Refusal>()>> m_waitingEdits;
    QTimer m_editRetry;
    // Counts this panel's own readings and writes of the file: a reading in the worker
    // begun before the last of them may be older than what the rows show.
    quint64 m_ownAccess = 0;
    quint64 m_readingSince = 0;
};
