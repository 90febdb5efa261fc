#pragma once
#include "core/tools/ToolLibrary.h"

#include <QFutureWatcher>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <deque>
#include <functional>
#include <optional>

class QLabel;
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

    // True while edits are saved or wait their turn (the page shows it).
    bool editing() const { return !m_waitingEdits.empty(); }
    QLabel *savingLabel = nullptr;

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
    // Every edit made so far was applied (saved or refused).
    void edits_done();
    // A reading in the worker ended: its rows are shown, or dropped when this panel read
    // or wrote the file since it began (whatever changed after that is told again).
    void table_read();

protected:
    // The file may have changed while the table was not shown (a list copied into the
    // tools folder): what the operator sees is the file.
    void showEvent(QShowEvent *event) override;

private:
    // Shows a reading of the file. The rows keep their order while they hold the file's
    // tools.
    void showRead(bool loaded, const QString &error, const QList<ToolEntry> &tools);
    // A reading in the worker, one at a time; asks meanwhile are gathered into the next.
    void readInBackground();
    void takeReading();
    std::optional<QString> pickPicture();
    // A refused edit: the box to show, none when the text is empty (its tool is gone).
    struct Refusal {
        QString title;
        QString text;
        static Refusal error(const QString &text) { return {QStringLiteral("Error"), text}; }
    };
    // An edit of the rows as the file holds them (run in a worker: it touches nothing of
    // the panel). It answers nothing to save, or why not.
    using Edit = std::function<std::optional<Refusal>(QList<ToolEntry> &tools, const QString &imagesDir)>;
    // Reads the file again and applies `edit` to its rows, then saves them, with no other
    // editor of the file writing in between, all in a worker: the file's reading, writing
    // and flush to the disk never hold the panel. Edits are applied one at a time, in the
    // order they were made; while another editor holds the file (a client's save waiting
    // for the disk) they wait their turn. The box of a refusal is shown when its edit ends.
    void editRows(Edit edit);
    void startNextEdit();
    struct EditDone {
        bool fileHeld = false; // not begun: another editor held the file
        bool loaded = false;
        QString loadError;
        bool saved = false;
        QList<ToolEntry> tools; // what the file holds now
        std::optional<Refusal> refusal;
    };
    void editDone(const EditDone &done);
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
    // Edits not yet applied, oldest first (the first one in a worker), and the look again
    // for the file held elsewhere.
    std::deque<Edit> m_waitingEdits;
    QTimer m_editRetry;
    // Counts this panel's own readings and writes of the file: a reading in the worker
    // begun before the last of them may be older than what the rows show.
    quint64 m_ownAccess = 0;
    quint64 m_readingSince = 0;
};
