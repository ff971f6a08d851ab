#pragma once

// Texts of the counter's cash: a balance paid later, the cash window and its reports.
// Written with the Arabic-script letters U+064A (yeh) and U+06A9 (keheh).

// Each text stays whole on one line, so that it can be compared and searched as it stands.
// clang-format off
namespace texts::cash {

// The passenger list's buttons.
inline constexpr char kPayBalance[] = "دريافت مانده";
inline constexpr char kCashWindow[] = "صندوق";

// A balance paid later.
inline constexpr char kPayTitle[] = "دريافت مانده بليط";
// %1 the group's balance.
inline constexpr char kPayOwed[] = "مانده اين بليط: %1";
inline constexpr char kPayAmount[] = "مبلغ دريافتي :";
inline constexpr char kPayBadAmount[] = "لطفا مبلغ دريافتي را عددي بزرگتر از صفر وارد کنيد.";
inline constexpr char kPayNothingOwed[] = "اين بليط مانده اي ندارد.";
// %1 the amount, %2 the balance.
inline constexpr char kPayOver[] = "مبلغ %1 بيشتر از مانده %2 است.\n\nبا اين حال دريافت شود؟";
// %1 the amount, %2 what remains now.
inline constexpr char kPayWhat[] = "مبلغ %1 از مانده دريافت شود؟";
inline constexpr char kPayDone[] = "مبلغ %1 دريافت شد. مانده فعلي: %2";
inline constexpr char kPayFailed[] = "دريافت در پايگاه داده ثبت نشد.";

// The cash window.
inline constexpr char kWindowTitle[] = "صندوق";
// %1 counter, %2 clerk.
inline constexpr char kShiftOf[] = "باجه %1 — متصدي %2";
// %1 local time of the shift's first entry.
inline constexpr char kShiftOpened[] = "شروع شيفت: %1";
inline constexpr char kShiftEmpty[] = "شيفت هنوز فروش و دريافتي ندارد.";
inline constexpr char kFloat[] = "تنخواه اول شيفت :";
inline constexpr char kFloatSave[] = "ثبت تنخواه";
inline constexpr char kFloatBad[] = "لطفا تنخواه را عددي از صفر به بالا وارد کنيد.";
inline constexpr char kX[] = "X";
inline constexpr char kZ[] = "Z";
inline constexpr char kReprint[] = "چاپ دوباره Z";
inline constexpr char kRefresh[] = "به روز کردن";
inline constexpr char kBack[] = "بازگشت";
inline constexpr char kCounted[] = "نقد شمرده شده :";
inline constexpr char kCountedTitle[] = "بستن شيفت (Z)";
inline constexpr char kCountedBad[] = "لطفا نقد شمرده شده را به عدد وارد کنيد.";
// %1 counted, %2 expected, %3 difference.
inline constexpr char kZWhat[] = "نقد شمرده شده: %1\nنقد مورد انتظار: %2\nاختلاف: %3\n\nشيفت بسته شود؟";
// %1 the Z's number, %2 difference.
inline constexpr char kZDone[] = "شيفت با گزارش Z شماره %1 بسته شد. اختلاف: %2";
inline constexpr char kZGone[] = "اين شيفت را باجه ديگري پيش از اين بسته است.";
inline constexpr char kZNumber[] = "شماره گزارش Z :";
inline constexpr char kZNone[] = "گزارش Z با اين شماره نيست.";
inline constexpr char kReadFailed[] = "ارقام صندوق از پايگاه داده خوانده نشد.";
inline constexpr char kWriteFailed[] = "در پايگاه داده ثبت نشد.";

} // namespace texts::cash
