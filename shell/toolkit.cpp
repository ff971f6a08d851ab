#include "shell/toolkit.h"
namespace shell {
void registerForm(const QString&, FormFactory) {}
Form* showForm(const QString&) { return nullptr; }
Form* loadedForm(const QString&) { return nullptr; }
void hideForm(const QString&) {}
void unloadForm(const QString&) {}
bool isEnding() { return false; }
void endProgram() {}
bool printWindow(QWidget*) { return false; }
void applyProgramFont() {}
namespace testing {
void setEndProgramHook(std::function<void()>) {}
void setPrintToFile(const QString&) {}
void resetForms() {}
} // namespace testing
} // namespace shell
