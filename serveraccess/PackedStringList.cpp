#include "serveraccess/PackedStringList.h"

namespace serveraccess {

QStringView PackedStringList::view(qsizetype i) const {
    const qsizetype from = start(i);
    return QStringView(text_).mid(from, ends_[size_t(i)] - from);
}

QString PackedStringList::at(qsizetype i) const {
    return view(i).toString();
}

void PackedStringList::append(QStringView text) {
    text_.append(text);
    ends_.push_back(text_.size());
}

void PackedStringList::insertEmpty(qsizetype row, qsizetype count) {
    ends_.insert(ends_.begin() + row, size_t(count), start(row));
}

void PackedStringList::replace(qsizetype row, QStringView text) {
    const qsizetype from = start(row);
    const qsizetype length = ends_[size_t(row)] - from;
    text_.replace(from, length, text.toString());
    const qsizetype delta = text.size() - length;
    for (size_t i = size_t(row); i < ends_.size(); ++i)
        ends_[i] += delta;
}

void PackedStringList::remove(qsizetype row, qsizetype count) {
    if (count <= 0)
        return;
    const qsizetype from = start(row);
    const qsizetype length = ends_[size_t(row + count - 1)] - from;
    text_.remove(from, length);
    ends_.erase(ends_.begin() + row, ends_.begin() + row + count);
    for (size_t i = size_t(row); i < ends_.size(); ++i)
        ends_[i] -= length;
}

void PackedStringList::clear() {
    text_ = QString();
    ends_ = {};
}

} // namespace serveraccess
