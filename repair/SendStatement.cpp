#include "repair/SendStatement.h"

#include "serveraccess/DbError.h"
#include "serveraccess/Reasons.h"

#include <QElapsedTimer>
#include <algorithm>
#include <thread>

namespace repair {

StatementRecord sendStatement(serveraccess::Connection& connection, RepairStep step,
                              const QString& sql, StatementRecord::Purpose purpose) {
    using R = StatementRecord::Result;
    StatementRecord r;
    r.step = step;
    r.purpose = purpose;
    r.sql = sql;
    r.started = QDateTime::currentDateTimeUtc();
    if (!connection.connected()) {
        r.result = R::NotConnected;
        r.error = serveraccess::OdbcDiagnostic{QStringLiteral("08003"), 0,
                                               serveraccess::reasons::NotOpen};
        return r;
    }
    QElapsedTimer clock;
    clock.start();
    serveraccess::StatementResult sent;
    try {
        sent = connection.run(sql);
    } catch (const serveraccess::DbError& e) {
        sent.error = serveraccess::OdbcDiagnostic{e.sqlState(), e.nativeError(), e.text()};
        sent.linkLost = e.linkLost() || !connection.connected();
    } catch (const std::exception& e) {
        sent.error = serveraccess::OdbcDiagnostic{QString(), 0, QString::fromUtf8(e.what())};
    }
    r.durationMs = clock.elapsed();
    r.messages = std::move(sent.messages);
    r.error = sent.error;
    r.result = sent.cancelled() ? R::Cancelled
               : sent.linkLost  ? R::LinkLost
               : sent.error     ? R::Failed
                                : R::Ok;
    return r;
}

bool heldByOtherSession(const StatementRecord& record) {
    // Leaving single-user mode while another session is connected; the database open to
    // its one user already.
    auto held = [](const serveraccess::OdbcDiagnostic& m) {
        return m.nativeError == 5064 || m.nativeError == 924;
    };
    if (record.error && held(*record.error))
        return true;
    return std::any_of(record.messages.begin(), record.messages.end(), held);
}

StatementRecord sendWhileHeld(serveraccess::Connection& connection, RepairStep step,
                              const QString& sql, StatementRecord::Purpose purpose,
                              std::chrono::milliseconds waitLimit,
                              const std::function<void()>& waiting, int& tries) {
    constexpr std::chrono::milliseconds RetryPause{500};
    QElapsedTimer waited;
    waited.start();
    StatementRecord r = sendStatement(connection, step, sql, purpose);
    tries = 1;
    while (heldByOtherSession(r) && waited.elapsed() + RetryPause.count() <= waitLimit.count()) {
        if (tries == 1 && waiting) {
            try {
                waiting();
            } catch (const std::exception&) {
                // Only the note is lost; the statement goes again.
            }
        }
        std::this_thread::sleep_for(RetryPause);
        r = sendStatement(connection, step, sql, purpose);
        ++tries;
    }
    return r;
}

} // namespace repair
