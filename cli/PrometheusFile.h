#pragma once

#include "cli/Reporter.h"

#include <QString>
#include <vector>

namespace cli {

enum class Command;

// The run's results as metrics in the text exposition format, for node_exporter's textfile
// collector: names prefixed velkaro_, each with its HELP and TYPE, labels escaped.
QString prometheusText(Command command, const std::vector<DatabaseResult>& results);

// Writes them to path atomically (a file beside it, then a rename), so the collector never
// reads half a file. False with why set when it could not.
bool writePrometheusFile(const QString& path, Command command,
                         const std::vector<DatabaseResult>& results, QString* why);

} // namespace cli
