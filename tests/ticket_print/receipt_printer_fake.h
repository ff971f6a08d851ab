#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

class QTcpServer;

namespace ticket_test {

// A receipt printer on a local socket: records what each connection sent, once it closes.
class FakeReceiptPrinter final : public QObject {
    Q_OBJECT
public:
    FakeReceiptPrinter();
    ~FakeReceiptPrinter() override;

    quint16 port() const;
    QString address() const; // as `[tickets] printer=` names it
    const QList<QByteArray>& jobs() const { return m_jobs; }
    void clear() { m_jobs.clear(); }

private:
    QTcpServer* m_server;
    QList<QByteArray> m_jobs;
};

// A port on which nothing listens: connecting is refused.
quint16 refusingPort();

// A receipt printer's reading of ESC/POS: what it would print, ticket by ticket.
struct PrintedStream {
    QList<QImage> tickets; // one image per cut, white 0, black 1
    int initialisations = 0;
    int bands = 0;
    int maxBandRows = 0;
    QString error; // a byte the printer would not understand; empty when all was read
};
PrintedStream readEscPos(const QByteArray& bytes);

// The QR codes zbarimg reads off an image or a PNG file, one text each.
QStringList readCodes(const QImage& image);
QStringList readCodesInFile(const QString& png);

// Rows of the image that are dark almost all across: a printed band.
int solidRows(const QImage& image);

} // namespace ticket_test
