#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

namespace faults {

// A sale driver child process, read line by line.
class DriverProcess final {
public:
    explicit DriverProcess(const QStringList& arguments);
    ~DriverProcess();

    bool started() const { return m_started; }
    // The next line the driver wrote; empty when it ended (or `timeoutMs` passed) first.
    QString nextLine(int timeoutMs = 30000);
    // Every line it wrote, up to its end.
    QStringList remainingLines(int timeoutMs = 120000);
    void write(const QByteArray& bytes);
    void kill();
    QProcess& process() { return m_process; }
    QString standardError();

private:
    QProcess m_process;
    bool m_started = false;
};

QString driverPath();

} // namespace faults
