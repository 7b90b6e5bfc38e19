// large_bench's report: the table of figures and verdicts, then every round's figures.

#include "bench/large_bench.h"

#include <cstdio>
#include <functional>

namespace vantrel::bench::large {

namespace {

// The digits switch at 0.1, so 0.0504 prints as "0.050x" rather than "0.05x", while 1.104 prints
// as "1.10x".
QString ratioText(double ratio)
{
    // Three digits for the small ratios, so that a figure over its target does not read as equal.
    return QStringLiteral("%1x").arg(ratio, 0, 'f', ratio < 0.1 ? 3 : 2);
}

// Every row that has a target gets one of these two words in its Result column; rows without a
// target say "info" instead.
QString outcome(bool pass)
{
    return pass ? QStringLiteral("PASS") : QStringLiteral("MISS");
}

// Rows of text printed by printColumns. The first row is the header, and every row pushed later
// has the same six columns in that order: measure, Vantrel, restic, borg, target, result.
struct Table {
    std::vector<QStringList> rows{{QStringLiteral("Measure"), QStringLiteral("Vantrel"), QStringLiteral("restic"),
                                   QStringLiteral("borg"), QStringLiteral("Target"), QStringLiteral("Result")}};

    // A row passes when the value is at most the target, so a value exactly at the target passes.
    // The target is printed with QString::arg's default number format, so 1.0 shows as "<= 1x" and
    // 1.1 as "<= 1.1x". The restic and borg cells take text that is already formatted and stay
    // empty when not given.
    void ratio(const QString& what, double value, double target, const QString& restic = {}, const QString& borg = {})
    {
        rows.push_back(
            {what, ratioText(value), restic, borg, QStringLiteral("<= %1x").arg(target), outcome(value <= target)});
    }
    // The Target cell is empty and the Result cell says "info", so the row only reports and is
    // neither a PASS nor a MISS.
    void info(const QString& what, const QString& value, const QString& restic = {}, const QString& borg = {})
    {
        rows.push_back({what, value, restic, borg, QString(), QStringLiteral("info")});
    }
};

// The rows of one share: the import, the teammate's first check-out, what reusing chunks read
// (when the bytes its mount read are known: sshfs).
void shareRows(Table& table, const QString& share, const PlaceFigures& figures, double largeBytes, bool readBytes)
{
    // The import may take up to 10% longer than cp onto the share.
    table.ratio(QStringLiteral("import on the %1, x cp onto the share").arg(share),
                medianRatio(figures.import, figures.copyTo), 1.1);
    // The teammate's first check-out is set against cp of the copy back to the local disk, with 5%
    // room.
    table.ratio(QStringLiteral("teammate's check-out, empty cache, %1, x cp from the share").arg(share),
                medianRatio(figures.emptyCheckOut, figures.copyFrom), 1.05);
    table.info(QStringLiteral("  the same, until the working copy is on disk (the cache written after), x cp"),
               ratioText(medianRatio(figures.emptyCheckOutWait, figures.copyFrom)));
    // An unknown byte count is negative, so it prints as "n/a" and counts as a MISS. For a 2 GiB
    // file the limit is 2147483648 / 100 bytes, which is about 20.48 MiB.
    const double again = median(figures.importAgainShareBytes);
    // Only the sshfs rows pass true here, because mountReadBytes finds the mount's process by the
    // sshfs command line.
    if (readBytes)
        table.rows.push_back(
            {QStringLiteral("read from the %1 importing the same file again (chunks in the store)").arg(share),
             miB(again), QString(), QString(), QStringLiteral("<= 1% of the file"),
             outcome(again >= 0 && again <= largeBytes / 100)});
    table.info(QStringLiteral("  that import again, x cp onto the share"),
               ratioText(medianRatio(figures.importAgain, figures.copyTo)));
    table.info(QStringLiteral("check-in of the middle edit on the %1, x cp onto the share").arg(share),
               ratioText(medianRatio(figures.checkIn, figures.copyTo)));
    table.info(QStringLiteral("teammate's check-out of that version (checked out the one before), x a read"),
               ratioText(medianRatio(figures.warmCheckOut, figures.read)));
    // Without mount byte counts, the two rows that report bytes read from the share are left out.
    if (!readBytes)
        return;
    table.info(QStringLiteral("  the same, read from the share"), miB(median(figures.warmShareBytes)));
    table.info(QStringLiteral("  the first check-out, read from the share"), miB(median(figures.emptyShareBytes)));
}

// Writes one row for each edit, in the order of `edits`. Each edit's figures are indexed by the
// enum's value, and that index matches because `edits` lists the edits in declaration order. The
// engine passes when its median growth is at most restic's; borg's figure is only shown. The
// changed column is the number of bytes the edit wrote, for example 10 × 4 KiB = 40 KiB for the
// scattered edit, which shows as 0.04 MiB.
void growthRows(Table& table, const QString& file, const GrowthFigures& figures)
{
    for (const Edit edit : edits) {
        const EditGrowth& growth = figures[size_t(edit)];
        const double engine = median(growth.engine);
        const double restic = median(growth.restic);
        table.rows.push_back({QStringLiteral("growth, %1, %2 (%3 changed)")
                                  .arg(file, editName(edit), mebibytes(double(growth.changed), 2)),
                              miB(engine), miB(restic), miB(median(growth.borg)), QStringLiteral("<= restic"),
                              outcome(engine <= restic)});
    }
}

// Gives the same edits as growthRows but lists every round's growth for each tool instead of the
// medians.
void growthDetails(std::vector<QStringList>& details, const QString& file, const GrowthFigures& figures)
{
    for (const Edit edit : edits) {
        const EditGrowth& growth = figures[size_t(edit)];
        details.push_back({QStringLiteral("%1, %2").arg(file, editName(edit)), runList(growth.engine, miB),
                           runList(growth.restic, miB), runList(growth.borg, miB)});
    }
}

// Every pair of steps a ratio compares, round by round, with the load when the pair began.
void roundRows(std::vector<QStringList>& rows, const QString& place, const PlaceFigures& figures)
{
    // The ratio is the engine's time over the tool's time in that round, so a tool at 10 s and the
    // engine at 11 s print as "1.10x". The First column tells which of the two steps ran first.
    for (const Pairing& pairing : figures.pairings)
        rows.push_back({place, QString::number(pairing.round), pairing.load, pairing.what,
                        pairing.toolFirst ? QStringLiteral("tool") : QStringLiteral("Vantrel"), seconds(pairing.tool),
                        seconds(pairing.engine), ratioText(pairing.engine / pairing.tool)});
}

} // namespace

// A negative byte count, such as the -1 that mountReadBytes gives when it cannot find or read the
// mount's process, stands for a figure that is not known.
QString miB(double bytes)
{
    return bytes < 0 ? QStringLiteral("n/a") : mebibytes(bytes, 2);
}

// The rows go into the table in a set order: both shares first, then the local disk, then the
// smaller files, and last the sshfs bundle growth. A part appears only when its flag in settings
// is still set.
void report(const Settings& settings, const Results& results)
{
    const QString large = mebibytes(double(settings.largeBytes), 0);
    Table table;
    const PlaceFigures& local = results.local;
    // Only the sshfs share reports the bytes its mount read; the SMB share does not.
    if (settings.share)
        shareRows(table, QStringLiteral("sshfs share"), results.share, double(settings.largeBytes), true);
    if (settings.smb)
        shareRows(table, QStringLiteral("SMB share"), results.smb, double(settings.largeBytes), false);
    if (settings.local) {
        // The restic and borg columns hold their own backup times over the same cold read, so the
        // three tools sit side by side on one row.
        table.ratio(QStringLiteral("check-in of 1 MiB changed in the middle, local disk, x a cold read of the file"),
                    medianRatio(local.checkIn, local.read), 1.1, ratioText(medianRatio(local.restic, local.read)),
                    ratioText(medianRatio(local.borg, local.read)));
        table.info(QStringLiteral("  the same check-in, x a cold read in %1 streams side by side").arg(coldReadStreams),
                   ratioText(medianRatio(local.checkIn, local.readStreams)));
        // A target of 1.0 means the check-in must be no slower than restic's backup of the same
        // edit in the same round.
        table.ratio(QStringLiteral("  the same check-in, x restic's backup in the same round"),
                    medianRatio(local.checkIn, local.restic), 1.0);
        table.ratio(QStringLiteral("  the same check-in, x borg's backup in the same round"),
                    medianRatio(local.checkIn, local.borg), 1.0);
        table.info(QStringLiteral("import of the %1 file, local disk, x cp").arg(large),
                   ratioText(medianRatio(local.import, local.copyTo)));
        growthRows(table, QStringLiteral("%1 file").arg(large), local.edits);
    }
    if (settings.smaller) {
        growthRows(table, QStringLiteral("200 MiB file"), results.medium);
        growthRows(table, QStringLiteral("50 MiB file of the package"), results.package);
    }
    if (settings.share)
        table.info(QStringLiteral("bundle growth of the middle edit on the sshfs share"),
                   miB(median(results.share.growth)));
    printColumns(table.rows);

    std::printf("\nDetails (seconds or MiB, every round in order):\n\n");
    std::vector<QStringList> details{
        {QStringLiteral("Step"), QStringLiteral("Local disk"), QStringLiteral("sshfs"), QStringLiteral("SMB")}};
    // Takes a pointer to one vector member and lists that member for all three places, so one call
    // fills a whole row for the local disk, sshfs and SMB. A place that was not measured shows
    // whatever runList makes of its empty vector.
    const auto all = [&](const char* what, std::vector<double> PlaceFigures::*member,
                         const std::function<QString(double)>& format) {
        details.push_back({QString::fromUtf8(what), runList(local.*member, format),
                           runList(results.share.*member, format), runList(results.smb.*member, format)});
    };
    all("cp of the file into the place, until on its disk", &PlaceFigures::copyTo, seconds);
    all("cp of that copy back to the local disk", &PlaceFigures::copyFrom, seconds);
    all("cold read of the file (local: the edited one; share: the copy)", &PlaceFigures::read, seconds);
    all("  the same, read in parts side by side (local)", &PlaceFigures::readStreams, seconds);
    all("import", &PlaceFigures::import, seconds);
    all("the same file imported again", &PlaceFigures::importAgain, seconds);
    all("  read from the share", &PlaceFigures::importAgainShareBytes, miB);
    all("check-in of the middle edit", &PlaceFigures::checkIn, seconds);
    all("restic backup of the middle edit", &PlaceFigures::restic, seconds);
    all("borg backup of the middle edit", &PlaceFigures::borg, seconds);
    all("bundle growth", &PlaceFigures::growth, miB);
    all("teammate's check-out, having checked out the one before", &PlaceFigures::warmCheckOut, seconds);
    all("  until the working copy is on disk", &PlaceFigures::warmCheckOutWait, seconds);
    all("  read from the share", &PlaceFigures::warmShareBytes, miB);
    all("teammate's first check-out (empty cache)", &PlaceFigures::emptyCheckOut, seconds);
    all("  until the working copy is on disk", &PlaceFigures::emptyCheckOutWait, seconds);
    all("  read from the share", &PlaceFigures::emptyShareBytes, miB);
    // run clears a part's flag when that part fails, so the details table is printed only when at
    // least one place was both wanted and measured.
    if (settings.local || settings.share || settings.smb)
        printColumns(details);
    std::vector<QStringList> pairs{{QStringLiteral("Place"), QStringLiteral("Round"),
                                    QStringLiteral("Load (1, 5, 15 min)"), QStringLiteral("Vantrel / tool"),
                                    QStringLiteral("First"), QStringLiteral("Tool"), QStringLiteral("Vantrel"),
                                    QStringLiteral("Ratio")}};
    roundRows(pairs, QStringLiteral("local disk"), local);
    roundRows(pairs, QStringLiteral("sshfs"), results.share);
    roundRows(pairs, QStringLiteral("SMB"), results.smb);
    // The table always holds the header row, so a size of 1 means no pairs were recorded and the
    // table is skipped.
    if (pairs.size() > 1) {
        std::printf("\nRounds (each ratio's two steps, run one right after the other):\n\n");
        printColumns(pairs);
    }
    std::vector<QStringList> growth{
        {QStringLiteral("Growth"), QStringLiteral("Vantrel"), QStringLiteral("restic"), QStringLiteral("borg")}};
    if (settings.local)
        growthDetails(growth, QStringLiteral("%1 file").arg(large), local.edits);
    if (settings.smaller) {
        growthDetails(growth, QStringLiteral("200 MiB file"), results.medium);
        growthDetails(growth, QStringLiteral("50 MiB file of the package"), results.package);
    }
    // As with the rounds table, a header row on its own means there are no growth figures to
    // print.
    if (growth.size() > 1) {
        std::printf("\n");
        printColumns(growth);
    }
}

} // namespace vantrel::bench::large
