#pragma once

#include "store/service_key.h"
#include "store/ticket_row.h"

#include <QList>
#include <QString>

class QPrinter;

namespace ticket_print {

// A departure's passengers, in stored order, for the manifest on pages.
struct Manifest {
    QString office;
    store::ServiceKey key;
    QList<store::StoredRow> rows;
};

// Rows that fit on one page of the printer's paper.
int manifestRowsPerPage(const QPrinter& printer);
// Prints every passenger with the stored seat, name, ticket number and balance, the
// departure's four texts, the count and the totals, with page numbers. False when the
// printer refused.
bool printManifest(QPrinter& printer, const Manifest& manifest);

} // namespace ticket_print
