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

// The departure's capacity: the button, its dialog and what it tells. The departure is the one
// typed in the four boxes.
inline constexpr char kCapacity[] = "ظرفيت سرويس";
inline constexpr char kCapacityKeyFirst[] = "لطفا ابتدا تاريخ، ساعت، مبدا و مقصد سرويس را بنويسيد.";
// %1 to %4: date, time, origin, destination.
inline constexpr char kCapacityDeparture[] = "سرويس «%1» «%2» «%3» «%4»";
// %1: seats held; %2: the office's default, or kCapacityNoLimit.
inline constexpr char kCapacityHeld[] = "صندليهاي فروخته شده: %1 — ظرفيت پيش فرض دفتر: %2";
inline constexpr char kCapacityNoLimit[] = "بدون محدوديت";
inline constexpr char kCapacitySeats[] = "تعداد صندلي :";
inline constexpr char kCapacityEmptyBox[] = "کادر خالي يعني ظرفيت پيش فرض دفتر.";
inline constexpr char kCapacityNotANumber[] = "تعداد صندلي بايد عدد صحيحي بزرگتر از صفر باشد.";
// %1: seats held, %2: the highest seat, %3: the least capacity it can have.
inline constexpr char kCapacityTooLow[] = "اين سرويس %1 صندلي فروخته شده دارد و بالاترين شماره "
                                          "صندلي آن %2 است؛ ظرفيت آن کمتر از %3 نمي تواند باشد.";
// %1: the capacity that holds now, %2: its free seats.
inline constexpr char kCapacitySet[] = "ظرفيت اين سرويس %1 صندلي است و %2 صندلي آن خالي است.";
inline constexpr char kCapacityNone[] = "اين سرويس محدوديت صندلي ندارد.";
inline constexpr char kCapacityFailed[] = "ظرفيت سرويس در پايگاه داده ثبت نشد.";

// A move into a departure whose free seats are gone; nothing moved.
inline constexpr char kMoveNoSeats[] = "سرويس مقصد صندلي خالي ندارد و بليط منتقل نشد.";

} // namespace texts::list
