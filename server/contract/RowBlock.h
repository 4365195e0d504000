#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <vector>

// Rows read from one server on their way to another, as the server sent
// each value: its bytes, untouched, or NULL. A block holds a bounded number
// of rows, so that rows travel in a few blocks at a time and memory stays
// flat whatever the table's size.
struct RowBlock
{
    int columns = 0;
    qint64 rows = 0;
    QByteArray data;            // the values, one after another
    std::vector<qint64> start;  // where each value begins in data, row after row
    std::vector<qint64> length; // its length; -1: NULL

    void clear()
    {
        rows = 0;
        data.clear();
        start.clear();
        length.clear();
    }
    void append(const char *value, qint64 size)
    {
        start.push_back(data.size());
        length.push_back(value ? size : -1);
        if (value)
            data.append(value, qsizetype(size));
    }
    bool isNull(qint64 row, int column) const { return length[size_t(row * columns + column)] < 0; }
    const char *value(qint64 row, int column) const
    {
        return data.constData() + start[size_t(row * columns + column)];
    }
    qint64 size(qint64 row, int column) const { return length[size_t(row * columns + column)]; }
};
