#include "shell/message_box.h"
namespace shell {
int messageBox(QWidget*, const QString&, int, const QString&) { return kAnswerOk; }
namespace testing {
void presetAnswers(const QList<int>&) {}
QList<ShownMessage> takeShownMessages() { return {}; }
void reset() {}
} // namespace testing
} // namespace shell
