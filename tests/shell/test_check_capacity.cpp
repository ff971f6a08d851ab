// ticket-office --check-database names each departure that holds more tickets than its
// capacity, or a seat above it, as the real program prints it.

#include "store/ticket_store.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace store;

class TestCheckCapacity final : public QObject {
    Q_OBJECT

private slots:
    void overCapacityNamed();
};

void TestCheckCapacity::overCapacityNamed() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("tickets.sqlite"));
    const Connection where = Connection::file(path);
    QVERIFY(createStore(where).ok());
    const ServiceKey own{QStringLiteral("1499/01/01"), QStringLiteral("08:30"),
                         QStringLiteral("Tehran"), QStringLiteral("Qom")};
    const ServiceKey office{QStringLiteral("1499/01/01"), QStringLiteral("10:00"),
                            QStringLiteral("Tehran"), QStringLiteral("Qom")};
    {
        OpenStatus status;
        const auto tickets = openStore(where, &status);
        QVERIFY(tickets);
        QVERIFY(tickets->setCapacity(own, 2).ok());
        QVERIFY(tickets
                    ->appendRows([&](const TicketStore::RowSink& add) {
                        for (const auto& [key, seat] : {std::pair{own, 1.0},
                                                        {own, 2.0},
                                                        {own, 5.0},
                                                        {office, 1.0},
                                                        {office, 2.0}}) {
                            TicketRow row;
                            row[Datee] = key.date;
                            row[Timee] = key.time;
                            row[From] = key.from;
                            row[Too] = key.to;
                            row[Seat] = seat;
                            if (!add(row).ok())
                                return false;
                        }
                        return true;
                    })
                    .ok());
    }
    const auto check = [&](const QByteArray& settings, QString* out) {
        const QString config = dir.filePath(QStringLiteral("config"));
        QDir().mkpath(config + QStringLiteral("/ticket-office"));
        QFile file(config + QStringLiteral("/ticket-office/ticket-office.conf"));
        if (!file.open(QIODevice::WriteOnly))
            return -1;
        file.write(settings);
        file.close();
        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
        program.setProcessEnvironment(env);
        program.start(QStringLiteral(TICKET_OFFICE_BINARY),
                      {QStringLiteral("--check-database"), path});
        if (!program.waitForFinished(60000))
            return -1;
        // The journal's line is the same whatever the capacities.
        QStringList lines = QString::fromUtf8(program.readAllStandardOutput()).split(u'\n');
        lines.removeIf([](const QString& line) { return line.contains(QLatin1String("journal")); });
        *out = lines.join(u'\n');
        return program.exitCode();
    };
    QString out;
    QCOMPARE(check(QByteArray(), &out), 1);
    QStringList lines = out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines,
             QStringList{QStringLiteral("service \"1499/01/01\" \"08:30\" \"Tehran\" \"Qom\": 3 "
                                        "tickets and seat 5 above its capacity of 2")});

    // The office's default holds where a departure has none of its own.
    QCOMPARE(check("[departures]\nseats=1\n", &out), 1);
    lines = out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines.at(1), QStringLiteral("service \"1499/01/01\" \"10:00\" \"Tehran\" \"Qom\": 2 "
                                         "tickets and seat 2 above its capacity of 1"));
    QCOMPARE(check("[departures]\nseats=44\n", &out), 1);
    QCOMPARE(out.split(QLatin1Char('\n'), Qt::SkipEmptyParts).size(), 1);
}

QTEST_GUILESS_MAIN(TestCheckCapacity)
#include "test_check_capacity.moc"
