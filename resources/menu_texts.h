#pragma once

// Texts of the main menu (its captions are in form1.ui): what each button is for, shown
// while the pointer moves over it, and the exit question.

namespace texts::menu {

inline constexpr char kSaleHint[] = "قسمت مربوط به فروش بليط";
inline constexpr char kListHint[] = "قسمت مربوط به ليست مسافران";
inline constexpr char kAboutHint[] = "درباره پروژه";
inline constexpr char kExitHint[] = "خروج از برنامه";

inline constexpr char kExitQuestion[] = "کاربر گرامي آيا مي خواهيد از برنامه خارج شويد؟";
inline constexpr char kExitTitle[] = "خروج";

} // namespace texts::menu
