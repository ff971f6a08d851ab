// A counter without a window: sells sale after sale on one ticket database the way the sale
// window does (new row on the bound cursor, seat allocation with its companion rows on the
// second cursor, then the own row stored), and says on stdout how far it got, so that a test
// can kill it at any moment or run two of it at once and check what the file holds.
//
//   sale-driver --database PATH --run R --sales N [--first-sale I] [--services K]
//               [--seed S] [--busy-ms MS] [--think-us US] [--wait-go]
//
// --think-us: a random pause of up to US microseconds after the persons box and after each
// sale, where a clerk types the fare or greets the next passenger; it lets two counters'
// sales interleave as at a real office instead of one counter holding the file in a loop.
//
// Lines written (each flushed at once):
//   ready                       both cursors are open
//   alloc <sale>                the companion rows of the sale are committed
//   sold <sale> <persons>       the sale's own row is committed
//   error <phase> <sale> <code> <detail>
//   done <sales> <persons>
//
// Every row carries a ticket number "R<run>-S<sale>-N<persons>-K<service>", so that a checker
// knows, from the file alone, how many rows each sale must have and what they must hold.

#include "service/numeric_text.h"
#include "service/seat_allocation.h"
#include "store/database.h"
#include "store/recordset.h"
#include "store/ticket_table.h"
#include "tests/faults/sale_plan.h"

#include <QCoreApplication>
#include <QRandomGenerator>
#include <QStringList>
#include <QTextStream>
#include <chrono>
#include <cstdio>
#include <thread>

namespace {

void say(const QString& line) {
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

QString codeName(store::StoreError error) {
    switch (error) {
    case store::StoreError::None:
        return QStringLiteral("None");
    case store::StoreError::NotOpen:
        return QStringLiteral("NotOpen");
    case store::StoreError::NoPendingRow:
        return QStringLiteral("NoPendingRow");
    case store::StoreError::NotEditable:
        return QStringLiteral("NotEditable");
    case store::StoreError::BadColumn:
        return QStringLiteral("BadColumn");
    case store::StoreError::NotANumber:
        return QStringLiteral("NotANumber");
    case store::StoreError::Busy:
        return QStringLiteral("Busy");
    case store::StoreError::Full:
        return QStringLiteral("Full");
    case store::StoreError::ReadOnly:
        return QStringLiteral("ReadOnly");
    case store::StoreError::Failed:
        return QStringLiteral("Failed");
    }
    return QStringLiteral("Unknown");
}

void sayError(const char* phase, int sale, const store::StoreResult& result) {
    QString detail = result.detail;
    detail.replace(QLatin1Char('\n'), QLatin1Char(' '));
    say(QStringLiteral("error %1 %2 %3 %4")
            .arg(QLatin1String(phase))
            .arg(sale)
            .arg(codeName(result.error), detail));
}

QString argValue(const QStringList& args, const QString& name, const QString& fallback = {}) {
    const int at = args.indexOf(name);
    return at >= 0 && at + 1 < args.size() ? args.at(at + 1) : fallback;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QString path = argValue(args, QStringLiteral("--database"));
    const int run = argValue(args, QStringLiteral("--run"), QStringLiteral("0")).toInt();
    const int sales = argValue(args, QStringLiteral("--sales"), QStringLiteral("100")).toInt();
    const int firstSale =
        argValue(args, QStringLiteral("--first-sale"), QStringLiteral("0")).toInt();
    const int services = argValue(args, QStringLiteral("--services"), QStringLiteral("3")).toInt();
    const quint32 seed = argValue(args, QStringLiteral("--seed"), QStringLiteral("1")).toUInt();
    const QString busyMs = argValue(args, QStringLiteral("--busy-ms"));
    const int thinkUs = argValue(args, QStringLiteral("--think-us"), QStringLiteral("0")).toInt();
    if (path.isEmpty() || services < 1) {
        std::fputs("usage: sale-driver --database PATH --run R --sales N ...\n", stderr);
        return 64;
    }
    if (!busyMs.isEmpty())
        store::setBusyTimeoutMs(busyMs.toInt());
    store::setDatabasePath(path);

    // Data1 holds the sale's own row, Data2 scans and stores the companion rows.
    store::Recordset data1;
    store::Recordset data2;
    for (store::Recordset* cursor : {&data1, &data2}) {
        const store::OpenStatus status = cursor->open(path);
        if (!status.ok()) {
            say(QStringLiteral("error open 0 %1 %2")
                    .arg(int(status.error))
                    .arg(store::describeEnglish(status, path)));
            return 3;
        }
    }
    say(QStringLiteral("ready"));
    if (args.contains(QStringLiteral("--wait-go"))) {
        // Both counters of a test start selling at the same moment.
        char line[16];
        if (!std::fgets(line, sizeof line, stdin))
            return 4;
    }

    QRandomGenerator random(seed);
    const auto think = [&] {
        if (thinkUs > 0)
            std::this_thread::sleep_for(std::chrono::microseconds(random.bounded(thinkUs + 1)));
    };
    qint64 persons = 0;
    for (int sale = firstSale; sale < firstSale + sales; ++sale) {
        faults::PlannedSale plan;
        plan.run = run;
        plan.sale = sale;
        plan.persons = random.bounded(1, 5);
        plan.service = random.bounded(services);
        plan.price = 100 + 10 * random.bounded(40);
        plan.paid = plan.price * plan.persons + 50 * random.bounded(-2, 3);
        const QStringList texts = plan.boxTexts();

        // New passenger, then the clerk types up to the persons box and leaves it.
        data1.addNew();
        service::SaleEntry entry;
        entry.key = faults::serviceKey(plan.service);
        entry.ticketNo = plan.ticketNo();
        entry.name = plan.passengerName();
        entry.persons = QString::number(plan.persons);
        const service::Allocation allocation = service::allocateSeats(data2, entry, {});
        if (!allocation.result.ok()) {
            sayError("alloc", sale, allocation.result);
            return 2;
        }
        say(QStringLiteral("alloc %1").arg(sale));
        think();

        // The own row: every column by name, as the bound boxes hand their texts over.
        const QStringList& names = store::columnNames();
        for (int ordinal = 0; ordinal < store::kColumnCount; ++ordinal) {
            const QVariant value =
                ordinal == store::Seat ? QVariant(allocation.ownSeat) : QVariant(texts.at(ordinal));
            const store::StoreResult written = data1.setField(names.at(ordinal), value);
            if (!written.ok()) {
                sayError("field", sale, written);
                return 2;
            }
        }
        const store::StoreResult stored = data1.update();
        if (!stored.ok()) {
            sayError("update", sale, stored);
            return 2;
        }
        persons += plan.persons;
        say(QStringLiteral("sold %1 %2").arg(sale).arg(plan.persons));
        think();
    }
    say(QStringLiteral("done %1 %2").arg(sales).arg(persons));
    return 0;
}
