#pragma once
#include <QSortFilterProxyModel>

// Folder-tree filter: seen from the root's parent folder, the root is the only entry.
class ProxyModel : public QSortFilterProxyModel {
    Q_OBJECT
    Q_PROPERTY(QString root_path READ root_path WRITE setRoot_path)
public:
    explicit ProxyModel(QObject *parent = nullptr);

    QString root_path() const { return m_rootPath; }
    void setRoot_path(const QString &path);

protected:
    bool filterAcceptsRow(int source_row, const QModelIndex &source_parent) const override;

private:
    QString m_rootPath;
    QString m_rootParent;
};
