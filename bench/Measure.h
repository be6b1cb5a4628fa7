#pragma once

#include <QString>
#include <chrono>
#include <functional>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

// Milliseconds since t.
double msSince(Clock::time_point t);

double median(std::vector<double> values);

// One line of the table: the tool's median beside its floor's.
struct Row {
    QString name;
    QString unit;
    double tool = 0;
    double floor = 0;
    int rounds = 0;
    double hardFloor = 0; // a second floor where the row has one (else 0): "2nd floor"
};

// Runs tool and floor (and hardFloor, when given) alternately so drift on the machine
// hits them alike; each callable returns one sample.
Row compare(const QString& name, const QString& unit, int rounds,
            const std::function<double()>& tool, const std::function<double()>& floor,
            const std::function<double()>& hardFloor = {});

void printTable(const std::vector<Row>& rows);

} // namespace bench
