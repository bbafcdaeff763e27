#include "store/sql_connection.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <limits>

namespace vontu {
namespace {

// A table keeps text and blobs as SQLite's bytes until a cell is read: every cell must still read
// as the same row read as a map reads (kind, value, empty apart from null), and a table must stay
// whole when the statement that made it is run again for the next one.
TEST(SqlTable, CellsReadAsTheRowMapsOfTheSameStatement) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    auto c = SqlConnection::open(QDir(dir.path()).filePath(QStringLiteral("t.db")));
    c->exec("CREATE TABLE t (k INTEGER PRIMARY KEY, v)");
    const QVariantList values = {
        QVariant::fromValue<qlonglong>(std::numeric_limits<qint64>::min()),
        QVariant::fromValue<qlonglong>(42),
        2.5,
        QStringLiteral("conv_1"),
        QStringLiteral("群聊 ok 👋"),
        QString(""),
        QStringLiteral("caf\u00e9"),  // Latin-1 range, still two UTF-8 bytes
        QVariant(),
        QByteArray("\x00\xff", 2),
        QByteArray(""),
    };
    for (qsizetype i = 0; i < values.size(); ++i) c->execute("INSERT INTO t (k, v) VALUES (?, ?)", {i, values.at(i)});
    const QByteArray sql = "SELECT k, v, length(v) AS n FROM t ORDER BY k";
    const SqlRows rows = c->query(sql);
    const SqlTable first = c->queryTable(sql);
    const SqlTable second = c->queryTable(sql);  // room taken from the first read
    ASSERT_EQ(rows.size(), values.size());
    for (const SqlTable* table : {&first, &second}) {
        ASSERT_EQ(table->rowCount(), rows.size());
        ASSERT_EQ(table->columns(), QStringList({"k", "v", "n"}));
        for (qsizetype r = 0; r < rows.size(); ++r) {
            for (int col = 0; col < 3; ++col) {
                const QVariant cell = table->value(r, col);
                const QVariant expected = rows.at(r).value(table->columns().at(col));
                EXPECT_EQ(cell.typeId(), expected.typeId()) << r << " " << col;
                EXPECT_EQ(cell, expected) << r << " " << col;
                EXPECT_EQ(cell.isNull(), expected.isNull()) << r << " " << col;
            }
        }
    }
    const QVariant empty = second.value(5, 1);
    EXPECT_EQ(empty.typeId(), QMetaType::QString);
    EXPECT_FALSE(empty.toString().isNull());
    EXPECT_EQ(second.value(4, 1).toString(), values.at(4).toString());
    // Outside the table: null, not a neighbour's cell.
    EXPECT_FALSE(first.value(0, 3).isValid());
    EXPECT_FALSE(first.value(values.size(), 0).isValid());
    EXPECT_FALSE(first.value(-1, 0).isValid());
}

}  // namespace
}  // namespace vontu
