#pragma once
#include <QString>
#include <QWidget>

class QLabel;

// The tool a tool-change page asks for: its picture, "T<number>" and its description,
// looked up in the tool table as it stands each time it is shown.
class ToolCard : public QWidget {
    Q_OBJECT
public:
    explicit ToolCard(QWidget *parent = nullptr);

    // Looks `tool_number` up in the tool table and shows it.
    void show_tool(int tool_number);

    // The picture a tool entry may show (the tools folder's rule, ToolPicture); a
    // refused path is logged.
    static QString picture_path(const QString &image_path, const QString &images_dir);
    static QString default_picture();

    QLabel *picture() const { return m_picture; }
    QLabel *number() const { return m_number; }
    QLabel *description() const { return m_description; }
    // The picture file the card shows (empty before any). It is decoded in the
    // background: drawnPicture() names it once it is drawn.
    QString shownPicture() const { return m_wanted; }
    QString drawnPicture() const { return m_drawn; }

private:
    static constexpr int kSide = 150;
    void showPicture();

    QLabel *m_picture;
    QLabel *m_number;
    QLabel *m_description;
    QString m_wanted;
    QString m_drawn;
};
