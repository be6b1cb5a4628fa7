#include "operations/VisibleName.h"

#include <QList>

namespace operations {

namespace {

bool invisible(char32_t c) {
    switch (QChar::category(c)) {
    case QChar::Other_Control:
    case QChar::Other_Format: // zero-width characters, direction marks and overrides
    case QChar::Other_Surrogate:
    case QChar::Other_NotAssigned:
    case QChar::Other_PrivateUse:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return true;
    default:
        return QChar::isSpace(c) && c != U' ';
    }
}

// Scripts whose letters pass for Latin ones ("Ѕ", "о", "Α").
bool lookAlikeScript(QChar::Script script) {
    return script == QChar::Script_Cyrillic || script == QChar::Script_Greek ||
           script == QChar::Script_Armenian || script == QChar::Script_Cherokee;
}

// Printable ASCII has nothing to escape: the common case, told without decoding.
bool plainAscii(QStringView name) {
    for (const QChar c : name)
        if (c.unicode() < 0x20 || c.unicode() > 0x7E)
            return false;
    return true;
}

} // namespace

QString visibleName(const QString& name) {
    if (plainAscii(name))
        return name;
    const QList<uint> chars = name.toUcs4();
    bool latin = false;
    for (const uint c : chars)
        latin = latin || (QChar::isLetter(c) && QChar::script(c) == QChar::Script_Latin);
    const auto escaped = [latin](uint c) {
        return invisible(c) || (latin && QChar::isLetter(c) && lookAlikeScript(QChar::script(c)));
    };
    bool any = false;
    for (const uint c : chars)
        any = any || escaped(c);
    if (!any)
        return name;
    QString out;
    for (const uint c : chars) {
        if (c == u'\\')
            out += QStringLiteral("\\\\");
        else if (escaped(c))
            out += QStringLiteral("\\u{") +
                   QString::number(c, 16).toUpper().rightJustified(4, u'0') + u'}';
        else {
            const char32_t one = c;
            out += QString::fromUcs4(&one, 1);
        }
    }
    return out;
}

serveraccess::PackedStringList visibleNames(const serveraccess::PackedStringList& names) {
    serveraccess::PackedStringList shown; // filled from the first name that shows otherwise
    bool differs = false;
    for (qsizetype k = 0; k < names.size(); ++k) {
        const QStringView name = names.view(k);
        if (plainAscii(name)) {
            if (differs)
                shown.append(name);
            continue;
        }
        const QString visible = visibleName(name.toString());
        if (!differs && visible == name)
            continue;
        if (!differs) {
            differs = true;
            for (qsizetype j = 0; j < k; ++j)
                shown.append(names.view(j));
        }
        shown.append(visible);
    }
    return differs ? shown : names;
}

} // namespace operations
