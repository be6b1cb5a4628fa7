#pragma once

#include <QString>
#include <QStringView>
#include <vector>

namespace serveraccess {

// Many short strings in one UTF-16 buffer with an end offset each: about 2 bytes a character
// and 8 an entry, where a QStringList costs a heap block and a slot per string (some 70 bytes
// for a database name). A server may have 32,767 databases.
class PackedStringList {
  public:
    qsizetype size() const { return qsizetype(ends_.size()); }
    bool isEmpty() const { return ends_.empty(); }
    QString at(qsizetype i) const;
    QStringView view(qsizetype i) const;

    void append(QStringView text);
    void insertEmpty(qsizetype row, qsizetype count);
    void replace(qsizetype row, QStringView text);
    void remove(qsizetype row, qsizetype count);
    void clear();

  private:
    qsizetype start(qsizetype i) const { return i > 0 ? ends_[size_t(i - 1)] : 0; }

    QString text_;
    std::vector<qsizetype> ends_; // ends_[i]: where entry i ends in text_
};

} // namespace serveraccess
