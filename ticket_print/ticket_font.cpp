#include "ticket_print/ticket_font.h"

#include <QFontDatabase>
#include <QStringList>

namespace ticket_print {

namespace {

// The same choice as the windows' font: an office's own Tahoma first.
QString persianFamily() {
    static const QString family = [] {
        const QStringList installed = QFontDatabase::families();
        for (const char* name : {"Tahoma", "Noto Sans Arabic", "DejaVu Sans"}) {
            const QString candidate = QString::fromLatin1(name);
            if (installed.contains(candidate, Qt::CaseInsensitive))
                return candidate;
        }
        return QString();
    }();
    return family;
}

} // namespace

QFont ticketFont(int pixels, bool bold) {
    QFont font(persianFamily());
    font.setPixelSize(pixels);
    font.setBold(bold);
    // Metrics must not follow a screen's hinting: the ticket is measured once, printed anywhere.
    font.setHintingPreference(QFont::PreferNoHinting);
    return font;
}

} // namespace ticket_print
