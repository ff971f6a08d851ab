#pragma once

// Persian texts of the sale window that its layout does not hold.
// Written with the Arabic-script letters U+064A (yeh) and U+06A9 (keheh).

// Each text stays whole on one line, so that it can be compared and searched as it stands.
// clang-format off
namespace texts::sale {

// Title of the window's own messages: the window's title.
inline constexpr char kTitle[] = "خريد بليط";

// Asked before new passenger, back or closing drops a sale that is not stored yet.
// Yes stores it, No drops it.
inline constexpr char kPendingSale[] = "بليط اين مسافر هنوز ذخيره نشده است. آيا ذخيره شود؟";

// The sold count could not be read.
inline constexpr char kReadFailed[] = "خواندن بليطهاي اين سرويس از پايگاه داده انجام نشد.";

// A dropped sale's companion rows could not be removed; the sale stays open.
inline constexpr char kDiscardBusy[] =
    "پايگاه داده در دست برنامه ديگري است و بليطهاي همراه اين فروش پاک نشدند. لطفا چند لحظه بعد دوباره امتحان کنيد.";
inline constexpr char kDiscardFailed[] = "بليطهاي همراه اين فروش از پايگاه داده پاک نشدند.";

// More persons than one sale can take; %1: the most it takes.
inline constexpr char kTooManyPersons[] = "تعداد نفرات يک فروش بيش از %1 نفر نمي تواند باشد.";

// Leaving the persons box with anything but a whole number of at least one.
inline constexpr char kPersonsNotWhole[] = "تعداد نفرات بايد عددي صحيح و دست کم يک باشد.";
// Leaving the persons box with more persons than a sale usually has; %1: the persons. Yes
// numbers the seats, No goes back to the box.
inline constexpr char kPersonsToConfirm[] = "تعداد نفرات اين فروش %1 نفر است. آيا درست است؟";
// A price or payment below zero; %1: the box, as the boxes below name it.
inline constexpr char kAmountNegative[] = "مبلغ کادر «%1» نمي تواند منفي باشد.";
// A number with more digits than an amount keeps exactly; %1: the box.
inline constexpr char kAmountTooLarge[] = "عدد کادر «%1» بزرگتر از آن است که دقيق نگه داشته شود.";

// The number boxes as a message names them (texts::kNotANumber): their labels' captions.
inline constexpr char kBoxPersons[] = "تعداد نفرات";
inline constexpr char kBoxPrice[] = "مبلغ هر بليط";
inline constexpr char kBoxTotal[] = "مبلغ کل";
inline constexpr char kBoxPaid[] = "پرداختي";
inline constexpr char kBoxRemaining[] = "مانده";

// Typed into a box that shows a stored row, which never changes: how to start a sale.
inline constexpr char kPressNewPassenger[] = "براي فروش بليط تازه، ابتدا دکمه «مسافر جديد» را بزنيد.";

// The unique rule refused a seat at the save (another program numbered it); the sale stays.
inline constexpr char kSeatTaken[] = "صندلي اين فروش را فروشنده ديگري گرفت و بليط ذخيره نشد. لطفا کادر «تعداد نفرات» را دوباره ترک کنيد تا صندلي تازه داده شود.";

// Leaving the date box: the date typed is no day of the calendar, or a day gone. Told, not
// refused; %1: the date as typed.
inline constexpr char kNoSuchDay[] = "تاريخ «%1» در تقويم نيست.";
inline constexpr char kPastDay[] = "تاريخ «%1» گذشته است.";

// Beside the persons box once its seats are numbered: the sale's seats, first to last, or its
// one seat; with a capacity, and how many of the departure's seats are still free.
inline constexpr char kSeats[] = "صندلي %1 تا %2";
inline constexpr char kOneSeat[] = "صندلي %1";
inline constexpr char kSeatsLeft[] = "%1، %2 صندلي خالي";

// The departure's free seats cannot take the sale; it stays as typed. %1: the departure,
// %2: its free seats, %3: the persons.
inline constexpr char kDepartureFull[] = "سرويس %1 پر است و صندلي خالي ندارد. لطفا سرويس ديگري انتخاب کنيد.";
inline constexpr char kSeatsLeftOnly[] = "در سرويس %1 فقط %2 صندلي خالي مانده است. لطفا تعداد نفرات را کمتر کنيد يا سرويس ديگري انتخاب کنيد.";
inline constexpr char kSeatsNotTogether[] = "در سرويس %1 %2 صندلي خالي مانده است ولي %3 صندلي کنار هم نيست. لطفا مسافران را جدا بفروشيد يا سرويس ديگري انتخاب کنيد.";

} // namespace texts::sale
// clang-format on
