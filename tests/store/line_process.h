// A helper program a store test runs beside itself, as another counter would: it answers line
// by line and, where it waits for the others, goes on at "go".
#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

namespace store_tests {

class LineProcess {
public:
    // Started at once; `lineTimeoutMs`: how long a line may take before nextLine gives up.
    LineProcess(const QString& program, const QStringList& arguments, int lineTimeoutMs);
    // Killed if it still runs: a failed test leaves none behind.
    ~LineProcess();
    LineProcess(const LineProcess&) = delete;
    LineProcess& operator=(const LineProcess&) = delete;

    // The next line it wrote, trimmed; empty when none came in time or it ended.
    QString nextLine();
    void go();
    void kill();

private:
    QProcess m_process;
    int m_lineTimeoutMs;
};

} // namespace store_tests
