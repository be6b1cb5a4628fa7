#include "serveraccess/Query.h"
#include "serveraccess/Reasons.h"

#include "serveraccess/Connection.h"
#include "serveraccess/DbError.h"
#include "serveraccess/OdbcStatement.h"

#include <sqlext.h>

namespace serveraccess {

namespace {

// Columns whose text is at most this long are fetched in blocks through bound
// buffers; a result with a longer column is read row by row with SQLGetData.
constexpr SQLLEN maxBoundChars = 8000;
constexpr SQLULEN rowsPerBlock = 512;

[[noreturn]] void tooLong() {
    throw DbError(reasons::ColumnTooLong);
}

// Cells row after row; a NULL is kept as an empty text marked in nulls.
struct Cells {
    PackedStringList texts;
    std::vector<bool> nulls;
    void add(QStringView text, bool null = false) {
        texts.append(text);
        nulls.push_back(null);
    }
};

void fetchInBlocks(OdbcStatement& st, const std::vector<SQLLEN>& widths, Cells& cells,
                   int& rowCount) {
    const SQLHSTMT h = st.handle();
    const size_t columnCount = widths.size();
    SQLULEN fetched = 0;
    st.note(SQLSetStmtAttr(h, SQL_ATTR_ROW_BIND_TYPE, SQLPOINTER(SQL_BIND_BY_COLUMN), 0),
            reasons::SettingUpFetch);
    st.note(SQLSetStmtAttr(h, SQL_ATTR_ROW_ARRAY_SIZE, SQLPOINTER(rowsPerBlock), 0),
            reasons::SettingUpFetch);
    st.note(SQLSetStmtAttr(h, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0), reasons::SettingUpFetch);
    st.raiseIfFailed();

    std::vector<std::vector<SQLWCHAR>> buffers(columnCount);
    std::vector<std::vector<SQLLEN>> indicators(columnCount);
    for (size_t c = 0; c < columnCount; ++c) {
        if (widths[c] == 0)
            continue; // not kept: left unbound, so the driver skips it
        buffers[c].resize(static_cast<size_t>(widths[c]) * rowsPerBlock);
        indicators[c].resize(rowsPerBlock);
        st.note(SQLBindCol(h, static_cast<SQLUSMALLINT>(c + 1), SQL_C_WCHAR, buffers[c].data(),
                           widths[c] * SQLLEN(sizeof(SQLWCHAR)), indicators[c].data()),
                reasons::BindingColumn);
    }
    st.raiseIfFailed();

    while (true) {
        const SQLRETURN rc = SQLFetch(h);
        if (rc == SQL_NO_DATA)
            break;
        st.note(rc, reasons::FetchingRows);
        st.raiseIfFailed();
        for (SQLULEN r = 0; r < fetched; ++r) {
            for (size_t c = 0; c < columnCount; ++c) {
                if (widths[c] == 0)
                    continue;
                const SQLLEN length = indicators[c][r];
                if (length == SQL_NULL_DATA) {
                    cells.add({}, true);
                    continue;
                }
                const SQLLEN chars = length / SQLLEN(sizeof(SQLWCHAR));
                if (length < 0 || chars >= widths[c])
                    tooLong();
                cells.add(QStringView(
                    reinterpret_cast<const char16_t*>(buffers[c].data()) + r * widths[c], chars));
            }
            ++rowCount;
        }
    }
}

void fetchRowByRow(OdbcStatement& st, const std::vector<bool>& keep, Cells& cells, int& rowCount) {
    const size_t columnCount = keep.size();
    const SQLHSTMT h = st.handle();
    std::vector<SQLWCHAR> chunk(4096);
    const SQLLEN chunkBytes = SQLLEN(chunk.size() * sizeof(SQLWCHAR));
    while (true) {
        SQLRETURN rc = SQLFetch(h);
        if (rc == SQL_NO_DATA)
            break;
        st.note(rc, reasons::FetchingRows);
        st.raiseIfFailed();
        for (size_t c = 0; c < columnCount; ++c) {
            if (!keep[c])
                continue;
            QString value;
            while (true) {
                SQLLEN length = 0;
                rc = SQLGetData(h, static_cast<SQLUSMALLINT>(c + 1), SQL_C_WCHAR, chunk.data(),
                                chunkBytes, &length);
                if (rc == SQL_NO_DATA)
                    break;
                st.note(rc, reasons::ReadingColumn);
                st.raiseIfFailed();
                if (length == SQL_NULL_DATA)
                    break;
                const bool more =
                    rc == SQL_SUCCESS_WITH_INFO && (length == SQL_NO_TOTAL || length >= chunkBytes);
                const qsizetype chars =
                    more ? qsizetype(chunk.size()) - 1 : length / qsizetype(sizeof(SQLWCHAR));
                value += fromWide(chunk.data(), chars);
                if (!more)
                    break;
            }
            cells.add(value, value.isNull());
        }
        ++rowCount;
    }
}

} // namespace

Query::~Query() {
    close();
}

void Query::setConnection(Connection* connection) {
    if (open_)
        throw DbError(reasons::QueryOpen);
    connection_ = connection;
}

void Query::keepFields(const QStringList& names) {
    if (open_)
        throw DbError(reasons::QueryOpen);
    kept_ = names;
}

void Query::setSql(const QString& sql) {
    if (open_)
        throw DbError(reasons::QueryOpen);
    sql_ = sql;
}

void Query::open() {
    if (open_)
        throw DbError(reasons::QueryAlreadyOpen);
    if (!connection_ || !connection_->connected())
        throw DbError(reasons::NotOpen);
    connection_->guardLink([this] { fetchAll(); });
}

void Query::fetchAll() {
    OdbcStatement st(connection_->handle(), connection_->diagnostics());
    const SQLHSTMT h = st.handle();
    st.note(SQLExecDirectW(h, wide(sql_), static_cast<SQLINTEGER>(sql_.size())),
            reasons::ExecutingQuery);
    st.raiseIfFailed();

    // The rows come from the first result that has columns.
    SQLSMALLINT columnCount = 0;
    while (true) {
        st.note(SQLNumResultCols(h, &columnCount), reasons::ReadingResults);
        st.raiseIfFailed();
        if (columnCount > 0)
            break;
        const SQLRETURN rc = SQLMoreResults(h);
        if (rc == SQL_NO_DATA)
            break;
        st.note(rc, reasons::ReadingResults);
        st.raiseIfFailed();
    }

    QStringList columns;
    std::vector<SQLLEN> widths; // 0 for a field that is not kept
    std::vector<bool> keeps;
    bool bindable = true;
    for (SQLSMALLINT c = 1; c <= columnCount; ++c) {
        SQLWCHAR name[256];
        SQLSMALLINT nameLength = 0;
        SQLSMALLINT type = 0;
        SQLULEN size = 0;
        SQLSMALLINT digits = 0;
        SQLSMALLINT nullable = 0;
        st.note(SQLDescribeColW(h, c, name, 256, &nameLength, &type, &size, &digits, &nullable),
                reasons::DescribingColumn);
        SQLLEN displaySize = 0;
        st.note(SQLColAttributeW(h, c, SQL_DESC_DISPLAY_SIZE, nullptr, 0, nullptr, &displaySize),
                reasons::DescribingColumn);
        st.raiseIfFailed();
        const QString column = fromWide(name, std::min<SQLSMALLINT>(nameLength, 255));
        const bool keep = kept_.isEmpty() || kept_.contains(column, Qt::CaseInsensitive);
        keeps.push_back(keep);
        if (!keep) {
            widths.push_back(0);
            continue;
        }
        columns << column;
        if (displaySize <= 0 || displaySize > maxBoundChars)
            bindable = false;
        widths.push_back(displaySize + 1);
    }

    Cells cells;
    int rowCount = 0;
    if (columnCount > 0) {
        if (bindable)
            fetchInBlocks(st, widths, cells, rowCount);
        else
            fetchRowByRow(st, keeps, cells, rowCount);
    }
    // The statement handle is freed here, so the connection is free for the next
    // statement while the rows stay with the query.
    columns_ = columns;
    cells_ = std::move(cells.texts);
    nulls_ = std::move(cells.nulls);
    rowCount_ = rowCount;
    current_ = 0;
    open_ = true;
}

void Query::requireOpen() const {
    if (!open_)
        throw DbError(reasons::QueryNotOpen);
}

int Query::rowCount() const {
    requireOpen();
    return rowCount_;
}

QString Query::fieldAsText(const QString& column) const {
    requireOpen();
    qsizetype index = -1;
    for (qsizetype i = 0; i < columns_.size(); ++i) {
        if (columns_[i].compare(column, Qt::CaseInsensitive) == 0) {
            index = i;
            break;
        }
    }
    if (index < 0)
        throw DbError(reasons::NoSuchColumn.arg(column));
    if (atEnd())
        throw DbError(reasons::NoCurrentRow);
    const qsizetype cell = qsizetype(current_) * columns_.size() + index;
    return nulls_[size_t(cell)] ? QString() : cells_.at(cell);
}

void Query::next() {
    requireOpen();
    if (current_ < rowCount_)
        ++current_;
}

bool Query::atEnd() const {
    return !open_ || current_ >= rowCount_;
}

void Query::close() {
    open_ = false;
    columns_.clear();
    cells_.clear();
    nulls_ = {};
    rowCount_ = 0;
    current_ = 0;
}

} // namespace serveraccess
