#pragma once

#include "shell/form.h"

#include <QLatin1StringView>
#include <QString>
#include <functional>

namespace shell {

// The names the windows are registered and reached by.
inline constexpr QLatin1StringView kMainMenuForm{"Form1"};
inline constexpr QLatin1StringView kSaleForm{"Form2"};
inline constexpr QLatin1StringView kAboutForm{"Form3"};
inline constexpr QLatin1StringView kPassengerListForm{"Form5"};

using FormFactory = std::function<Form*()>;

// Each window exists at most once, is loaded on first use and is reached by name.
void registerForm(const QString& name, FormFactory factory);

// Loads the window if need be, shows it modeless, raises and activates it.
Form* showForm(const QString& name);
// The loaded window of that name, or nullptr.
Form* loadedForm(const QString& name);
// Hides the window; it stays loaded with its state.
void hideForm(const QString& name);
// Closes the window and frees it (its cursors close); the next show loads it afresh.
// Safe to call from the window's own handlers.
void unloadForm(const QString& name);

// Asks each loaded window to settle what it holds unsaved (Form::settleBeforeExit), in the
// order they were registered; false as soon as one stays.
bool settleLoadedForms();

// True while the program is ending: windows close without asking anything.
bool isEnding();
// Ends the program at once: every window closes without running its events.
void endProgram();
// Frees every loaded window now; the program's last step once its event loop has ended.
void unloadAllForms();

namespace testing {
// Instead of quitting the application, endProgram() calls this (after closing windows).
void setEndProgramHook(std::function<void()> hook);
// Unloads every window and forgets registrations.
void resetForms();
} // namespace testing

} // namespace shell
