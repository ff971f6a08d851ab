/*
 * Starts a program and talks to it over its pipes: nextLine waits for a whole line up to a
 * deadline, go answers it, and the destructor kills what still runs.
 */
#include "line_process.h"

#include <QDeadlineTimer>

namespace store_tests {

LineProcess::LineProcess(const QString& program, const QStringList& arguments, int lineTimeoutMs)
    : m_lineTimeoutMs(lineTimeoutMs) {
    m_process.start(program, arguments);
}

LineProcess::~LineProcess() {
    if (m_process.state() != QProcess::NotRunning)
        kill();
}

QString LineProcess::nextLine() {
    QDeadlineTimer deadline(m_lineTimeoutMs);
    while (!m_process.canReadLine() && !deadline.hasExpired()) {
        // A false return while the process runs just goes round again; the loop's condition ends
        // the wait.
        if (!m_process.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime()))) &&
            m_process.state() == QProcess::NotRunning)
            break;
    }
    return QString::fromUtf8(m_process.readLine()).trimmed();
}

void LineProcess::go() {
    m_process.write("go\n");
    m_process.waitForBytesWritten();
}

void LineProcess::kill() {
    m_process.kill();
    m_process.waitForFinished(10000);
}

} // namespace store_tests
