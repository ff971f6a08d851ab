/*
 * Plays a receipt printer on the local machine and reads back what was printed. The printer
 * gathers the bytes of a connection until the peer disconnects and then files them as one job.
 * readEscPos turns such a job into one image per cut, which readCodes and solidRows then examine.
 * Jobs arrive through Qt signals, so the thread that owns the printer has to run its event loop.
 */
#include "tests/ticket_print/receipt_printer_fake.h"

#include <QPainter>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

namespace ticket_test {

FakeReceiptPrinter::FakeReceiptPrinter() : m_server(new QTcpServer(this)) {
    // No port is given, so the system picks a free one and tests running side by side do not
    // collide.
    m_server->listen(QHostAddress::LocalHost);
    connect(m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = m_server->nextPendingConnection()) {
            // Each connection has its own buffer, so overlapping jobs do not mix. The disconnected
            // handler frees it.
            auto* received = new QByteArray;
            connect(socket, &QTcpSocket::readyRead, socket,
                    [socket, received] { received->append(socket->readAll()); });
            connect(socket, &QTcpSocket::disconnected, this, [this, socket, received] {
                // Takes what is still unread before the job is filed, so the tail of the data is
                // not lost.
                received->append(socket->readAll());
                m_jobs << *received;
                delete received;
                // Deleted later because this code runs inside a signal of the socket itself.
                socket->deleteLater();
            });
        }
    });
}

FakeReceiptPrinter::~FakeReceiptPrinter() = default;

quint16 FakeReceiptPrinter::port() const {
    return m_server->serverPort();
}

QString FakeReceiptPrinter::address() const {
    return QStringLiteral("socket://127.0.0.1:%1").arg(port());
}

quint16 refusingPort() {
    QTcpServer server;
    server.listen(QHostAddress::LocalHost);
    return server.serverPort(); // closed again as it goes
}

// Reads command by command, with i on the first byte of the next one. Bands pile up until a cut
// joins them into a ticket. On an error the tickets finished so far are still returned.
PrintedStream readEscPos(const QByteArray& bytes) {
    PrintedStream stream;
    QList<QImage> bands;
    // Past the end this gives 0x100, which no byte can equal, so a truncated command matches
    // nothing by accident.
    const auto byteAt = [&](qsizetype i) { return i < bytes.size() ? uchar(bytes[i]) : 0x100; };
    qsizetype i = 0;
    while (i < bytes.size()) {
        const int a = byteAt(i), b = byteAt(i + 1);
        if (a == 0x1b && b == 0x40) { // ESC @
            ++stream.initialisations;
            i += 2;
        } else if (a == 0x1b && b == 0x64 && i + 2 < bytes.size()) { // ESC d n: feed
            i += 3;
        } else if (a == 0x1d && b == 0x76 && byteAt(i + 2) == 0x30 && i + 7 < bytes.size()) {
            // Both sizes are 16 bits, low byte first: 0x48 0x00 means 72 bytes per row, an image
            // 576 dots wide.
            const int bytesPerRow = byteAt(i + 4) | byteAt(i + 5) << 8;
            const int rows = byteAt(i + 6) | byteAt(i + 7) << 8;
            i += 8;
            // Computed as qsizetype because two 16-bit sizes can overflow an int when multiplied.
            // Checking here keeps the row copies below inside the data.
            if (i + qsizetype(bytesPerRow) * rows > bytes.size()) {
                stream.error = QStringLiteral("a band is cut short");
                return stream;
            }
            QImage band(bytesPerRow * 8, rows, QImage::Format_Mono);
            band.setColor(0, qRgb(255, 255, 255));
            band.setColor(1, qRgb(0, 0, 0));
            for (int y = 0; y < rows; ++y, i += bytesPerRow)
                memcpy(band.scanLine(y), bytes.constData() + i, size_t(bytesPerRow));
            bands << band;
            ++stream.bands;
            stream.maxBandRows = std::max(stream.maxBandRows, rows);
        } else if (a == 0x1d && b == 0x56) { // GS V m [n]: cut, which ends a ticket
            const int m = byteAt(i + 2);
            // Modes 65 and 66 are followed by a feed byte, which makes the command four bytes long
            // instead of three.
            i += (m == 65 || m == 66) ? 4 : 3;
            int height = 0, width = 0;
            for (const QImage& band : std::as_const(bands)) {
                height += band.height();
                width = std::max(width, band.width());
            }
            QImage ticket(width, height, QImage::Format_Mono);
            ticket.setColor(0, qRgb(255, 255, 255));
            ticket.setColor(1, qRgb(0, 0, 0));
            // A new QImage holds undefined pixels; white also fills the space beside bands
            // narrower than the widest.
            ticket.fill(0);
            int y = 0;
            for (const QImage& band : std::as_const(bands)) {
                for (int row = 0; row < band.height(); ++row)
                    memcpy(ticket.scanLine(y + row), band.constScanLine(row),
                           size_t(band.width() / 8));
                y += band.height();
            }
            stream.tickets << ticket;
            bands.clear();
        } else {
            stream.error = QStringLiteral("unknown byte 0x%1 at %2").arg(a, 2, 16).arg(i);
            return stream;
        }
    }
    // Bands that no cut followed are in no ticket, so they are reported instead of being dropped
    // silently.
    if (!bands.isEmpty())
        stream.error = QStringLiteral("raster after the last cut");
    return stream;
}

QStringList readCodesInFile(const QString& png) {
    QProcess zbar;
    zbar.start(QStringLiteral("zbarimg"),
               {QStringLiteral("-q"), QStringLiteral("--raw"), QStringLiteral("-Sdisable"),
                QStringLiteral("-Sqrcode.enable"), png});
    if (!zbar.waitForFinished(30000))
        return {};
    // Codes are parted by a line feed, and a code holds several lines: zbarimg's XML names
    // them apart, but one code per image is all the tests print.
    QString out = QString::fromUtf8(zbar.readAllStandardOutput());
    // Only the one line feed that zbarimg adds is removed; those inside the code stay.
    if (out.endsWith(QLatin1Char('\n')))
        out.chop(1);
    return out.isEmpty() ? QStringList() : QStringList{out};
}

QStringList readCodes(const QImage& image) {
    QTemporaryDir dir;
    const QString png = dir.filePath(QStringLiteral("code.png"));
    // A printer's white margin around what it prints.
    QImage framed(image.width() + 80, image.height() + 80, QImage::Format_Grayscale8);
    // The new image is undefined until filled. It is 80 pixels larger each way, which leaves 40 on
    // every side.
    framed.fill(Qt::white);
    {
        // The scope ends the painter before the image is saved.
        QPainter painter(&framed);
        painter.drawImage(40, 40, image.convertToFormat(QImage::Format_Grayscale8));
    }
    if (!framed.save(png))
        return {};
    return readCodesInFile(png);
}

int solidRows(const QImage& image) {
    const QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
    int solid = 0;
    for (int y = 0; y < grey.height(); ++y) {
        const uchar* line = grey.constScanLine(y);
        int dark = 0;
        for (int x = 0; x < grey.width(); ++x)
            dark += line[x] < 128;
        // Nine tenths of the width is enough: at 576 pixels, 519 dark ones count as solid and 518
        // do not.
        solid += dark * 10 >= grey.width() * 9;
    }
    return solid;
}

} // namespace ticket_test
