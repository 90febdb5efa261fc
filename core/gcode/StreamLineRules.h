#pragma once
#include <QByteArray>
#include <QByteArrayView>

// How the streamer reads a prepared line: its feed word, whether it changes the tool,
// its line number, and the frame that carries it to the board.
namespace streamrules {

// The line's code: upper-cased, white space removed, parenthesised (and bracketed)
// comments removed, then everything from the first ";" dropped.
QByteArray codeOf(QByteArrayView line);

// The first "F" and number in the line's code ("F1500", "F.5"); empty when none.
QByteArray feedWord(QByteArrayView line);

// True when the line's code holds an M word whose value is 6 (not "M64", not a
// "6" inside a comment) and the line does not start with ";" or "(".
bool isToolChange(QByteArrayView line);

// True when the line's code holds a G word that changes what the board's coordinates or
// offsets are: a work system's selection (G54 to G59), its offsets (G10), G92 and its
// cancels, the units (G20, G21) or the tool length (G43, G49). Comments do not count.
// Allocates nothing: the streamer asks it of every line it sends.
bool changesCoordinates(QByteArrayView line);

// The line's leading "N" and digits ("N120"); empty when it has none.
QByteArray lineNumberWord(QByteArrayView line);

// The longest prepared line a program-line frame carries.
qsizetype maxLineBytes();

// Program-line frame (type 0x41, the line's bytes as payload); empty when too long.
QByteArray programLineFrame(QByteArrayView line);

} // namespace streamrules
