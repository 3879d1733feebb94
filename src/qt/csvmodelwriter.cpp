/*
 * Gathers a file name, a model and a column list, and turns them into a file only when write() is
 * called. setModel() and addColumn() just record their arguments, so they must come first, and the
 * model must still exist at that point. write() replaces an existing file's contents.
 */
#include "qt/csvmodelwriter.h"

#include <QAbstractItemModel>
#include <QFile>
#include <QTextStream>

CSVModelWriter::CSVModelWriter(const QString& filenameIn, QObject* parent)
    : QObject(parent), filename(filenameIn), model(nullptr)
{
}

void CSVModelWriter::setModel(const QAbstractItemModel* modelIn)
{
    model = modelIn;
}

void CSVModelWriter::addColumn(const QString& title, int column, int role)
{
    columns.append(Column{title, column, role});
}

namespace {

void writeValue(QTextStream& f, const QString& value)
{
    QString escaped = value;
    // The value say "hi" comes out as "say ""hi""", so inner quotes, commas and line breaks cannot
    // end the field early.
    escaped.replace('"', "\"\"");
    f << "\"" << escaped << "\"";
}

void writeSep(QTextStream& f)
{
    f << ",";
}

void writeNewline(QTextStream& f)
{
    f << "\n";
}

} // namespace

bool CSVModelWriter::write()
{
    QFile file(filename);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
        return false;
    QTextStream out(&file);

    const int numRows = model ? model->rowCount() : 0;

    for (int i = 0; i < columns.size(); ++i) {
        if (i != 0)
            writeSep(out);
        writeValue(out, columns[i].title);
    }
    writeNewline(out);

    for (int j = 0; j < numRows; ++j) {
        for (int i = 0; i < columns.size(); ++i) {
            if (i != 0)
                writeSep(out);
            const QVariant data = model->index(j, columns[i].column).data(columns[i].role);
            writeValue(out, data.toString());
        }
        writeNewline(out);
    }

    // Empties the stream's own buffer into the file before it closes, so the error check covers
    // the last rows too.
    out.flush();
    file.close();
    return file.error() == QFile::NoError;
}
