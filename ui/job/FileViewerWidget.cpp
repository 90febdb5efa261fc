/*
 * Shows a text file in a table view and swaps in a new model for each file opened. open_file
 * retires the current model, then connects and starts the next; the model's ready signal brings
 * the view to the highlighted row. Scroll bar moves and viewport events tell the model which rows
 * are on screen, and reaching the bottom makes it fetch more.
 */
#include "ui/job/FileViewerWidget.h"

#include "ui/job/FileLinesModel.h"
#include "ui/job/FileLinesReader.h"
#include "ui/job/FileLinesView.h"

#include <QDebug>
#include <QEvent>
#include <QScrollBar>
#include <QVBoxLayout>

FileViewerWidget::FileViewerWidget(QWidget *parent, int chunk, int cache)
    : QWidget(parent)
    , chunk_size(chunk)
    , cache_size(cache)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    lines_view = new FileLinesView(this);
    lines_view->setObjectName(QStringLiteral("FileViewer"));
    lines_view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lines_view->setSelectionMode(QAbstractItemView::SingleSelection);
    layout->addWidget(lines_view);
    connect(lines_view->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        check_bottom(value);
        update_visible_range();
    });
    lines_view->viewport()->installEventFilter(this);
}

FileViewerWidget::~FileViewerWidget()
{
    // View and model are both children of this widget, destroyed after this body; the view lets go
    // of the model first.
    lines_view->setModel(nullptr);
}

void FileViewerWidget::open_file(const QString &file_name)
{
    if (model) {
        // The old file's reader may still run; its model stays until it ends, then goes.
        FileLinesModel *old = model;
        // The ready handler reads `model`, which soon means the new file's: a late signal from the
        // old one would move the new view.
        old->disconnect(this);
        if (old->is_reading()) {
            QThread *reader = old->reader();
            m_retired.append(old);
            connect(reader, &QThread::finished, old, &QObject::deleteLater);
            reader->requestInterruption();
            // It may have ended before the connection (its rows not yet taken): then
            // nothing else would ever delete the model.
            if (reader->isFinished())
                old->deleteLater();
        } else {
            old->deleteLater();
        }
    }
    model = new FileLinesModel(chunk_size, cache_size, this);
    lines_view->setModel(model);
    // Connected before open_file starts the reading, so that ready cannot be missed.
    connect(model, &FileLinesModel::ready, this, [this] {
        show_cell(model->index(model->highlighted_row(), 0));
        update_visible_range();
    });
    model->set_file(file_name);
    model->open_file();
}

void FileViewerWidget::jump_to_line(int line_number)
{
    if (!model) {
        qWarning() << "ERROR: File not loaded";
        return;
    }
    show_cell(model->jump_to_line(line_number));
}

void FileViewerWidget::highlight_line(int line_number)
{
    if (!model)
        return;
    show_cell(model->jump_to_line(line_number));
}

void FileViewerWidget::show_cell(const QModelIndex &index)
{
    // An invalid index, such as before there is a row to show, leaves scroll and selection as they
    // are.
    if (!index.isValid())
        return;
    lines_view->scrollTo(index, QAbstractItemView::EnsureVisible);
    lines_view->setCurrentIndex(index);
}

bool FileViewerWidget::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == lines_view->viewport()) {
        switch (event->type()) {
        case QEvent::Resize:
        case QEvent::Wheel:
        case QEvent::Scroll:
            update_visible_range();
            break;
        default:
            break;
        }
    }
    // The event is only observed here and still goes on to the viewport.
    return QWidget::eventFilter(watched, event);
}

void FileViewerWidget::update_visible_range()
{
    if (!model)
        return;
    QWidget *vp = lines_view->viewport();
    int first = lines_view->rowAt(0);
    int last = lines_view->rowAt(vp->height() - 1);
    // rowAt gives -1 where there is no row. Ten rows of 30 pixels in a viewport 600 high give -1
    // at 599, so the range then runs to loaded_lines.
    if (first < 0)
        first = 0;
    if (last < 0)
        last = model->loaded_lines;
    model->set_visible_range(first, last);
}

void FileViewerWidget::check_bottom(int value)
{
    if (!model)
        return;
    if (value == lines_view->verticalScrollBar()->maximum() && model->canFetchMore(QModelIndex()))
        model->fetchMore(QModelIndex());
}
