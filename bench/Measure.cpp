#include "bench/Measure.h"

#include <algorithm>
#include <cstdio>

namespace bench {

double msSince(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

double median(std::vector<double> values) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

Row compare(const QString& name, const QString& unit, int rounds,
            const std::function<double()>& tool, const std::function<double()>& floor,
            const std::function<double()>& hardFloor) {
    std::vector<double> t, f, h;
    for (int i = 0; i < rounds; ++i) {
        t.push_back(tool());
        f.push_back(floor());
        if (hardFloor)
            h.push_back(hardFloor());
    }
    std::fprintf(stderr, "  %s done\n", qPrintable(name));
    return {name, unit, median(t), median(f), rounds, median(h)};
}

void printTable(const std::vector<Row>& rows) {
    std::printf("%-52s %12s %12s %7s %6s %12s %7s\n", "row", "median", "floor", "ratio", "runs",
                "2nd floor", "ratio");
    for (const Row& r : rows) {
        const QString label = r.name + QStringLiteral(" (") + r.unit + u')';
        std::printf("%-52s %12.2f %12.2f %7.2f %6d", qPrintable(label), r.tool, r.floor,
                    r.floor > 0 ? r.tool / r.floor : 0.0, r.rounds);
        if (r.hardFloor > 0)
            std::printf(" %12.2f %7.2f", r.hardFloor, r.tool / r.hardFloor);
        std::printf("\n");
    }
    std::fflush(stdout);
}

} // namespace bench
