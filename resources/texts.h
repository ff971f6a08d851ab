#pragma once

// Persian texts shared by the windows: store and start-up failures, printing.
// Written with the Arabic-script letters U+064A (yeh) and U+06A9 (keheh).

// Each text stays whole on one line, so that it can be compared and searched as it stands.
// clang-format off
namespace texts {

inline constexpr char kErrorTitle[] = "خطا";

// Store failures while saving. %1 nowhere: the clerk cannot act on engine details.
inline constexpr char kStoreBusy[] =
    "پايگاه داده در دست برنامه ديگري است و بليط ذخيره نشد. لطفا چند لحظه بعد دوباره امتحان کنيد.";
inline constexpr char kStoreFull[] = "فضاي ديسک پر است و بليط ذخيره نشد.";
inline constexpr char kStoreReadOnly[] = "پرونده پايگاه داده فقط خواندني است و بليط ذخيره نشد.";
inline constexpr char kStoreFailed[] = "ذخيره بليط انجام نشد.";
// The database server does not answer; %1: its host and database (never a password).
inline constexpr char kStoreDisconnected[] = "ارتباط با سرور پايگاه داده برقرار نيست و بليط ذخيره نشد. لطفا چند لحظه بعد دوباره امتحان کنيد:\n%1";
// The server takes no writes now (its standby took over); the next try connects to the one
// that does. %1: its hosts and database.
inline constexpr char kStoreReadOnlyServer[] = "سرور پايگاه داده اکنون فقط خواندني است (شايد سرور پشتيبان جاي آن را گرفته است) و بليط ذخيره نشد. برنامه به سروري که بليط مي پذيرد وصل مي شود؛ لطفا چند لحظه بعد دوباره امتحان کنيد:\n%1";
// The ticket file was moved, replaced or deleted under the running program; %1: the new file
// holding every ticket the program had stored.
inline constexpr char kStoreMoved[] = "پرونده بليطها در حين کار برنامه جابجا، جايگزين يا پاک شد و بليط ذخيره نشد. همه بليطهايي که اين برنامه ذخيره کرده بود در اين پرونده نگه داشته شد:\n%1";
// The same, when no file could be made to keep the program's tickets in.
inline constexpr char kStoreMovedNotKept[] = "پرونده بليطها در حين کار برنامه جابجا، جايگزين يا پاک شد و بليط ذخيره نشد. پرونده اي براي نگه داشتن بليطهاي اين برنامه ساخته نشد.";
inline constexpr char kLogSetAside[] = "گزارش تغييراتي که کنار پرونده بليطها بود از اين پرونده نبود و به کار نرفت؛ براي بررسي با اين نام کنار گذاشته شد:\n%1";
// Reading failures: nothing was being stored, so none says a ticket was not stored.
// %1: the server's host and database.
inline constexpr char kReadDisconnected[] = "ارتباط با سرور پايگاه داده برقرار نيست و بليطها خوانده نشد. لطفا چند لحظه بعد دوباره امتحان کنيد:\n%1";
// %1: the new file holding every ticket the program had stored.
inline constexpr char kReadMoved[] = "پرونده بليطها در حين کار برنامه جابجا، جايگزين يا پاک شد و بليطها خوانده نشد. همه بليطهايي که اين برنامه ذخيره کرده بود در اين پرونده نگه داشته شد:\n%1";
inline constexpr char kReadMovedNotKept[] = "پرونده بليطها در حين کار برنامه جابجا، جايگزين يا پاک شد و بليطها خوانده نشد. پرونده اي براي نگه داشتن بليطهاي اين برنامه ساخته نشد.";
inline constexpr char kReadFailed[] = "خواندن بليطها از پايگاه داده انجام نشد.";
// %1: the caption of the box.
inline constexpr char kNotANumber[] = "لطفا در کادر «%1» عدد وارد کنيد.";

// Opening the database; %1: the file's path, or the server's host and database.
inline constexpr char kDatabaseMissing[] = "پرونده پايگاه داده پيدا نشد:\n%1";
inline constexpr char kDatabaseUnreadable[] = "پرونده پايگاه داده باز نمي شود:\n%1";
inline constexpr char kDatabaseForeign[] = "اين پرونده پايگاه داده بليط نيست:\n%1";
inline constexpr char kDatabaseNoTable[] = "جدول بليطها در اين پرونده نيست:\n%1";
inline constexpr char kDatabaseReadOnly[] = "پرونده پايگاه داده فقط خواندني است و برنامه نمي تواند بليطي در آن ذخيره کند:\n%1";
inline constexpr char kDatabaseFull[] = "فضاي ديسک پرونده پايگاه داده پر است:\n%1";
inline constexpr char kDatabaseUnreachable[] = "سرور پايگاه داده در دسترس نيست:\n%1";
inline constexpr char kServerMissing[] = "اين پايگاه داده روي سرور نيست:\n%1";
inline constexpr char kServerNoTable[] = "جدول بليطها در اين پايگاه داده سرور نيست:\n%1";
inline constexpr char kServerNoAnswer[] = "سرور پايگاه داده پاسخ نمي دهد:\n%1";
inline constexpr char kServerBadPassword[] = "سرور پايگاه داده رمز عبور را نپذيرفت. رمز را در پرونده pgpass درست کنيد:\n%1";
inline constexpr char kServerNoPassword[] = "سرور پايگاه داده رمز عبور مي خواهد و رمزي پيدا نشد. سطري براي اين پايگاه داده به پرونده pgpass بيفزاييد:\n%1";
inline constexpr char kServerPasswordFileIgnored[] = "پرونده رمزها (pgpass) را ديگران هم مي توانند بخوانند و براي همين خوانده نشد. آن را فقط براي خودتان خواندني کنيد:\n%1";
inline constexpr char kServerNoRole[] = "کاربري با اين نام روي سرور پايگاه داده نيست:\n%1";
inline constexpr char kServerNotAllowed[] = "سرور پايگاه داده به اين کاربر اجازه ورود نمي دهد (pg_hba.conf):\n%1";
inline constexpr char kServerNoRights[] = "کاربر اين پيشخوان اجازه کار با جدولهاي بليط را ندارد:\n%1";
inline constexpr char kServerBadAddress[] = "نشاني سرور پايگاه داده درست نيست:\n%1";
// Under the text above, what the administrator runs to mend it; %1: the commands.
inline constexpr char kDatabaseFix[] = "براي رفع آن، مدير سيستم اين را اجرا کند:\n%1";
// Made by a newer version of the program, which this one must not change.
inline constexpr char kDatabaseNewer[] = "اين پايگاه داده با نسخه جديدتري از برنامه ساخته شده است و اين نسخه آن را باز نمي کند:\n%1";
inline constexpr char kDatabaseFailed[] = "پايگاه داده باز نشد:\n%1";

// The settings file; %1: its path.
inline constexpr char kSettingsUnreadable[] = "پرونده تنظيمات برنامه خوانده نمي شود:\n%1";
inline constexpr char kSettingsTwoDatabases[] = "پرونده تنظيمات دو پايگاه داده متفاوت را نام مي برد و برنامه هيچ کدام را باز نمي کند. لطفا يکي را نگه داريد:\n%1";

// The typed service matches none, but one stored service differs only in how it was typed;
// %1: its date, time, origin and destination.
inline constexpr char kSimilarService[] = "اين سرويس ثبت نشده است. شايد منظور اين بود: %1";

// Printing.
inline constexpr char kNoPrinter[] = "هيچ چاپگري نصب نشده است؛ فرم چاپ نشد.";
inline constexpr char kPrintFailed[] = "چاپ فرم انجام نشد.";

// A paste or drop longer than a text box holds.
inline constexpr char kTextTooLong[] = "متن وارد شده بيش از حد طولاني است و پذيرفته نشد.";

// Message box buttons.
inline constexpr char kButtonYes[] = "بله";
inline constexpr char kButtonNo[] = "خير";
inline constexpr char kButtonOk[] = "تاييد";
inline constexpr char kButtonCancel[] = "انصراف";
inline constexpr char kButtonAbort[] = "لغو";
inline constexpr char kButtonRetry[] = "تلاش دوباره";
inline constexpr char kButtonIgnore[] = "ناديده گرفتن";
inline constexpr char kButtonBackToSale[] = "بازگشت به فروش";

} // namespace texts
// clang-format on
