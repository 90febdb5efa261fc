/*
 * Presents a list of tools to Qt's views as a flat table, one tool to a row, with a picture at the
 * left and a delete symbol in the last column. Views pull what they show through data(), while the
 * editing methods change the list and announce it with the signals Qt requires, so that views stay
 * in step. Pictures come from a shared cache that decodes in the background, and its ready signal
 * makes the rows ask again. Resolved picture paths are remembered between paints and forgotten
 * when a new tool list is taken in.
 */
#include "ui/home/ToolModel.h"

#include "core/ResourcePath.h"
#include "core/tools/ToolLibrary.h"
#include "core/tools/ToolPicture.h"
#include "ui/kit/PictureCache.h"

#include <QFont>
#include <QPixmap>
#include <algorithm>

namespace {
// In the order of the model's columns, by which headerData() indexes it; the last column, with the
// delete symbol, has no title.
const char *const kHeaders[ToolModel::ColumnCount] = {"Image", "Tool", "Description", "ATC", "ATC Slot", ""};

// The cache decodes in the background: meanwhile an empty square keeps the column's
// width, so the table does not jump when the picture comes.
QVariant decoration(const QString &path, int side)
{
    const PictureCache::Picture picture = PictureCache::instance()->picture(path, side);
    if (picture.state == PictureCache::State::Ready)
        return picture.pixmap;
    if (picture.state == PictureCache::State::Decoding) {
        QPixmap blank(side, side);
        blank.fill(Qt::transparent);
        return blank;
    }
    // Neither ready nor being decoded: the cell stays without a picture.
    return {};
}
} // namespace

ToolModel::ToolModel(const QList<ToolEntry> &tools, int rowHeight, int fontSize, int headerFontSize, QObject *parent)
    : QAbstractTableModel(parent), m_tools(tools), m_rowHeight(rowHeight), m_fontSize(fontSize),
      m_headerFontSize(headerFontSize > 0 ? headerFontSize : fontSize), m_imagesDir(ToolLibrary().get_images_dir())
{
    // A picture decoded since the rows were painted: they are painted again.
    connect(PictureCache::instance(), &PictureCache::ready, this, [this] {
        // The range runs from Image to Delete because both of these columns show cached pictures.
        // An empty table is skipped: it has no last row to form an index from.
        if (!m_tools.isEmpty())
            emit dataChanged(index(0, Image), index(int(m_tools.size()) - 1, Delete), {Qt::DecorationRole});
    });
}

int ToolModel::rowCount(const QModelIndex &parent) const
{
    // A valid parent is a cell, and cells have no children; answering with the full count would
    // make the table look like a tree.
    return parent.isValid() ? 0 : int(m_tools.size());
}

int ToolModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant ToolModel::data(const QModelIndex &index, int role) const
{
    // Rejects an index that no longer fits the list, before the row is used to reach into it.
    if (!index.isValid() || index.row() < 0 || index.row() >= m_tools.size() || index.column() < 0
        || index.column() >= ColumnCount)
        return {};
    const ToolEntry &tool = m_tools[index.row()];
    const int column = index.column();
    switch (role) {
    // Both roles return the raw value, so numbers stay numbers for whoever reads them.
    case Qt::DisplayRole:
    case Qt::EditRole:
        switch (column) {
        case Tool: return tool.tool_number;
        case Description: return tool.description;
        case Atc: return tool.atc_assignment;
        case AtcSlot: return tool.atc_slot;
        default: return {};
        }
    case Qt::DecorationRole:
        if (column == Image) {
            // Views ask for this at each paint, so the path is resolved once for each image name
            // and kept. It depends on m_imagesDir, which is why resetTools() clears the store when
            // it reads the directory again.
            auto file = m_pictureFiles.constFind(tool.image_path);
            if (file == m_pictureFiles.cend())
                file = m_pictureFiles.insert(tool.image_path, ToolPicture::picture_path(tool.image_path, m_imagesDir));
            return decoration(*file, m_rowHeight);
        }
        // The symbol is drawn at two thirds of the row height: 40 pixels in a row of 60.
        if (column == Delete)
            return decoration(resource_path(QStringLiteral("res/delete.png")), m_rowHeight * 2 / 3);
        return {};
    case Qt::TextAlignmentRole:
        return QVariant(Qt::AlignCenter);
    case Qt::FontRole:
        // Relies on the column order: Tool to AtcSlot are the text columns, between the two that
        // show pictures.
        if (column >= Tool && column <= AtcSlot) {
            QFont font;
            font.setPointSize(m_fontSize);
            return font;
        }
        return {};
    default:
        return {};
    }
}

bool ToolModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    // Only the edit role is accepted, and only for a row that exists; the refusal leaves the tool
    // untouched.
    if (role != Qt::EditRole || !index.isValid() || index.row() >= m_tools.size())
        return false;
    ToolEntry &tool = m_tools[index.row()];
    bool ok = true;
    switch (index.column()) {
    case Tool: {
        // The number is stored only after it has converted: "abc" clears ok, the old number stays
        // and the call returns false.
        const int n = value.toInt(&ok);
        if (ok)
            tool.tool_number = n;
        break;
    }
    case Atc: {
        const int n = value.toInt(&ok);
        if (ok)
            tool.atc_assignment = n;
        break;
    }
    case AtcSlot: {
        const int n = value.toInt(&ok);
        if (ok)
            tool.atc_slot = n;
        break;
    }
    case Description:
        ok = value.canConvert<QString>();
        if (ok)
            tool.description = value.toString();
        break;
    case Image:
        ok = value.canConvert<QString>();
        if (ok)
            tool.image_path = value.toString();
        break;
    // The delete column holds no data to set.
    default:
        return false;
    }
    if (!ok)
        return false;
    // Sent after the value is stored, since a view may read the cell again from within the signal.
    emit dataChanged(index, index);
    return true;
}

QVariant ToolModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // The vertical header gets nothing from here, so the rows have no titles of their own.
    if (orientation != Qt::Horizontal || section < 0 || section >= ColumnCount)
        return {};
    if (role == Qt::DisplayRole)
        return QString::fromLatin1(kHeaders[section]);
    if (role == Qt::FontRole) {
        QFont font;
        font.setPointSize(m_headerFontSize);
        font.setBold(true);
        return font;
    }
    return {};
}

Qt::ItemFlags ToolModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    // Not editable in place: every change goes through the editor's checked dialogs.
    return Qt::ItemIsSelectable | Qt::ItemIsEnabled;
}

void ToolModel::sort(int column, Qt::SortOrder order)
{
    // The picture and delete columns have no order; a request to sort by them leaves the rows as
    // they are.
    if (column < Tool || column > AtcSlot)
        return;
    emit layoutAboutToBeChanged();
    const bool descending = order == Qt::DescendingOrder;
    auto less = [column](const ToolEntry &a, const ToolEntry &b) {
        switch (column) {
        case Tool: return a.tool_number < b.tool_number;
        case Atc: return a.atc_assignment < b.atc_assignment;
        case AtcSlot: return a.atc_slot < b.atc_slot;
        default: return a.description.compare(b.description, Qt::CaseInsensitive) < 0;
        }
    };
    // Stable both ways: equal keys keep their order, so the descending order is not the
    // ascending one reversed.
    std::stable_sort(m_tools.begin(), m_tools.end(), [&](const ToolEntry &a, const ToolEntry &b) {
        // Descending swaps the operands and does not negate the result: negation would call equal
        // keys less than each other, which std::stable_sort does not allow. Slots 1, 1, 2 of tools
        // a, b, c come out as c, a, b.
        return descending ? less(b, a) : less(a, b);
    });
    emit layoutChanged();
}

void ToolModel::removeTool(int row)
{
    // A row outside the list is ignored before the removal is announced, as Qt must not be told of
    // rows that do not exist.
    if (row < 0 || row >= m_tools.size())
        return;
    beginRemoveRows(QModelIndex(), row, row);
    m_tools.removeAt(row);
    endRemoveRows();
}

void ToolModel::appendTool(const ToolEntry &tool)
{
    // The new row goes to the end, whatever order an earlier sort left.
    const int row = int(m_tools.size());
    beginInsertRows(QModelIndex(), row, row);
    m_tools.append(tool);
    endInsertRows();
}

void ToolModel::resetTools(const QList<ToolEntry> &tools)
{
    // A full reset: views drop their selection and read everything again. updateTools() avoids it
    // where it can.
    beginResetModel();
    m_tools = tools;
    m_imagesDir = ToolLibrary().get_images_dir();
    m_pictureFiles.clear();
    endResetModel();
}

// Takes in a freshly read list while keeping the present row order, so a sorted table stays sorted
// and its selection survives. This works only if both lists hold the same tools with the same
// numbers; otherwise it falls back to resetTools().
void ToolModel::updateTools(const QList<ToolEntry> &tools)
{
    // The columns sized to their contents hold only numbers: a row whose numbers are all
    // kept needs no new layout.
    const auto sameNumbers = [](const ToolEntry &a, const ToolEntry &b) {
        return a.tool_number == b.tool_number && a.atc_assignment == b.atc_assignment && a.atc_slot == b.atc_slot;
    };
    // The pointers refer to elements of the caller's list, which stays unchanged for the whole
    // call.
    QHash<int, const ToolEntry *> byNumber;
    for (const ToolEntry &tool : tools)
        byNumber.insert(tool.tool_number, &tool);
    // Equal numbers collapse into one key: tools 1, 2, 2 give two keys for three tools. Rows could
    // then not be matched by number, and the table is reset.
    bool inPlace = tools.size() == m_tools.size() && byNumber.size() == tools.size();
    for (int row = 0; inPlace && row < m_tools.size(); ++row) {
        // Null when the number is not in the new list, which ends the loop and leads to the reset.
        const ToolEntry *read = byNumber.value(m_tools[row].tool_number);
        inPlace = read && sameNumbers(*read, m_tools[row]);
    }
    if (!inPlace) {
        resetTools(tools);
        return;
    }
    m_pictureFiles.clear();
    for (int row = 0; row < m_tools.size(); ++row) {
        const ToolEntry &read = *byNumber.value(m_tools[row].tool_number);
        // Rows that are equal send no signal, so an unchanged table is not repainted.
        if (read == m_tools[row])
            continue;
        m_tools[row] = read;
        emit dataChanged(index(row, 0), index(row, ColumnCount - 1), {Qt::DisplayRole, Qt::DecorationRole});
    }
}

int ToolModel::rowOfTool(int toolNumber) const
{
    for (int row = 0; row < m_tools.size(); ++row) {
        if (m_tools[row].tool_number == toolNumber)
            return row;
    }
    // No tool has this number. With duplicates, the loop above gives the topmost row.
    return -1;
}
