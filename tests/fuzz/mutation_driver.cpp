// A bounded mutation loop for builds without libFuzzer: runs every seed, then mutated seeds
// until the time budget is spent, and prints how many inputs ran. Half of the mutations
// change the JSON structure (a value replaced by one of another type, a member dropped, an
// element repeated), half the bytes. The input under test is written to
// <target>-crash.json when the process dies of a signal.
//
//   fuzz_<target> [SECONDS] [RNG-SEED]      defaults: 3 seconds, a seed from the clock
#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QRandomGenerator>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

// Globals, since a signal handler receives only the signal number. runOne sets the input before
// each call; a negative descriptor means no crash file is open, and onCrash then skips the write.
QByteArray g_current;
int g_crashFd = -1;

// Writes the bytes already in memory to the descriptor opened at start, then restores the default
// action and raises the signal again, so the process still dies of the original signal and its
// parent sees that status.
void onCrash(int sig) {
    if (g_crashFd >= 0) {
        [[maybe_unused]] const ssize_t n =
            ::write(g_crashFd, g_current.constData(), size_t(g_current.size()));
    }
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

const QList<QJsonValue> &palette() {
    // Edge values to put in place of a member: 9223372036854775807 is the largest qint64, the text
    // 18446744073709551616 is 2^64, one past the largest quint64, and 9007199254740993 is 2^53 +
    // 1, which a double rounds to 9007199254740992.
    static const QList<QJsonValue> values = {
        QJsonValue(),
        QJsonValue(true),
        QJsonValue(0),
        QJsonValue(-1),
        QJsonValue(1.5),
        QJsonValue(1e308),
        QJsonValue(9007199254740993.0),
        QJsonValue(qint64(9223372036854775807LL)),
        QJsonValue(QStringLiteral("")),
        QJsonValue(QStringLiteral("..")),
        QJsonValue(QStringLiteral("../../x")),
        QJsonValue(QStringLiteral("/abs/path")),
        QJsonValue(QStringLiteral("C:/x")),
        QJsonValue(QStringLiteral("x.PDF")),
        QJsonValue(QString(QChar(0)) + QStringLiteral("a\u202E\u0001.pdf")),
        QJsonValue(QString(300, QChar(0x957F))),
        QJsonValue(QStringLiteral("18446744073709551616")),
        QJsonValue(QJsonArray()),
        QJsonValue(QJsonObject()),
        QJsonValue(QJsonArray{1, 2, 3}),
        QJsonValue(QJsonObject{{"fileName", "a/b"}, {"id", 1}, {"linkUrl", "http://127.0.0.1:1/x.pdf"}}),
    };
    return values;
}

const QList<QByteArray> &tokens() {
    static const QList<QByteArray> list = {"null",    "true",    "false",   "0", "-0", "1e999",
                                           "[]",      "{}",      "\"\"",    ",", ":",  "\"",
                                           "\\u0000", "\\ud800", "{\"a\":", "]", "}"};
    return list;
}

struct Mutator {
    QRandomGenerator rng;
    // Gives 0 to n - 1. An empty range also gives 0, so callers must still rule out an empty
    // container before indexing with the result.
    int below(int n) { return n <= 0 ? 0 : int(rng.bounded(n)); }

    // Changes one value somewhere inside v; depth-first to a random place.
    QJsonValue mutateValue(const QJsonValue &v) {
        // Three times in four a container is entered; otherwise control falls through to the last
        // line and a palette value replaces the whole container.
        if (v.isObject() && below(4) != 0) {
            QJsonObject o = v.toObject();
            if (o.isEmpty())
                return palette().at(below(int(palette().size())));
            const QString key = o.keys().at(below(int(o.size())));
            switch (below(6)) {
            case 0:
                o.remove(key);
                break;
            case 1:
                o.insert(key, palette().at(below(int(palette().size()))));
                break;
            default:
                // Four draws in six go one level deeper. The recursion ends because the tree is
                // finite: a scalar, an empty container or the one-in-four draw above yields a
                // palette value.
                o.insert(key, mutateValue(o.value(key)));
            }
            return o;
        }
        if (v.isArray() && below(4) != 0) {
            QJsonArray a = v.toArray();
            if (a.isEmpty())
                return palette().at(below(int(palette().size())));
            const int i = below(int(a.size()));
            switch (below(6)) {
            case 0:
                a.removeAt(i);
                break;
            case 1:
                // Appends 1 to 60 copies: a draw of 2 runs k = 2, 1, 0, hence three. Index i stays
                // valid because the array only grows.
                for (int k = below(60); k >= 0; --k)
                    a.append(a.at(i)); // repeats: duplicate ids, full pages
                break;
            default:
                a.replace(i, mutateValue(a.at(i)));
            }
            return a;
        }
        return palette().at(below(int(palette().size())));
    }

    QByteArray mutateJson(const QByteArray &input) {
        const QJsonDocument doc = QJsonDocument::fromJson(input);
        // Input that does not parse, such as the result of an earlier byte mutation, has no
        // structure to change and gets byte edits instead.
        if (doc.isNull())
            return mutateBytes(input);
        const QJsonValue root = doc.isArray() ? QJsonValue(doc.array()) : QJsonValue(doc.object());
        const QJsonValue changed = mutateValue(root);
        if (changed.isObject())
            return QJsonDocument(changed.toObject()).toJson(QJsonDocument::Compact);
        if (changed.isArray())
            return QJsonDocument(changed.toArray()).toJson(QJsonDocument::Compact);
        // QJsonDocument takes only an object or an array at the top, so a scalar is wrapped and
        // the brackets are cut off again: true becomes [true], then true.
        return QJsonDocument(QJsonArray{changed}).toJson(QJsonDocument::Compact).mid(1).chopped(1);
    }

    QByteArray mutateBytes(QByteArray b) {
        const int rounds = 1 + below(4);
        for (int r = 0; r < rounds; ++r) {
            // The position may equal the size, which lets an insert append. The overwrite below
            // clamps it: with 5 bytes, position 5 changes index 4.
            const int at = below(int(b.size()) + 1);
            switch (below(4)) {
            case 0:
                if (!b.isEmpty())
                    b[std::min<int>(at, int(b.size()) - 1)] = char(rng.bounded(256));
                break;
            case 1:
                b.insert(at, tokens().at(below(int(tokens().size()))));
                break;
            case 2:
                b.remove(at, 1 + below(16));
                break;
            default:
                b.insert(at, b.mid(below(int(b.size())), 1 + below(32)));
            }
        }
        return b;
    }

    QByteArray mutate(const QByteArray &input) { return below(2) ? mutateJson(input) : mutateBytes(input); }
};

void runOne(const QByteArray &input) {
    g_current = input;
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(input.constData()), size_t(input.size()));
}

} // namespace

int main(int argc, char **argv) {
    // Text that is not a number reads as 0, which leaves only the unmutated seeds to run.
    const double seconds = argc > 1 ? QByteArray(argv[1]).toDouble() : 3.0;
    const quint32 rngSeed = argc > 2 ? QByteArray(argv[2]).toUInt() : QRandomGenerator::system()->generate();
    const QString target = QString::fromLatin1(LEXORIA_FUZZ_TARGET);

    // Opened before anything runs so the crash handler needs nothing but write().
    const QByteArray crashFile = (target + QStringLiteral("-crash.json")).toLocal8Bit();
    g_crashFd = ::open(crashFile.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // SIGABRT covers the harness's findings, since fuzz::fail ends in abort().
    for (int sig : {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL})
        std::signal(sig, onCrash);

    QList<QByteArray> seeds;
    const QDir seedDir(QStringLiteral(LEXORIA_FUZZ_SEEDS));
    // Sorted by name, so a given rng seed picks the same inputs from the same seed files.
    for (const QString &name : seedDir.entryList(QDir::Files, QDir::Name)) {
        QFile f(seedDir.filePath(name));
        if (f.open(QIODevice::ReadOnly))
            seeds << f.readAll();
    }
    if (seeds.isEmpty()) {
        std::fprintf(stderr, "no seeds in %s\n", LEXORIA_FUZZ_SEEDS);
        return 1;
    }

    QElapsedTimer clock;
    clock.start();
    qint64 executions = 0;
    // Every seed runs whatever the budget, and the time counts towards it because the clock is
    // already running.
    for (const QByteArray &seed : seeds) {
        runOne(seed);
        ++executions;
    }
    Mutator m{QRandomGenerator(rngSeed)};
    while (clock.elapsed() < qint64(seconds * 1000)) {
        QByteArray input = seeds.at(m.below(int(seeds.size())));
        // One to three mutations are stacked, so a structural change can be followed by byte
        // damage.
        for (int depth = 1 + m.below(3); depth > 0; --depth)
            input = m.mutate(input);
        runOne(input);
        ++executions;
    }
    ::close(g_crashFd);
    ::unlink(crashFile.constData());
    std::printf("%s: %lld executions in %.1f s (rng seed %u), no finding\n", qPrintable(target),
                static_cast<long long>(executions), double(clock.elapsed()) / 1000.0, rngSeed);
    return 0;
}
