#include "shell/key_suggestions.h"

#include "resources/texts.h"
#include "service/similar_service.h"
#include "shell/note.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QLineEdit>
#include <QStringListModel>
#include <QtDebug>

namespace shell {

KeySuggestions::KeySuggestions(QLineEdit* box, int column,
                               std::function<store::TicketStore*()> store)
    : QObject(box), m_box(box), m_column(column), m_store(std::move(store)),
      m_model(new QStringListModel(this)), m_completer(new QCompleter(m_model, this)) {
    // The store has already chosen and ordered the texts.
    m_completer->setCompletionMode(QCompleter::UnfilteredPopupCompletion);
    m_completer->setModelSorting(QCompleter::UnsortedModel);
    m_completer->setMaxVisibleItems(kShown);
    QAbstractItemView* popup = m_completer->popup();
    popup->setLayoutDirection(Qt::RightToLeft);
    popup->setFont(box->font());
    box->setCompleter(m_completer);
    connect(box, &QLineEdit::textEdited, this, &KeySuggestions::refresh);
}

void KeySuggestions::refresh(const QString& typed) {
    store::TicketStore* tickets = m_store();
    if (typed.isEmpty() || !tickets || m_box->isReadOnly()) {
        m_model->setStringList({});
        m_completer->popup()->hide();
        return;
    }
    const store::Result<QStringList> known = tickets->knownTexts(m_column, typed, kShown);
    // Suggestions only help: a failed read offers none rather than stop the clerk's typing,
    // and the store's failure is told by the sale it would also fail.
    if (!known.ok())
        qWarning("suggestions cannot be read: %s", qPrintable(known.status.detail));
    QStringList offered = known.ok() ? known.value : QStringList();
    offered.removeAll(typed); // nothing to offer for what is typed already
    m_model->setStringList(offered);
    if (offered.isEmpty())
        m_completer->popup()->hide();
    else
        m_completer->complete();
}

void hintSimilarService(QLineEdit* destination, store::TicketStore& store,
                        const store::ServiceKey& key) {
    const store::Result<std::optional<store::ServiceKey>> similar =
        service::similarService(store, key);
    // As with suggestions: no note rather than a message in the middle of a sale.
    if (!similar.ok())
        qWarning("similar services cannot be read: %s", qPrintable(similar.status.detail));
    if (!similar.ok() || !similar.value)
        return;
    const store::ServiceKey& stored = *similar.value;
    QStringList named;
    for (const QString* text : {&stored.date, &stored.time, &stored.from, &stored.to})
        named << QStringLiteral("«%1»").arg(*text);
    showNote(destination,
             QString::fromUtf8(texts::kSimilarService).arg(named.join(QLatin1Char(' '))));
}

} // namespace shell
