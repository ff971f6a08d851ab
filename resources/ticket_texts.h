#pragma once

// Persian texts of the printed ticket, the manifest and their messages.
// Written with the Arabic-script letters U+064A (yeh) and U+06A9 (keheh).

// Each text stays whole on one line, so that it can be compared and searched as it stands.
// clang-format off
namespace texts::ticket {

// Across a ticket printed again.
inline constexpr char kDuplicate[] = "المثني";
// A ticket's history: a print that did not come out.
inline constexpr char kNotPrinted[] = "چاپ نشد";

// The ticket's lines, as the sale window's labels name them.
inline constexpr char kDate[] = "تاريخ حرکت";
inline constexpr char kTime[] = "ساعت حرکت";
inline constexpr char kFrom[] = "مبدا";
inline constexpr char kTo[] = "مقصد";
inline constexpr char kSeat[] = "شماره صندلي";
inline constexpr char kTicketNo[] = "شماره بليط";
inline constexpr char kName[] = "نام مسافر";
inline constexpr char kFare[] = "مبلغ هر بليط";
inline constexpr char kPaid[] = "پرداختي";
inline constexpr char kRemaining[] = "مانده";

// The sample that --print-test-ticket prints.
inline constexpr char kSampleOffice[] = "دفتر فروش بليط";
inline constexpr char kSampleName[] = "بليط آزمايشي";
inline constexpr char kSampleFrom[] = "تهران";
inline constexpr char kSampleTo[] = "مشهد";

// After a sale whose tickets did not print: the sale itself is safe.
inline constexpr char kSaleNotPrinted[] = "فروش ذخيره شد ولي بليطهاي آن چاپ نشد. بليطها را مي توانيد از ليست مسافرين چاپ کنيد.";

// Why a ticket did not print, for the passenger list's message; %1 the printer as set.
inline constexpr char kPrinterUnreachable[] = "چاپگر بليط (%1) پاسخ نمي دهد؛ بليط چاپ نشد.";
inline constexpr char kPrinterMissing[] = "چاپگر بليط (%1) پيدا نشد؛ بليط چاپ نشد.";
inline constexpr char kPrinterStopped[] = "چاپگر بليط (%1) متوقف است؛ بليط چاپ نشد.";
inline constexpr char kPaperOut[] = "کاغذ چاپگر بليط (%1) تمام شده است؛ بليط چاپ نشد.";
inline constexpr char kPrintFailed[] = "چاپ بليط روي چاپگر (%1) انجام نشد.";
inline constexpr char kNoTicketPrinter[] = "هيچ چاپگر بليطي در تنظيمات برنامه تعيين نشده است.";

// The passenger list's buttons and their messages.
inline constexpr char kPrintTicketButton[] = "چاپ بليط";
inline constexpr char kManifestButton[] = "چاپ ليست کامل";
inline constexpr char kChooseLine[] = "ابتدا مسافري را در ليست انتخاب کنيد.";
inline constexpr char kTicketPrinted[] = "بليط دوباره چاپ شد.";
inline constexpr char kNothingListed[] = "ابتدا مسافران سرويس را ليست کنيد.";

// The manifest's pages.
inline constexpr char kManifestTitle[] = "ليست مسافرين";
inline constexpr char kManifestBalance[] = "مانده حساب";
inline constexpr char kManifestCount[] = "تعداد مسافران: %1";
inline constexpr char kManifestTotals[] = "جمع مبلغ کل: %1    جمع پرداختي: %2    جمع مانده: %3";
inline constexpr char kManifestPage[] = "صفحه %1 از %2";

} // namespace texts::ticket
// clang-format on
