#pragma once

#include <QString>

// Orders names the way a teacher counts: "一班" < "二班" < "十班", "3班" < "10班",
// "高一(2)班" < "高一(12)班". Runs of ASCII digits and runs of Chinese numerals compare by
// their value; everything else by character. Ties fall back to the plain text.
namespace natural {

bool less(const QString &a, const QString &b);

} // namespace natural
