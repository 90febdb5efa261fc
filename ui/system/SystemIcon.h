#pragma once
#include <QString>

class QLabel;
class QWidget;

// A label showing the picture of a packaged resource at `side` x `side` px, its aspect
// ratio kept; an empty label when the file is missing.
QLabel *systemIcon(const QString &resource, int side, QWidget *parent);
