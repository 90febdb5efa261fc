#pragma once
#include <QString>

class QWidget;

// Kit widgets implement this: QObject::setObjectName is not virtual, so a restyle through
// a QWidget pointer must still reach the kit widget's own setter (inner label, re-fit).
class KitStyleable {
public:
    virtual ~KitStyleable() = default;
    // The kit widget's own name setter (passes the name to inner labels, re-fits).
    virtual void applyObjectName(const QString &name) = 0;
    // Re-fit after the re-polish, which may change padding and font.
    virtual void refit() = 0;
};

// Gives `widget` the object name `name` (its style class) and re-polishes it so the
// style sheet's rules for that name apply at once.
void set_widget_style(QWidget *widget, const QString &name);

// Unpolish and polish `widget` with its own style.
void repolish(QWidget *widget);
