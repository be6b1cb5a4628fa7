#pragma once

// Splits T-SQL text into tokens: keywords and names case-insensitively, names in any legal
// quoting ([a]]b], "a""b"), string literals with doubled quotes and the N prefix.

#include <string>
#include <vector>

namespace standin {

class CodePage;

struct SqlToken {
    enum Kind { Word, QuotedName, String, NString, Number, Binary, Variable, Symbol, End };
    Kind kind = End;
    std::string text; // decoded value: quotes removed, doubled quotes undone, code page applied
    std::string raw;  // as written
    int line = 1;

    bool is(const char* word) const; // a bare word, case-insensitively
    bool isSymbol(char c) const { return kind == Symbol && text.size() == 1 && text[0] == c; }
    bool isName() const { return kind == Word || kind == QuotedName; }
};

struct LexResult {
    std::vector<SqlToken> tokens; // always ends with an End token
    bool unclosedQuote = false;   // the text after the opening quote is in unclosedText
    bool unclosedComment = false;
    std::string unclosedText;
};

// String literals without N pass through `codePage` when given, as the server's collation
// converts them; N'...' literals and names stay Unicode.
LexResult lexSql(const std::string& sql, const CodePage* codePage = nullptr);

bool isReservedWord(const std::string& word);

} // namespace standin
