#pragma once
#include <QString>
#include <optional>

// Axis letter X, Y, Z, A (either case) to index 0..3. Any other letter throws
// std::invalid_argument: every caller passes one of the four.
int getAxisNum(QChar axis);
int getAxisNum(const QString &axis);

// Index 0..3 to "X", "Y", "Z", "A"; nothing for any other value.
std::optional<QString> getAxisName(int axis);
