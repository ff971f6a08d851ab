#pragma once

// Texts of the dialogs that change a stored ticket: cancel, move, correct the name, history.
// Written with the Arabic-script letters U+064A (yeh) and U+06A9 (keheh).

// Each text stays whole on one line, so that it can be compared and searched as it stands.
// clang-format off
namespace texts::after_sale {

inline constexpr char kConfirm[] = "تاييد";
inline constexpr char kCancel[] = "انصراف";
inline constexpr char kClose[] = "بازگشت";

// The ticket a dialog acts on; %1 ticket number, %2 name, %3 seat, %4 date, %5 time,
// %6 origin, %7 destination.
inline constexpr char kTicket[] = "بليط شماره %1، %2، صندلي %3\nسرويس %4 ساعت %5 از %6 به %7";

// Cancel.
inline constexpr char kCancelTitle[] = "ابطال بليط";
inline constexpr char kCancelReason[] = "علت ابطال :";
// The office's refund policy in the settings does not read; %1 why, as the settings' reader
// says it.
inline constexpr char kPolicyUnread[] = "سياست استرداد تنظيمات خوانده نشد و قاعده کشوري به کار مي رود: %1";
inline constexpr char kNeedReason[] = "لطفا علت ابطال را بنويسيد.";
// The departure's date and time do not read as a Jalali date and a time.
inline constexpr char kPercentNote[] = "تاريخ و ساعت حرکت اين سرويس خوانده نمي شود؛ درصد کسر را خودتان تعيين کنيد.";
inline constexpr char kPercentLabel[] = "درصد کسر :";
inline constexpr char kBadPercent[] = "لطفا درصد کسر را عددي از 0 تا 100 وارد کنيد.";
// %1 paid for this ticket, %2 percent kept, %3 kept, %4 refunded.
inline constexpr char kCancelWhat[] = "پرداختي اين بليط: %1\nکسر %2 درصد: %3\nمبلغ بازگشتي به مسافر: %4\n\nاين بليط ابطال شود؟";
// %1 refunded, %2 kept.
inline constexpr char kCancelDone[] = "بليط ابطال شد.\nمبلغ بازگشتي به مسافر: %1\nکسر: %2";

// Move.
inline constexpr char kMoveTitle[] = "انتقال بليط";
inline constexpr char kMoveNote[] = "سرويس جديد :";
inline constexpr char kDate[] = "تاريخ حرکت";
inline constexpr char kTime[] = "ساعت حرکت";
inline constexpr char kFrom[] = "مبدا :";
inline constexpr char kTo[] = "مقصد :";
inline constexpr char kReason[] = "علت :";
inline constexpr char kNeedService[] = "لطفا هر چهار کادر سرويس جديد را پر کنيد.";
inline constexpr char kSameService[] = "سرويس جديد همان سرويس فعلي بليط است.";
// %1 to %4 the new departure's date, time, origin, destination; %5 the seat it would take now.
inline constexpr char kMoveWhat[] = "بليط به سرويس %1 ساعت %2 از %3 به %4 منتقل مي شود و صندلي %5 آن سرويس را مي گيرد.\n\nبليط منتقل شود؟";
// %1 to %4 the new departure, %5 its free seats.
inline constexpr char kMoveFull[] = "سرويس %1 ساعت %2 از %3 به %4 جا ندارد (صندلي خالي: %5) و بليط منتقل نمي شود.";
// %1 the seat taken.
inline constexpr char kMoveDone[] = "بليط منتقل شد؛ صندلي آن در سرويس جديد: %1";

// Correct the name.
inline constexpr char kNameTitle[] = "اصلاح نام";
inline constexpr char kNewName[] = "نام درست :";
inline constexpr char kNeedName[] = "لطفا نام درست مسافر را بنويسيد.";
inline constexpr char kSameName[] = "نام تغيير نکرده است.";
// %1 the name as stored, %2 the new name.
inline constexpr char kNameWhat[] = "نام «%1» به «%2» اصلاح شود؟";

// History: the chosen ticket's journal entries, oldest first.
inline constexpr char kHistoryTitle[] = "سابقه بليط";
inline constexpr char kHistoryWhen[] = "زمان";
inline constexpr char kHistoryCounter[] = "باجه";
inline constexpr char kHistoryClerk[] = "متصدي";
inline constexpr char kHistoryWhat[] = "عمل";
inline constexpr char kHistoryAmounts[] = "مبالغ";
inline constexpr char kHistoryReason[] = "علت";
inline constexpr char kHistoryNone[] = "براي اين بليط هنوز چيزي ثبت نشده است.";
inline constexpr char kKindSold[] = "فروش";
inline constexpr char kKindImported[] = "ورود از پايگاه داده قبلي";
inline constexpr char kKindCancelled[] = "ابطال";
inline constexpr char kKindMoved[] = "انتقال";
inline constexpr char kKindCorrected[] = "اصلاح نام";
inline constexpr char kKindPrinted[] = "چاپ بليط";
inline constexpr char kKindWithdrawn[] = "پس گرفتن فروش";
inline constexpr char kKindPaid[] = "پرداخت";
// %1 the departure and seat before, %2 after.
inline constexpr char kMovedFromTo[] = "از %1 به %2";
// %1 date, %2 time, %3 origin, %4 destination, %5 seat.
inline constexpr char kDepartureSeat[] = "%1 %2 %3-%4 صندلي %5";
// %1 the name before, %2 after.
inline constexpr char kNameFromTo[] = "«%1» به «%2»";
inline constexpr char kAmountPrice[] = "بهاي هر بليط %1";
inline constexpr char kAmountPaid[] = "پرداختي %1";
inline constexpr char kAmountRefunded[] = "بازگشتي %1";
// %1 amount kept, %2 its percent of the price.
inline constexpr char kAmountKept[] = "کسر %1 (%2 درصد)";
inline constexpr char kKeptByClerk[] = "درصد به انتخاب متصدي";

// The chosen ticket.
inline constexpr char kChooseFirst[] = "لطفا ابتدا مسافر را در ليست انتخاب کنيد.";
// Cancelled or moved at another counter meanwhile, or a companion of a sale not yet stored.
inline constexpr char kTicketGone[] = "اين بليط در اين سرويس نيست يا فروش آن هنوز تمام نشده است (شايد در باجه ديگري ابطال يا منتقل شده است). ليست دوباره خوانده شد.";
inline constexpr char kChangeFailed[] = "تغيير بليط انجام نشد؛ چيزي تغيير نکرد.";
inline constexpr char kChangeBusy[] = "پايگاه داده در دست برنامه ديگري است و بليط تغيير نکرد. لطفا چند لحظه بعد دوباره امتحان کنيد.";
inline constexpr char kChangeDisconnected[] = "ارتباط با سرور پايگاه داده برقرار نيست و بليط تغيير نکرد. لطفا چند لحظه بعد دوباره امتحان کنيد.";

} // namespace texts::after_sale
// clang-format on
