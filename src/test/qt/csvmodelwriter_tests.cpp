/*
 * Exports small item models through CSVModelWriter and compares the resulting file byte for byte.
 * A case fills the fixture's two-column model with AddRow or leaves it empty, adds columns by
 * title, model column and optional role, calls write and reads the file back with ReadAll. The
 * order of the addColumn calls is the order of the fields. The failure case looks only at what
 * write returns.
 */
#include "qt/csvmodelwriter.h"

#include "test/qt/kit.h"

#include <QFile>
#include <QStandardItemModel>

#include <boost/filesystem.hpp>

#include <gtest/gtest.h>

namespace {

QByteArray ReadAll(const std::string& strPath)
{
    QFile file(QString::fromStdString(strPath));
    // The marker cannot equal an expected export, so a missing file is told apart from an empty
    // one.
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray("(unreadable)");
    return file.readAll();
}

class CSVModelWriterTest : public ::testing::Test
{
protected:
    const std::string strPath = CaseDir() + "/export.csv";
    QStandardItemModel model{0, 2};

    void AddRow(const QString& label, const QString& address, const QString& note)
    {
        QList<QStandardItem*> items;
        items << new QStandardItem(label) << new QStandardItem(address);
        // The note sits on the address item under another role, so only a column added with
        // Qt::UserRole exports it.
        items[1]->setData(note, Qt::UserRole);
        model.appendRow(items);
    }
};

TEST_F(CSVModelWriterTest, QuotesEveryFieldAndDoublesQuotesInside)
{
    AddRow("a\"b", "LXq7TbzN3mKcW9vRy2HfGd5JpA8sUeQk6a", "first");
    AddRow(QString::fromUtf8("Caf\xc3\xa9, Bar"), "", "second \"note\"");

    CSVModelWriter writer(QString::fromStdString(strPath));
    writer.setModel(&model);
    writer.addColumn("Label", 0);
    writer.addColumn("Address", 1);
    writer.addColumn("Note \"n\"", 1, Qt::UserRole);
    // A column the model does not have gives empty fields.
    writer.addColumn("Missing", 7);
    ASSERT_TRUE(writer.write());

    EXPECT_EQ(ReadAll(strPath), QByteArray("\"Label\",\"Address\",\"Note \"\"n\"\"\",\"Missing\"\n"
                                           "\"a\"\"b\",\"LXq7TbzN3mKcW9vRy2HfGd5JpA8sUeQk6a\",\"first\",\"\"\n"
                                           "\"Caf\xc3\xa9, Bar\",\"\",\"second \"\"note\"\"\",\"\"\n"));
}

TEST_F(CSVModelWriterTest, WithoutModelOrRowsOnlyTheHeader)
{
    // An older, longer file is cut to what this export writes.
    {
        // The block closes the file before the first export opens it.
        QFile old(QString::fromStdString(strPath));
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write(QByteArray(4096, 'x'));
    }
    // The run without a model comes first and is the one that meets the 4096 old bytes.
    for (const bool fModel : {false, true}) {
        SCOPED_TRACE(fModel ? "empty model" : "no model");
        CSVModelWriter writer(QString::fromStdString(strPath));
        if (fModel)
            writer.setModel(&model);
        writer.addColumn("Label", 0);
        writer.addColumn("Address", 1);
        ASSERT_TRUE(writer.write());
        EXPECT_EQ(ReadAll(strPath), QByteArray("\"Label\",\"Address\"\n"));
    }
}

TEST_F(CSVModelWriterTest, AFileThatCannotBeWrittenGivesFalse)
{
    AddRow("label", "address", "");
    // Makes a path that exists but cannot be opened as a file.
    boost::filesystem::create_directories(CaseDir() + "/a directory");
    const struct {
        const char* name;
        std::string strPath;
    } cases[] = {
        {"missing directory", CaseDir() + "/no such directory/export.csv"},
        {"a directory", CaseDir() + "/a directory"},
        // Opens, but no byte reaches it: the error shows at the close.
        {"full device", "/dev/full"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CSVModelWriter writer(QString::fromStdString(c.strPath));
        writer.setModel(&model);
        writer.addColumn("Label", 0);
        EXPECT_FALSE(writer.write());
    }
}

} // namespace
