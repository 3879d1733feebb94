// Writes the rows of a model as a CSV file: a header line of the columns'
// titles, then one line per row in the model's order. Every field is in
// double quotes (a quote inside doubled), separated by "," and each line
// ends in "\n"; text in the locale's encoding, no byte-order mark.
#ifndef QUILLMARK_QT_CSVMODELWRITER_H
#define QUILLMARK_QT_CSVMODELWRITER_H

#include <QList>
#include <QObject>
#include <QString>

class QAbstractItemModel;

class CSVModelWriter : public QObject
{
    Q_OBJECT

public:
    explicit CSVModelWriter(const QString& filename, QObject* parent = nullptr);

    // Not owned; without a model only the header is written.
    void setModel(const QAbstractItemModel* model);
    void addColumn(const QString& title, int column, int role = Qt::EditRole);

    // False when the file cannot be opened or reports an error once closed
    // (a full disk); a partly written file stays.
    bool write();

private:
    QString filename;
    const QAbstractItemModel* model;

    struct Column {
        QString title;
        int column;
        int role;
    };
    QList<Column> columns;
};

#endif
