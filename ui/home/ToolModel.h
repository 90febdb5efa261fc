#pragma once
#include "core/tools/ToolEntry.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QList>

// The tool table editor's rows: one tool per row, six columns (picture, number,
// description, changer, slot, delete). Sorting reorders the rows themselves, so the next
// save writes the file in the order shown.
class ToolModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { Image = 0, Tool = 1, Description = 2, Atc = 3, AtcSlot = 4, Delete = 5, ColumnCount = 6 };

    // `headerFontSize` below 1 means the cell font size.
    ToolModel(const QList<ToolEntry> &tools, int rowHeight, int fontSize, int headerFontSize = 0,
              QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

    void removeTool(int row);
    void appendTool(const ToolEntry &tool);
    void resetTools(const QList<ToolEntry> &tools);
    // Shows `tools` as read from the file. When they are the rows' tools with the same
    // numbers, changers and slots (a client edited a description or gave a picture), only
    // the rows that changed are told, in the order shown: the view is neither reset nor
    // laid out again, which for a full table cost the panel tens of ms at each edit.
    // Otherwise the rows are reset to `tools`, in their order.
    void updateTools(const QList<ToolEntry> &tools);

    const QList<ToolEntry> &tools() const { return m_tools; }
    // The row of that tool number, or -1.
    int rowOfTool(int toolNumber) const;
    int rowHeight() const { return m_rowHeight; }

private:
    QList<ToolEntry> m_tools;
    int m_rowHeight;
    int m_fontSize;
    int m_headerFontSize;
    QString m_imagesDir; // where the pictures may be read from (the tools folder)
    // Each row's picture file as found in the tools folder (a few calls to the disk each),
    // found again after every reading of the table: painting and sizing ask for it often.
    mutable QHash<QString, QString> m_pictureFiles;
};
