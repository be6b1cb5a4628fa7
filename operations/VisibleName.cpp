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

} // namespace

QString visibleName(const QString& name) {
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

} // namespace operations
