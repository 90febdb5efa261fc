#include "ui/home/ToolTableWidget.h"

#include "core/AppLog.h"
#include "core/BackgroundPool.h"
#include "ui/home/CenterImageDelegate.h"
#include "ui/home/MinWidthDelegate.h"
#include "ui/home/ToolModel.h"
#include "ui/home/ToolPictureImport.h"
#include "ui/kit/FilePickerDialog.h"
#include "ui/kit/KeyboardDialog.h"
#include "ui/kit/MessageBox.h"
#include "ui/kit/NumericEntry.h"
#include "ui/kit/ResizablePushButton.h"
#include "ui/kit/Style.h"

#include <QFileDialog>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QScreen>
#include <QTableView>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <limits>

namespace {
constexpr int kMinNumberWidth = 120;
// The columns fitted to their contents measure the rows shown and those next to them, this
// many in all: measuring every row of a full table (each number laid out as text, each
// picture looked up) held the panel for tens of ms at each layout.
constexpr int kMeasuredRows = 64;

// A typed number as a whole number (cut towards zero), or nothing when it is out of range.
std::optional<int> wholeNumber(double value)
{
    if (!std::isfinite(value))
        return std::nullopt;
    const double cut = std::trunc(value);
    if (cut < double(std::numeric_limits<int>::min()) || cut > double(std::numeric_limits<int>::max()))
        return std::nullopt;
    return int(cut);
}
} // namespace

ToolTableWidget::ToolTableWidget(QWidget *parent, bool portraitOrientation) : QWidget(parent)
{
    const int rowHeight = portraitOrientation ? 60 : 100;
    const int fontSize = portraitOrientation ? 24 : 18;
    // Headers that fit the number columns' 120 px, so the description keeps the width; in
    // landscape the six columns share ~550 px, and headers of the style's small text fit.
    const int headerFontSize = portraitOrientation ? 16 : 12;
    m_loaded = library.load_library(&m_loadError);
    if (!m_loaded)
        LOG_WARNING() << "Tool table not loaded: " << m_loadError;
    m_readPace.setSingleShot(true);
    m_readPace.setInterval(kReadPaceMs);
    connect(&m_readPace, &QTimer::timeout, this, [this] {
        if (m_changed && isVisible())
            table_changed();
    });
    connect(&m_reading, &QFutureWatcher<Reading>::finished, this, &ToolTableWidget::takeReading);
    m_editRetry.setSingleShot(true);
    m_editRetry.setInterval(kEditRetryMs);
    connect(&m_editRetry, &QTimer::timeout, this, &ToolTableWidget::startNextEdit);

    model = new ToolModel(library.get_all_tools(), rowHeight, fontSize, headerFontSize, this);
    view = new QTableView(this);
    view->setObjectName(QStringLiteral("Settings"));
    view->setModel(model);
    // Every edit goes through the checks of the entry dialogs, never in place.
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    view->setItemDelegateForColumn(ToolModel::Image, new CenterImageDelegate(view));
    view->setItemDelegateForColumn(ToolModel::Delete, new CenterImageDelegate(view));
    // Landscape has no room for three 120 px number columns: there they fit their headers.
    if (portraitOrientation)
        for (int column : {ToolModel::Tool, ToolModel::Atc, ToolModel::AtcSlot})
            view->setItemDelegateForColumn(column, new MinWidthDelegate(kMinNumberWidth, view));
    QHeaderView *header = view->horizontalHeader();
    header->setObjectName(QStringLiteral("Settings"));
    // Every cell is tapped: none narrower than a finger.
    header->setMinimumSectionSize(
        touch_floor(portraitOrientation ? ScreenOrientation::PORTRAIT : ScreenOrientation::LANDSCAPE));
    header->setResizeContentsPrecision(kMeasuredRows);
    for (int column = 0; column < ToolModel::ColumnCount; ++column)
        header->setSectionResizeMode(column, column == ToolModel::Description ? QHeaderView::Stretch
                                                                               : QHeaderView::ResizeToContents);
    QHeaderView *rows = view->verticalHeader();
    rows->setObjectName(QStringLiteral("Settings"));
    rows->hide();
    rows->setSectionResizeMode(QHeaderView::Fixed);
    rows->setMinimumSectionSize(1);
    rows->setDefaultSectionSize(rowHeight);
    // No sort indicator at first: the rows show the file's order.
    header->setSortIndicator(-1, Qt::AscendingOrder);
    view->setSortingEnabled(true);

    addButton = new ResizablePushButton(QStringLiteral("Add New Tool"));
    addButton->setObjectName(QStringLiteral("Settings"));
    addButton->setMaxFontSize(20);
    addButton->setFixedHeight(touch_floor(portraitOrientation ? ScreenOrientation::PORTRAIT : ScreenOrientation::LANDSCAPE));

    // Edits are saved in the background: the operator sees that they are under way.
    savingLabel = new QLabel(QStringLiteral("Saving the tool table..."), this);
    savingLabel->setObjectName(QStringLiteral("Settings"));
    savingLabel->setAlignment(Qt::AlignCenter);
    QSizePolicy keep = savingLabel->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    savingLabel->setSizePolicy(keep);
    savingLabel->hide();

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(view);
    layout->addWidget(savingLabel);
    layout->addWidget(addButton);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);

    connect(view, &QTableView::clicked, this, &ToolTableWidget::handle_table_click);
    connect(addButton, &QPushButton::clicked, this, &ToolTableWidget::add_tool);
}

void ToolTableWidget::message(const QString &title, const QString &text)
{
    MessageBox(this, title, text);
}

void ToolTableWidget::editRows(Edit edit)
{
    m_waitingEdits.push_back(std::move(edit));
    savingLabel->setVisible(true);
    if (m_waitingEdits.size() == 1)
        startNextEdit();
}

void ToolTableWidget::startNextEdit()
{
    if (m_waitingEdits.empty())
        return;
    // Whatever a reading begun before this edit finds is older than its rows.
    ++m_ownAccess;
    auto *watcher = new QFutureWatcher<EditDone>(this);
    connect(watcher, &QFutureWatcher<EditDone>::finished, this, [this, watcher] {
        watcher->deleteLater();
        editDone(watcher->result());
    });
    watcher->setFuture(BackgroundPool::run([edit = m_waitingEdits.front(), shown = model->tools()] {
        EditDone done;
        // No other editor of the file (the remote's, in its own thread) writes between
        // the read and the write; while one holds it, the panel looks again later rather
        // than keep a worker waiting.
        const auto lock = ToolLibrary::tryLockFile();
        if (!lock.owns_lock()) {
            done.fileHeld = true;
            return done;
        }
        ToolLibrary file;
        done.loaded = file.load_library(&done.loadError);
        if (!done.loaded) {
            done.refusal = Refusal{QStringLiteral("Error"),
                                   QStringLiteral("The tool table file could not be read, so changes are not saved.\n")
                                       + done.loadError};
            return done;
        }
        done.tools = file.get_all_tools();
        // The same tools as shown: the rows keep the order shown (a sort by a header is
        // written by the next save).
        const auto byNumber = [](QList<ToolEntry> list) {
            std::stable_sort(list.begin(), list.end(),
                             [](const ToolEntry &a, const ToolEntry &b) { return a.tool_number < b.tool_number; });
            return list;
        };
        if (byNumber(done.tools) == byNumber(shown))
            done.tools = shown;
        QList<ToolEntry> edited = done.tools;
        done.refusal = edit(edited, file.get_images_dir());
        if (done.refusal)
            return done;
        ToolTable table;
        for (const ToolEntry &tool : std::as_const(edited))
            table.insert(tool);
        file.tools = table;
        QString error;
        done.saved = file.save_library(&error);
        if (done.saved) {
            done.tools = edited;
            return done;
        }
        // The store's error tells the operator (once until a save succeeds); the rows
        // show what the file holds.
        LOG_ERROR() << "Tool table not saved: " << error;
        ToolLibrary again;
        done.loaded = again.load_library(&done.loadError);
        done.tools = again.get_all_tools();
        return done;
    }));
}

void ToolTableWidget::editDone(const EditDone &done)
{
    if (done.fileHeld) {
        m_editRetry.start();
        return;
    }
    m_waitingEdits.pop_front();
    ++m_ownAccess;
    if (done.loaded) {
        library.tools = {};
        for (const ToolEntry &tool : done.tools)
            library.tools.insert(tool);
    }
    showRead(done.loaded, done.loadError, done.tools);
    if (done.saved)
        emit table_updated();
    // The next edit starts before the box of this one is answered: the boxes wait, the
    // file does not.
    startNextEdit();
    if (done.refusal && !done.refusal->text.isEmpty())
        message(done.refusal->title, done.refusal->text);
    if (m_waitingEdits.empty()) {
        savingLabel->setVisible(false);
        emit edits_done();
    }
}

namespace {
int rowOf(const QList<ToolEntry> &tools, int toolNumber)
{
    for (int row = 0; row < tools.size(); ++row) {
        if (tools[row].tool_number == toolNumber)
            return row;
    }
    return -1;
}
} // namespace

void ToolTableWidget::add_tool()
{
    editRows([](QList<ToolEntry> &tools, const QString &) -> std::optional<Refusal> {
        int number = 1;
        while (rowOf(tools, number) >= 0)
            ++number;
        ToolEntry tool;
        tool.tool_number = number;
        tool.description = QStringLiteral("Default Tool");
        tools.append(tool);
        return std::nullopt;
    });
}

void ToolTableWidget::handle_table_click(const QModelIndex &index)
{
    if (!index.isValid() || index.row() >= model->rowCount())
        return;
    const int toolNumber = model->tools()[index.row()].tool_number;
    switch (index.column()) {
    case ToolModel::Delete:
        editRows([toolNumber](QList<ToolEntry> &tools, const QString &) -> std::optional<Refusal> {
            const int row = rowOf(tools, toolNumber);
            if (row < 0)
                return Refusal();
            tools.removeAt(row);
            return std::nullopt;
        });
        break;
    case ToolModel::Tool:
    case ToolModel::Atc:
    case ToolModel::AtcSlot:
        editNumber(index.column(), toolNumber);
        break;
    case ToolModel::Description:
        editDescription(toolNumber);
        break;
    case ToolModel::Image:
        select_image(index.row());
        break;
    default:
        break;
    }
}

void ToolTableWidget::editNumber(int column, int toolNumber)
{
    static const struct {
        const char *title;
        const char *prompt;
    } kPrompts[] = {{"Set Tool Number", "Enter new tool number:"},
                    {"Set ATC", "Assign tool to ATC.\nEnter 0 for manual tool change:"},
                    {"Set ATC Slot", "Enter ATC slot:"}};
    const auto &prompt = kPrompts[column == ToolModel::Tool ? 0 : column == ToolModel::Atc ? 1 : 2];
    const auto [value, accepted] =
        NumericEntry::getNumber(this, QString::fromLatin1(prompt.title), QString::fromLatin1(prompt.prompt));
    view->clearSelection();
    if (!accepted)
        return;
    const std::optional<int> number = wholeNumber(value);
    if (!number) {
        message(QStringLiteral("Error"), QStringLiteral("Number out of range."));
        return;
    }
    // The file may have changed while the dialog was open: the tool is found again in it.
    editRows([column, toolNumber, n = *number](QList<ToolEntry> &tools, const QString &) -> std::optional<Refusal> {
        const int row = rowOf(tools, toolNumber);
        if (row < 0)
            return Refusal();
        const ToolEntry &tool = tools[row];
        auto otherRow = [&](auto &&match) {
            for (int r = 0; r < tools.size(); ++r) {
                if (r != row && match(tools[r]))
                    return true;
            }
            return false;
        };
        if (column == ToolModel::Tool) {
            if (otherRow([n](const ToolEntry &t) { return t.tool_number == n; }))
                return Refusal::error(QStringLiteral("Tool %1 already exists.").arg(n));
            if (n <= 0)
                return Refusal::error(QStringLiteral("Tool number must be greater than 0."));
        } else if (column == ToolModel::AtcSlot && n != 0 && tool.atc_assignment != 0) {
            const int atc = tool.atc_assignment;
            if (otherRow([&](const ToolEntry &t) { return t.atc_slot == n && t.atc_assignment == atc; }))
                return Refusal::error(QStringLiteral("Slot %1 is already assigned on ATC %2.").arg(n).arg(atc));
        } else if (column == ToolModel::Atc && n != 0 && tool.atc_slot != 0) {
            const int slot = tool.atc_slot;
            if (otherRow([&](const ToolEntry &t) { return t.atc_assignment == n && t.atc_slot == slot; }))
                return Refusal::error(QStringLiteral("Slot %1 is already assigned on ATC %2.").arg(slot).arg(n));
        }
        ToolEntry &edited = tools[row];
        (column == ToolModel::Tool ? edited.tool_number : column == ToolModel::Atc ? edited.atc_assignment : edited.atc_slot) = n;
        return std::nullopt;
    });
}

void ToolTableWidget::editDescription(int toolNumber)
{
    const auto [text, accepted] = KeyboardDialog::getString(this, QStringLiteral("Set Tool Description"),
                                                            QStringLiteral("Enter tool description:"));
    view->clearSelection();
    if (!accepted)
        return;
    editRows([toolNumber, text = text](QList<ToolEntry> &tools, const QString &) -> std::optional<Refusal> {
        const int row = rowOf(tools, toolNumber);
        if (row < 0)
            return Refusal();
        tools[row].description = text;
        return std::nullopt;
    });
}

std::optional<QString> ToolTableWidget::pickPicture()
{
    if (choosePicture)
        return choosePicture();
#ifdef Q_OS_LINUX
    FilePickerDialog picker(this, true);
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    picker.setSize(int(available.width() * 0.9), int(available.height() * 0.8));
    const auto [path, accepted] =
        picker.getFile(QStringLiteral("Select"), QStringLiteral("Select Tool Image"), pictureRoot);
    if (!accepted || path.isEmpty())
        return std::nullopt;
    return path;
#else
    const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("Select Tool Image"), QString(),
                                                      QStringLiteral("Image Files (*.png *.jpg *.jpeg *.gif);;All Files (*)"));
    if (path.isEmpty())
        return std::nullopt;
    return path;
#endif
}

void ToolTableWidget::select_image(int row)
{
    if (row < 0 || row >= model->rowCount())
        return;
    const int toolNumber = model->tools()[row].tool_number;
    const std::optional<QString> chosen = pickPicture();
    view->clearSelection();
    if (!chosen)
        return;
#ifdef Q_OS_LINUX
    const QString root = pictureRoot;
#else
    const QString root;
#endif
    // Brought in after the file is read again: a read clears the folder of pictures no
    // tool names, as this one is until it is saved.
    editRows([toolNumber, source = *chosen, root](QList<ToolEntry> &tools, const QString &imagesDir) -> std::optional<Refusal> {
        const ToolPictureImport::Result imported = ToolPictureImport::import(source, root, imagesDir);
        if (!imported.ok)
            return Refusal{imported.title, imported.text};
        const int row = rowOf(tools, toolNumber);
        if (row < 0)
            return Refusal();
        tools[row].image_path = imported.path;
        return std::nullopt;
    });
}

void ToolTableWidget::refresh_table()
{
    ++m_ownAccess;
    QString error;
    m_loaded = library.load_library(&error);
    m_loadError = error;
    if (!m_loaded)
        LOG_WARNING() << "Tool table not loaded: " << error;
    model->resetTools(library.get_all_tools());
}

void ToolTableWidget::table_changed()
{
    // A client editing at its budget would otherwise have the panel read the file and
    // lay out the rows again for every edit.
    m_changed = true;
    if (!isVisible() || m_readPace.isActive() || m_reading.isRunning())
        return;
    readInBackground();
}

void ToolTableWidget::readInBackground()
{
    m_changed = false;
    m_readingSince = m_ownAccess;
    // The worker holds nothing of this panel: a reading that ends after it is dropped.
    m_reading.setFuture(BackgroundPool::run([] {
        ToolLibrary file;
        Reading read;
        read.loaded = file.load_library(&read.error);
        read.tools = file.get_all_tools();
        return read;
    }));
}

void ToolTableWidget::takeReading()
{
    const Reading read = m_reading.result();
    if (m_readingSince == m_ownAccess)
        showRead(read.loaded, read.error, read.tools);
    emit table_read();
    // Changes told meanwhile are read once the pace allows.
    m_readPace.start();
}

void ToolTableWidget::showRead(bool loaded, const QString &error, const QList<ToolEntry> &tools)
{
    m_loaded = loaded;
    m_loadError = error;
    if (!m_loaded) {
        LOG_WARNING() << "Tool table not loaded: " << error;
        return;
    }
    model->updateTools(tools);
}

void ToolTableWidget::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // What the operator sees is the file as it is now; a reading under way may be older.
    m_changed = true;
    if (!m_reading.isRunning())
        readInBackground();
}
