#pragma once

#include <QMap>
#include <QString>
#include <QStringList>
#include <vector>

namespace cli {

// One option the command line knows: its names, the name of its value (empty: a switch)
// and what --help says of it.
struct OptionSpec {
    OptionSpec(QString shortName, QString longName, QString valueName, QString description,
               bool repeatable = false, QString defaultValue = {}, bool hidden = false)
        : shortName(std::move(shortName)), longName(std::move(longName)),
          valueName(std::move(valueName)), description(std::move(description)),
          repeatable(repeatable), defaultValue(std::move(defaultValue)), hidden(hidden) {}
    QString shortName; // without the dash; may be empty
    QString longName;  // without the dashes
    QString valueName;
    QString description;
    bool repeatable = false;
    QString defaultValue; // shown in --help
    bool hidden = false;
};

// What the user typed, parsed against the options velkaro-cli knows. Messages are the
// operator's (Chinese); the parser refuses what it does not know instead of guessing.
class CommandLine {
  public:
    static const std::vector<OptionSpec>& options();
    // The --help text, columns aligned by their width on a terminal.
    static QString helpText();

    // False with why set when the arguments cannot be used.
    bool parse(const QStringList& arguments, QString* why);

    bool isSet(const QString& longName) const { return values_.contains(longName); }
    QString value(const QString& longName) const;
    QStringList values(const QString& longName) const { return values_.value(longName); }
    const QStringList& positional() const { return positional_; }

  private:
    QMap<QString, QStringList> values_;
    QStringList positional_;
};

} // namespace cli
