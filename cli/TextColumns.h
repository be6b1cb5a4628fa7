#pragma once

#include <QString>
#include <QStringList>
#include <vector>

namespace cli {

// How many terminal columns a text takes: two for East Asian wide and full-width
// characters, none for combining marks, one for the rest.
int displayWidth(const QString& text);

// Pads to a width in terminal columns.
QString padded(const QString& text, int columns);

// A text from outside (a name, a server's message) fit for one table cell: line breaks,
// tabs and other invisible characters written as the window writes them (\u{XXXX}).
QString cell(const QString& text);

// Rows of cells as aligned columns, two blanks apart; the last column is not padded.
QString alignedColumns(const std::vector<QStringList>& rows);

} // namespace cli
