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
#include <QScreen>
#include <QTableView>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <limits>

namespace {
constexpr int kMinNumberWidth = 120;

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
    connect(&m_editRetry, &QTimer::timeout, this, &ToolTableWidget::applyWaitingEdits);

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

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(view);
    layout->addWidget(addButton);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);

    connect(view, &QTableView::clicked, this, &ToolTableWidget::handle_table_click);
    connect(addButton, &QPushButton::clicked, this, &ToolTableWidget::add_tool);
}

void ToolTableWidget::message(const QString &title, const QString &text)
{
    MessageBox(this, title, text);
}

bool ToolTableWidget::save()
{
    ++m_ownAccess;
    ToolTable table;
    for (const ToolEntry &tool : model->tools())
        table.insert(tool);
    library.tools = table;
    QString error;
    if (!library.save_library(&error)) {
        LOG_ERROR() << "Tool table not saved: " << error;
        refresh_table();
        return false;
    }
    emit table_updated();
    return true;
}

void ToolTableWidget::editRows(const std::function<std::optional<Refusal>()> &edit)
{
    m_waitingEdits.push_back(edit);
    applyWaitingEdits();
}

void ToolTableWidget::applyWaitingEdits()
{
    while (!m_waitingEdits.empty()) {
        Refusal refusal;
        {
            // No other editor of the file (the remote's, in its own thread) writes between
            // the read and the write.
            const auto lock = ToolLibrary::tryLockFile();
            if (!lock.owns_lock()) {
                m_editRetry.start();
                return;
            }
            const auto edit = std::move(m_waitingEdits.front());
            m_waitingEdits.pop_front();
            reload();
            if (!m_loaded) {
                refusal = {QStringLiteral("Error"),
                           QStringLiteral("The tool table file could not be read, so changes are not saved.\n") + m_loadError};
            } else if (const std::optional<Refusal> refused = edit()) {
                refusal = *refused;
            } else {
                save();
            }
        }
        if (!refusal.text.isEmpty())
            message(refusal.title, refusal.text);
    }
}

void ToolTableWidget::add_tool()
{
    editRows([this]() -> std::optional<Refusal> {
        int number = 1;
        while (model->rowOfTool(number) >= 0)
            ++number;
        ToolEntry tool;
        tool.tool_number = number;
        tool.description = QStringLiteral("Default Tool");
        model->appendTool(tool);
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
        editRows([this, toolNumber]() -> std::optional<Refusal> {
            const int row = model->rowOfTool(toolNumber);
            if (row < 0)
                return Refusal();
            model->removeTool(row);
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
    editRows([this, column, toolNumber, n = *number]() -> std::optional<Refusal> {
        const int row = model->rowOfTool(toolNumber);
        if (row < 0)
            return Refusal();
        const QList<ToolEntry> &tools = model->tools();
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
        model->setData(model->index(row, column), n);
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
    editRows([this, toolNumber, text = text]() -> std::optional<Refusal> {
        const int row = model->rowOfTool(toolNumber);
        if (row < 0)
            return Refusal();
        model->setData(model->index(row, ToolModel::Description), text);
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
    editRows([this, toolNumber, source = *chosen, root]() -> std::optional<Refusal> {
        const ToolPictureImport::Result imported = ToolPictureImport::import(source, root, library.get_images_dir());
        if (!imported.ok)
            return Refusal{imported.title, imported.text};
        const int row = model->rowOfTool(toolNumber);
        if (row < 0)
            return Refusal();
        model->setData(model->index(row, ToolModel::Image), imported.path);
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

void ToolTableWidget::reload()
{
    ++m_ownAccess;
    QString error;
    const bool loaded = library.load_library(&error);
    showRead(loaded, error, library.get_all_tools());
}

void ToolTableWidget::showRead(bool loaded, const QString &error, const QList<ToolEntry> &tools)
{
    m_loaded = loaded;
    m_loadError = error;
    if (!m_loaded) {
        LOG_WARNING() << "Tool table not loaded: " << error;
        return;
    }
    const auto byNumber = [](QList<ToolEntry> list) {
        std::stable_sort(list.begin(), list.end(),
                         [](const ToolEntry &a, const ToolEntry &b) { return a.tool_number < b.tool_number; });
        return list;
    };
    if (byNumber(tools) != byNumber(model->tools()))
        model->resetTools(tools);
}

void ToolTableWidget::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // What the operator sees is the file as it is now; a reading under way may be older.
    m_changed = true;
    if (!m_reading.isRunning())
        readInBackground();
}
