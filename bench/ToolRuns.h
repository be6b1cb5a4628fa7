#pragma once

#include "testsupport/RecordingServices.h"
#include "window/UntMain.h"

#include <QString>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace bench {

// The real window in this process, pointed at a stand-in; message boxes are answered
// at once and checked.
class WindowUnderTest {
  public:
    explicit WindowUnderTest(uint16_t port);

    // Milliseconds CmbDbDropDown takes from an empty list; throws unless it lists
    // `expected` entries without a message.
    double listDatabases(int expected);
    // Selects the database, then milliseconds BtnOkClick takes; throws unless it
    // reports a finished repair.
    double repair(const QString& database);

    // A repair (of a database whose check the server holds for a while) with a 16 ms
    // timer ticking on the GUI thread: the longest gap between its ticks, and the
    // process's CPU time over the wall time, in percent of one core.
    struct Watched {
        double longestGapMs = 0;
        double cpuPercent = 0;
    };
    Watched watchRepair(const QString& database);
    // Starts a repair, presses "取消" once serverBusy() says the server sits in the
    // check, answers 是 to the question that follows, and gives the milliseconds from the
    // answer until serverGotNext() says the server has received the statement that
    // follows the cancel. Throws unless the run ends as cancelled.
    double cancelToServer(const QString& database, const std::function<bool()>& serverBusy,
                          const std::function<bool()>& serverGotNext);

  private:
    testsupport::RecordingMessageBoxes boxes_;
    testsupport::RecordingUrlOpener opener_;
    window::TFrmMain window_;
};

// Each client on its own thread with its own connection logs in and repairs
// loadDatabase(i); milliseconds until the last is done. Throws unless all succeed.
double concurrentRepairs(uint16_t port, int clients);

// Throws unless the log lines from `from` on hold exactly `clients` good logins and,
// per connection, the six repair statements of one load database each.
void checkRepairLog(const std::vector<std::string>& lines, size_t from, int clients);

} // namespace bench
