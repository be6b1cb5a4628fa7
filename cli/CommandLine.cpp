#include "cli/CommandLine.h"

#include "cli/TextColumns.h"
#include "cli/Texts.h"

namespace cli {

const std::vector<OptionSpec>& CommandLine::options() {
    using namespace texts;
    static const std::vector<OptionSpec> all = {
        {"h", "help", {}, OptionHelp},
        {"v", "version", {}, OptionVersion},
        {"s", "server", ValueServer, OptionServer, true},
        {{}, "inventory", ValueFile, OptionInventory},
        {{}, "allow-unencrypted", {}, OptionAllowUnencrypted},
        {"U", "user", ValueUser, OptionUser, false, QStringLiteral("sa")},
        {{}, "windows", {}, OptionWindows},
        {{}, "password-file", ValueFile, OptionPasswordFile},
        {"d", "database", ValueDatabase, OptionDatabase, true},
        {{}, "all-user-databases", {}, OptionAllUser},
        {"j", "jobs", ValueCount, OptionJobs, false, QStringLiteral("1")},
        {{}, "json", {}, OptionJson},
        {"q", "quiet", {}, OptionQuiet},
        {{}, "nagios", {}, OptionNagios},
        {{}, "prometheus-textfile", ValuePath, OptionPrometheus},
        {{}, "physical-only", {}, OptionPhysicalOnly},
        {{}, "tablock", {}, OptionTablock},
        {{}, "maxdop", ValueCount, OptionMaxdop},
        {{}, "network", {}, OptionNetwork},
        {{}, "outcome", ValueOutcome, OptionOutcome},
        {{}, "kind", ValueKind, OptionKind},
        {{}, "since", ValueDate, OptionSince},
        {{}, "until", ValueDate, OptionUntil},
        {{}, "fingerprint", ValueFingerprint, OptionFingerprint},
        // Accepted only to be refused with the reason: a password on the command line is
        // readable by every user of the machine.
        {"P", "password", QStringLiteral("x"), {}, false, {}, true},
    };
    return all;
}

QString CommandLine::helpText() {
    using namespace texts;
    QString out = Usage + QStringLiteral("\n\n") + Description + QStringLiteral("\n\n") +
                  CommandsHeading + u'\n';
    std::vector<QStringList> commands = {
        {QStringLiteral("  check"), CommandCheck},
        {QStringLiteral("  repair"), CommandRepair},
        {QStringLiteral("  restore"), CommandRestore},
        {QStringLiteral("  status"), CommandStatus},
        {QStringLiteral("  list"), CommandList},
        {QStringLiteral("  discover"), CommandDiscover},
        {QStringLiteral("  history"), CommandHistory},
        {QStringLiteral("  trust"), CommandTrust},
    };
    out += alignedColumns(commands) + u'\n' + OptionsHeading + u'\n';
    std::vector<QStringList> rows;
    for (const OptionSpec& o : options()) {
        if (o.hidden)
            continue;
        QString names = o.shortName.isEmpty()
                            ? QStringLiteral("      --") + o.longName
                            : QStringLiteral("  -%1, --%2").arg(o.shortName, o.longName);
        if (!o.valueName.isEmpty())
            names += u' ' + o.valueName;
        QString description = o.description;
        if (!o.defaultValue.isEmpty())
            description += DefaultValue.arg(o.defaultValue);
        rows.push_back({names, description});
    }
    out += alignedColumns(rows) + u'\n' + HelpPasswords + QStringLiteral("\n\n") + HelpExitCodes +
           u'\n';
    return out;
}

bool CommandLine::parse(const QStringList& arguments, QString* why) {
    const std::vector<OptionSpec>& known = options();
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& a = arguments[i];
        if (!a.startsWith(u'-') || a == u"-") {
            positional_ << a;
            continue;
        }
        QString name, value;
        bool inlineValue = false;
        const OptionSpec* spec = nullptr;
        if (a.startsWith(u"--")) {
            name = a.mid(2);
            if (const qsizetype eq = name.indexOf(u'='); eq >= 0) {
                value = name.mid(eq + 1);
                name.truncate(eq);
                inlineValue = true;
            }
            for (const OptionSpec& o : known)
                if (o.longName == name)
                    spec = &o;
        } else {
            name = a.mid(1, 1);
            for (const OptionSpec& o : known)
                if (!o.shortName.isEmpty() && o.shortName == name)
                    spec = &o;
            if (a.size() > 2) {
                value = a.mid(2);
                inlineValue = true;
            }
        }
        if (!spec) {
            *why = texts::UnknownOption.arg(a);
            return false;
        }
        if (spec->valueName.isEmpty()) {
            if (inlineValue) {
                *why = texts::UnexpectedValue.arg(a);
                return false;
            }
        } else if (!inlineValue) {
            if (i + 1 >= arguments.size()) {
                *why = texts::MissingValue.arg(a);
                return false;
            }
            value = arguments[++i];
        }
        QStringList& taken = values_[spec->longName];
        if (!taken.isEmpty() && !spec->repeatable && !spec->valueName.isEmpty()) {
            *why = texts::RepeatedOption.arg(QStringLiteral("--") + spec->longName);
            return false;
        }
        taken << value;
    }
    return true;
}

QString CommandLine::value(const QString& longName) const {
    const QStringList v = values_.value(longName);
    if (!v.isEmpty())
        return v.last();
    for (const OptionSpec& o : options())
        if (o.longName == longName)
            return o.defaultValue;
    return {};
}

} // namespace cli
