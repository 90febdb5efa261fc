#pragma once
#include <QList>
#include <QPointer>
#include <QWidget>

class FileLinesModel;
class FileLinesView;

// The loaded program's text as a read-only table of line numbers and lines, with the
// board's current line highlighted. Built for files of millions of lines: see
// FileLinesModel and FileLinesView.
class FileViewerWidget : public QWidget {
    Q_OBJECT
public:
    explicit FileViewerWidget(QWidget *parent = nullptr, int chunk_size = 1000, int cache_size = 5);
    ~FileViewerWidget() override;

    const int chunk_size;
    const int cache_size;
    FileLinesView *lines_view = nullptr;
    // The model of the file opened last; none before the first open_file.
    FileLinesModel *model = nullptr;

    void open_file(const QString &file_name);
    // Both take 1-based line numbers; they highlight the line and scroll just enough to
    // show it. A jump before the file has been read is made once it has.
    void jump_to_line(int line_number);
    void highlight_line(int line_number);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void show_cell(const QModelIndex &index);
    void update_visible_range();
    void check_bottom(int value);

    // Replaced models whose reader has not ended yet.
    QList<QPointer<FileLinesModel>> m_retired;
};
