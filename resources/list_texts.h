#pragma once

// Texts of the passenger list's messages (its captions are in form5.ui).

namespace texts::list {

inline constexpr char kEmptyFilter[] = "کاربر گرامي لطفا فيلد هاي خواسته شده را تکميل نماييد";
inline constexpr char kEmptyFilterTitle[] = "تکميل فيلد";
// Reading the table failed part way (title texts::kErrorTitle); the lists are left empty
// rather than half filled.
inline constexpr char kReadFailed[] =
    "خواندن مسافران از پايگاه داده انجام نشد؛ ليست خالي مانده است.";

// The buttons under the print button that act on the chosen ticket.
inline constexpr char kCancelTicket[] = "ابطال بليط";
inline constexpr char kMoveTicket[] = "انتقال به سرويس ديگر";
inline constexpr char kCorrectName[] = "اصلاح نام";
inline constexpr char kHistory[] = "سابقه بليط";

} // namespace texts::list
