#pragma once

// Texts of the main menu (its captions are in form1.ui): what each button is for, shown
// while the pointer moves over it, and the exit question.

namespace texts::menu {

inline constexpr char kSaleHint[] = "قسمت مربوط به فروش بليط";
inline constexpr char kListHint[] = "قسمت مربوط به ليست مسافران";
inline constexpr char kAboutHint[] = "درباره پروژه";
inline constexpr char kExitHint[] = "خروج از برنامه";

// The menu's title, which the taskbar shows too: the program, and %1 the database it works
// on (a file's name, or a server's host and database).
inline constexpr char kTitle[] = "فروش بليط";
inline constexpr char kTitleWithDatabase[] = "فروش بليط - %1";

inline constexpr char kExitQuestion[] = "کاربر گرامي آيا مي خواهيد از برنامه خارج شويد؟";
inline constexpr char kExitTitle[] = "خروج";

} // namespace texts::menu
