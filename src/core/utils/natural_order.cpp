#include "core/utils/natural_order.h"

#include <optional>

namespace {

int chineseDigit(QChar c) {
    static const QString digits = QStringLiteral("零一二三四五六七八九");
    const qsizetype i = digits.indexOf(c);
    if (i >= 0)
        return int(i);
    return c == QChar(0x3007) ? 0 : -1; // 〇
}

int chineseUnit(QChar c) {
    switch (c.unicode()) {
    case 0x5341: // 十
        return 10;
    case 0x767E: // 百
        return 100;
    case 0x5343: // 千
        return 1000;
    default:
        return 0;
    }
}

bool isChineseNumeral(QChar c) {
    return chineseDigit(c) >= 0 || chineseUnit(c) > 0;
}

// The value of a run of Chinese numerals: "十二" 12, "二十" 20, "一百零五" 105, "三" 3.
qint64 chineseValue(QStringView run) {
    qint64 total = 0;
    qint64 digit = -1;
    for (const QChar c : run) {
        if (const int unit = chineseUnit(c)) {
            total += (digit < 0 ? 1 : digit) * unit;
            digit = -1;
        } else {
            digit = chineseDigit(c);
        }
    }
    return total + (digit < 0 ? 0 : digit);
}

struct Token {
    std::optional<qint64> number;
    QStringView text;
};

// The next token of s from pos: a number (digits or Chinese numerals) or one other character.
Token nextToken(const QString &s, qsizetype &pos) {
    const qsizetype start = pos;
    if (s.at(pos).isDigit() && s.at(pos).unicode() < 128) {
        qint64 value = 0;
        while (pos < s.size() && s.at(pos).isDigit() && s.at(pos).unicode() < 128) {
            if (value < 1'000'000'000'000'000LL) // beyond that, long numbers compare as equal
                value = value * 10 + (s.at(pos).unicode() - '0');
            ++pos;
        }
        return {value, QStringView(s).mid(start, pos - start)};
    }
    if (isChineseNumeral(s.at(pos))) {
        while (pos < s.size() && isChineseNumeral(s.at(pos)) && pos - start < 12)
            ++pos;
        const QStringView run = QStringView(s).mid(start, pos - start);
        return {chineseValue(run), run};
    }
    ++pos;
    return {std::nullopt, QStringView(s).mid(start, 1)};
}

} // namespace

namespace natural {

bool less(const QString &a, const QString &b) {
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < a.size() && j < b.size()) {
        const Token x = nextToken(a, i);
        const Token y = nextToken(b, j);
        if (x.number && y.number) {
            if (*x.number != *y.number)
                return *x.number < *y.number;
        } else if (x.number || y.number) {
            return x.number.has_value(); // a number before any other character
        } else if (const int c = x.text.compare(y.text)) {
            return c < 0;
        }
    }
    if ((i < a.size()) != (j < b.size()))
        return j < b.size(); // a is a prefix of b
    return a < b;
}

} // namespace natural
