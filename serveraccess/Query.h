#pragma once

#include "serveraccess/PackedStringList.h"

#include <QString>
#include <QStringList>
#include <vector>

namespace serveraccess {

class Connection;

// A read-only query whose rows are all fetched to the client when it opens, so
// the row count is exact at once.
class Query {
  public:
    Query() = default;
    ~Query(); // closes first
    Query(const Query&) = delete;
    Query& operator=(const Query&) = delete;

    void setConnection(Connection* connection);
    void setSql(const QString& sql);
    // Only these fields are kept when the query opens (case-insensitive names); the
    // others are skipped while fetching. Empty (the default) keeps every field.
    void keepFields(const QStringList& names);

    void open();
    bool isOpen() const { return open_; }
    int rowCount() const;
    QString fieldAsText(const QString& column) const; // case-insensitive name
    void next();                                      // no-op past the last row
    bool atEnd() const;
    void close();

  private:
    void fetchAll();
    void requireOpen() const;

    Connection* connection_ = nullptr;
    QString sql_;
    QStringList kept_;
    bool open_ = false;
    QStringList columns_;
    PackedStringList cells_;  // row after row, columns_.size() cells each
    std::vector<bool> nulls_; // per cell: the server sent NULL
    int rowCount_ = 0;
    int current_ = 0;
};

} // namespace serveraccess
