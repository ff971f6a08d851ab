#pragma once

// The note written beside a rescued ticket file, for whoever finds it there.
namespace texts::rescue {

// %1: the ticket file's path; %2: the rescued file's.
inline constexpr char kMoved[] =
    "پرونده بليطها\n%1\nدر حين کار برنامه جابجا، جايگزين يا پاک شد. همه بليطهايي که برنامه در آن "
    "مي ديد در اين پرونده نگه داشته شد:\n%2";
inline constexpr char kOverwritten[] =
    "روي پرونده بليطها\n%1\nدر حين کار برنامه پرونده ديگري (مثلا يک پشتيبان) نوشته شد. بليطهايي که "
    "اين برنامه از باز کردن پرونده ذخيره کرده بود در اين پرونده نگه داشته شد:\n%2\nبليطهايي که "
    "برنامه هاي ديگر ذخيره کرده بودند در اين پرونده نيست: هر برنامه بليطهاي خود را در پرونده اي "
    "کنار همان پرونده نگه مي دارد.";
// %1: the ticket file's path; no file could be made to keep its tickets in.
inline constexpr char kNotKept[] =
    "پرونده بليطها\n%1\nدر حين کار برنامه جابجا، جايگزين يا پاک شد يا پرونده ديگري روي آن نوشته "
    "شد، و پرونده اي براي نگه داشتن بليطهاي اين برنامه ساخته نشد.";
// The tickets kept, one a line.
inline constexpr char kKept[] = "بليطهاي نگه داشته شده:";
// The tickets this program stored that no file keeps now; %1: one a line. Said in the message
// too.
inline constexpr char kUnsaved[] =
    "اين بليطها در هيچ پرونده اي نگه داشته نشد و بايد دوباره ثبت شوند:\n%1";
inline constexpr char kNoneSold[] = "اين برنامه از باز کردن پرونده بليطي ذخيره نکرده بود.";

} // namespace texts::rescue
