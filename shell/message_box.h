#pragma once

#include <QList>
#include <QString>

class QWidget;

namespace shell {

// Answers and styles as the windows know them.
inline constexpr int kAnswerOk = 1;
inline constexpr int kAnswerYes = 6;
inline constexpr int kAnswerNo = 7;
inline constexpr int kStyleError = 16;       // OK, error icon
inline constexpr int kStyleQuestion = 36;    // Yes and No, question icon, Yes the default
inline constexpr int kStyleInformation = 64; // OK, information icon

// A modal message box by style code, with Persian button texts, right to left.
// Returns the answer (kAnswerOk, kAnswerYes, kAnswerNo). Escape answers No (or OK).
int messageBox(QWidget* parent, const QString& text, int style, const QString& title);

namespace testing {

struct ShownMessage {
    QString text;
    QString title;
    int style = 0;
    int answer = 0;
};

// While answers are preset, messageBox() opens nothing and returns them in order
// (kAnswerOk / kAnswerNo by default once they run out).
void presetAnswers(const QList<int>& answers);
// Every message asked for since the last call, also when shown for real.
QList<ShownMessage> takeShownMessages();
// Back to real boxes.
void reset();

} // namespace testing
} // namespace shell
