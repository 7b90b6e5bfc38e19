// engine_bench: the engine's speed on one disk, side by side with git and with plain copies.
//
// Measures, in one run and on the disk of the folder given on the command line:
//   1. a new version after a 1 MiB edit of a package of 2,000 files (1 GiB) and of 8,000 files
//      (3 GiB), by a check-in of a watched working copy and from a folder nobody watched, against
//      git's commit of the same edit, and how much each store grows;
//   2. the import, check-out, check-in (by the client that checked out, and by one that started
//      afterwards) and export of the 2,000-file package, against cp -r of it;
//   3. a team bundle of 50,000 bundles: opening it, rereading it after another client renamed a
//      bundle, the slowest of 2,000 commits by one client, and a client's memory.
// Every timed step starts with the page cache dropped and ends with its data on disk; the table
// shows medians of three runs (five of the new versions). See bench/README.md.

#include "bench/engine_bench.h"
#include "bench/git_repository.h"

#include <QFile>
#include <QSysInfo>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <stdexcept>

#ifndef VANTREL_BENCH_DEFAULT_FOLDER
// Default base folder that parseOptions falls back on when the command line names none; a build
// may define its own value before this point.
#define VANTREL_BENCH_DEFAULT_FOLDER "/tmp"
#endif

using namespace vantrel;
using namespace vantrel::bench;

namespace {

// Space the work folder must have free. It is passed to WorkFolder, and the help text "about 18
// GiB" at the parseOptions call has to be kept in step with it by hand.
constexpr qint64 spaceNeeded = 18 * GiB;

// Targets.
constexpr double versionScaleTarget = 1.2; // 8,000 files against 2,000, x
constexpr double growthTarget = 1.05;      // x the changed bytes, the whole store
// Check-in seconds divided by the median cp seconds, and it is used for both check-in rows. With
// cp at 10 s, a check-in passes at 0.5 s or less.
constexpr double checkInTarget = 0.05;     // x cp, watched or after a restart
constexpr double openTargetSeconds = 1.0;
constexpr double rereadTargetSeconds = 0.020;
constexpr double commitTargetSeconds = 0.050;
// Given in decimal bytes so that it matches megabytes(), which prints memoryPeakBytes in MB of
// 10^6 bytes.
constexpr double memoryTargetBytes = 200e6;
// Each package ratio target is checked as median(step) / median(cp) <= target in reportPackage's
// row lambda.
constexpr double importTarget = 0.76; // x cp: no worse than the figures these targets came from
constexpr double exportTarget = 0.63;
constexpr double checkOutTarget = 0.53;
// Binary, 48 MiB, unlike memoryTargetBytes: it is printed through mebibytes() and compared with
// the package client's VmHWM peaks.
constexpr double packageMemoryTarget = 48.0 * 1024 * 1024;

// Which parts run: all by default; `--only versions,package,team` for a part alone.
struct Parts {
    // All three flags are true unless an --only= argument appears. That argument sets each flag
    // from whether its name is listed, so a misspelt name leaves its part off.
    bool versions = true;
    bool package = true;
    bool team = true;
};

// Three decimals below 10 and one from 10 up: 0.98765 gives "0.988x" and 12.34 gives "12.3x".
QString ratio(double value)
{
    return QStringLiteral("%1x").arg(value, 0, 'f', value < 10 ? 3 : 1);
}

// Takes a share, not a percentage: 0.0432 gives "4.3%".
QString percent(double value)
{
    return QStringLiteral("%1%").arg(100.0 * value, 0, 'f', 1);
}

// Decimal megabytes: 200e6 gives "200.0 MB".
QString megabytes(double bytes)
{
    return QStringLiteral("%1 MB").arg(bytes / 1e6, 0, 'f', 1);
}

QString mib(double bytes)
{
    // Mebibytes with three decimals, for store growth and bytes read, which are near 1 MiB.
    return mebibytes(bytes, 3);
}

QString count(double value)
{
    // Truncates toward zero; the values it gets are counts of files.
    return QString::number(qint64(value));
}

double maximum(const std::vector<double>& values)
{
    // An empty list gives 0, so a team run with no commits would report a slowest commit of 0 s
    // and pass its verdict.
    return values.empty() ? 0.0 : *std::max_element(values.begin(), values.end());
}

// The value below which `share` of the values lie (nearest rank).
double percentile(std::vector<double> values, double share)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    // With 2,000 commits and share 0.99 the rank is 1,980, so the 1,980th smallest value is
    // returned.
    const auto rank = static_cast<size_t>(std::ceil(share * double(values.size())));
    // The clamp keeps the rank between 1 and the size. A share of 0 then gives the smallest value,
    // one above 1 gives the largest, and the -1 can never run below the first element.
    return values[std::clamp<size_t>(rank, 1, values.size()) - 1];
}

void detail(const QString& what, const QString& values)
{
    // The label is left-aligned in 52 columns so that the values line up under one another.
    std::printf("  %-52s %s\n", qPrintable(what), qPrintable(values));
}

// The verdicts use the check-in: a user makes a version by checking in a working copy, which the
// engine watched since its check-out. The folder nobody watched shows what the whole walk costs,
// on a line of its own. Every ratio is the median of the runs' own ratios: the two steps of a run
// were measured one right after the other.
void reportVersions(const VersionFigures& figures, std::vector<QStringList>& rows, const VersionFigures* smaller)
{
    const QString size = QStringLiteral("%L1 files").arg(figures.shape.files);
    // Shows the engine's median time, then the median of the run-by-run ratios rather than
    // median(engine) / median(git). For example, ratios of 0.8, 1.1 and 0.9 give 0.90x.
    const auto againstGit = [](const VersionRuns& runs) {
        return QStringLiteral("%1 = %2x git")
            .arg(seconds(median(runs.vantrel)))
            .arg(medianRatio(runs.vantrel, runs.git), 0, 'f', 2);
    };
    // The verdict has no named constant: the watched check-in passes only if it is no slower than
    // git's commit, a ratio of 1.0 or less.
    const double checkInRatio = medianRatio(figures.checkIn.vantrel, figures.checkIn.git);
    rows.push_back({QStringLiteral("new version after a 1 MiB edit: check-in of a watched working copy, %1").arg(size),
                    againstGit(figures.checkIn), seconds(median(figures.checkIn.git)), QStringLiteral("<= git's"),
                    verdict(checkInRatio <= 1.0)});
    // Only the 8,000-file call passes the smaller figures (the nullptr in the first call), so the
    // scaling rows appear once, right under the large package's check-in.
    if (smaller) {
        // Pairs run i of each size, which measureVersions ran in the same round, and takes the
        // median of those per-run ratios.
        const double scale = medianRatio(figures.checkIn.vantrel, smaller->checkIn.vantrel);
        rows.push_back({QStringLiteral("  the same check-in, x the %L1-file one of the same run").arg(smaller->shape.files),
                        QStringLiteral("%1x").arg(scale, 0, 'f', 2), QString(),
                        QStringLiteral("<= %1x").arg(versionScaleTarget, 0, 'f', 1), verdict(scale <= versionScaleTarget)});
        // A check-in takes some 20 ms, most of it waiting for the disk, and a stall of the disk
        // (the machine's other work) adds several ms to any run: the fastest runs, beside the
        // medians, show what the library's size itself costs.
        const auto fastest = [](const std::vector<double>& values) {
            // Each list needs at least one run here, since the minimum is dereferenced without a
            // check.
            return *std::min_element(values.cbegin(), values.cend());
        };
        // The two fastest runs may come from different rounds, so this ratio is not paired the way
        // the median above is.
        const double fast = fastest(figures.checkIn.vantrel);
        rows.push_back({QStringLiteral("  the same, fastest of the runs at each size (a disk stall only adds time)"),
                        QStringLiteral("%1 = %2x").arg(seconds(fast)).arg(fast / fastest(smaller->checkIn.vantrel), 0, 'f', 2),
                        seconds(fastest(figures.checkIn.git)), QStringLiteral("(beside the above)"),
                        QStringLiteral("info")});
    }
    // Shown for comparison only: the walk is timed and set beside git but decides no verdict.
    rows.push_back({QStringLiteral("not a check-in: storeVersion of a folder nobody watched (full walk), %1").arg(size),
                    againstGit(figures.walk), seconds(median(figures.walk.git)), QStringLiteral("(beside the above)"),
                    QStringLiteral("info")});
    // For example, a median growth of 1,100,000 bytes over the 1,048,576 changed bytes gives
    // 1.049x, which is within 1.05x.
    const double growth = median(figures.checkIn.vantrelGrowth) / double(changedFileBytes);
    // Git's growth is printed beside the engine's for comparison only; it enters no verdict.
    const double gitGrowth = median(figures.checkIn.gitGrowth) / double(changedFileBytes);
    rows.push_back({QStringLiteral("store growth for a checked-in version, %1 (changed bytes x)").arg(size),
                    ratio(growth), ratio(gitGrowth), QStringLiteral("<= %1x").arg(growthTarget, 0, 'f', 2),
                    verdict(growth <= growthTarget)});
}

void detailVersionRuns(const VersionRuns& runs)
{
    QStringList rounds;
    // Walks only as many rounds as both time lists hold. The load and order lists may be shorter,
    // in which case "?" is printed for the load.
    for (size_t index = 0; index < runs.vantrel.size() && index < runs.git.size(); ++index)
        rounds << QStringLiteral("%1x (load %2, %3 first)")
                      .arg(runs.vantrel[index] / runs.git[index], 0, 'f', 2)
                      .arg(index < runs.load.size() ? runs.load[index] : QStringLiteral("?"))
                      .arg(index < runs.engineFirst.size() && runs.engineFirst[index] ? "Vantrel" : "git");
    detail(QStringLiteral("    Vantrel"), runList(runs.vantrel, seconds));
    detail(QStringLiteral("    git"), runList(runs.git, seconds));
    detail(QStringLiteral("    Vantrel x git, run by run"), rounds.join(QStringLiteral(" / ")));
    // Growth is listed per run in MiB here, while the report row shows its median as a multiple of
    // the changed bytes.
    detail(QStringLiteral("    store growth, Vantrel"), runList(runs.vantrelGrowth, mib));
    detail(QStringLiteral("    store growth, git (.git/objects)"), runList(runs.gitGrowth, mib));
    detail(QStringLiteral("    files the store gained, Vantrel"), runList(runs.vantrelObjects, count));
    detail(QStringLiteral("    files the store gained, git"), runList(runs.gitObjects, count));
}

void detailVersions(const VersionFigures& figures, const VersionFigures* smaller)
{
    // The package size is printed in whole MiB, for example "2,000 files" followed by its size.
    const QString size =
        QStringLiteral("%L1 files, %2").arg(figures.shape.files).arg(mebibytes(double(figures.shape.bytes), 0));
    detail(
        QStringLiteral("%1: generated / imported / git's first commit").arg(size),
        QStringLiteral("%1 / %2 / %3")
            .arg(seconds(figures.generateSeconds), seconds(figures.importSeconds), seconds(figures.gitFirstSeconds)));
    detail(QStringLiteral("  check-in of a watched working copy"), QString());
    detailVersionRuns(figures.checkIn);
    if (smaller) {
        QStringList scales;
        // The same pairing by round as the scale row in reportVersions, listed run by run instead
        // of as a median.
        for (size_t index = 0; index < figures.checkIn.vantrel.size() && index < smaller->checkIn.vantrel.size(); ++index)
            scales << QStringLiteral("%1x").arg(figures.checkIn.vantrel[index] / smaller->checkIn.vantrel[index], 0, 'f', 2);
        detail(QStringLiteral("    x the %L1-file check-in, run by run").arg(smaller->shape.files),
               scales.join(QStringLiteral(" / ")));
    }
    // The call alone; the rest of the timed check-in is the syncfs that follows it.
    detail(QStringLiteral("    of which until checkIn() returned"), runList(figures.checkInCall, seconds));
    detail(QStringLiteral("    bytes it read (system calls)"), runList(figures.checkInRead, mib));
    // Listed to show the preparation each check-in needed; it enters no ratio.
    detail(QStringLiteral("    the check-out before it (untimed)"), runList(figures.checkOut, seconds));
    detail(QStringLiteral("  new version from a folder not watched (full walk, not a check-in)"), QString());
    detailVersionRuns(figures.walk);
}

void reportPackage(const PackageFigures& figures, std::vector<QStringList>& rows)
{
    // The median cp -r time, including syncfs, that every package ratio and percentage is divided
    // by.
    const double cp = median(figures.copy);
    // A ratio of medians, median(step) / median(cp), unlike the median of per-run ratios used for
    // the versions, since cp and the engine's steps are not paired run by run.
    const auto row = [&](const QString& what, const std::vector<double>& values, double target) {
        const double value = median(values);
        rows.push_back({what, QStringLiteral("%1 = %2x cp").arg(seconds(value)).arg(value / cp, 0, 'f', 2), QString(),
                        QStringLiteral("<= %1x cp").arg(target, 0, 'f', 2), verdict(value / cp <= target)});
    };
    rows.push_back({QStringLiteral("cp -r --reflink=never of the 2,000 files"), seconds(cp), QString(),
                    QStringLiteral("(baseline)"), QStringLiteral("info")});
    // Both check-ins are shown as a share of cp, so a 1 MiB edit is judged against copying the
    // whole package.
    const double checkIn = median(figures.checkIn);
    rows.push_back({QStringLiteral("check-in after a 1 MiB edit, by the client that checked out"),
                    QStringLiteral("%1 = %2 of cp").arg(seconds(checkIn), percent(checkIn / cp)), QString(),
                    QStringLiteral("<= %1 of cp").arg(percent(checkInTarget)), verdict(checkIn / cp <= checkInTarget)});
    const double restart = median(figures.restartCheckIn);
    rows.push_back({QStringLiteral("check-in after a 1 MiB edit, by a client opened since (full walk)"),
                    QStringLiteral("%1 = %2 of cp").arg(seconds(restart), percent(restart / cp)), QString(),
                    QStringLiteral("<= %1 of cp").arg(percent(checkInTarget)), verdict(restart / cp <= checkInTarget)});
    row(QStringLiteral("import"), figures.import, importTarget);
    row(QStringLiteral("export"), figures.exportTime, exportTarget);
    row(QStringLiteral("check-out, right after a check-in"), figures.checkOut, checkOutTarget);
    // The verdict is taken on the larger of the two peaks, so the import and the check-out must
    // each stay within the target.
    const double peak = std::max(figures.memoryImport, figures.memoryCheckOut);
    rows.push_back({QStringLiteral("peak memory (VmHWM): import / a teammate's check-out"),
                    QStringLiteral("%1 / %2").arg(mebibytes(figures.memoryImport, 1), mebibytes(figures.memoryCheckOut, 1)),
                    QString(), QStringLiteral("<= %1 each").arg(mebibytes(packageMemoryTarget, 0)),
                    verdict(peak <= packageMemoryTarget)});
}

void detailPackage(const PackageFigures& figures)
{
    detail(QStringLiteral("cp -r + syncfs"), runList(figures.copy, seconds));
    detail(QStringLiteral("cp -r alone (no syncfs)"), runList(figures.copyNoSync, seconds));
    detail(QStringLiteral("import"), runList(figures.import, seconds));
    detail(QStringLiteral("first check-out, right after the import"), runList(figures.firstCheckOut, seconds));
    detail(QStringLiteral("check-in by the client that checked out"), runList(figures.checkIn, seconds));
    detail(QStringLiteral("  bytes it read (system calls)"), runList(figures.checkInRead, mib));
    detail(QStringLiteral("check-out, right after the check-in"), runList(figures.checkOut, seconds));
    detail(QStringLiteral("check-in by a client opened since"), runList(figures.restartCheckIn, seconds));
    detail(QStringLiteral("  bytes it read (system calls)"), runList(figures.restartCheckInRead, mib));
    detail(QStringLiteral("export"), runList(figures.exportTime, seconds));
    detail(QStringLiteral("memory client: peak once open / after the import / during the check-out"),
           QStringLiteral("%1 / %2 / %3")
               .arg(mebibytes(figures.memoryBefore, 1), mebibytes(figures.memoryImport, 1),
                    mebibytes(figures.memoryCheckOut, 1)));
}

void reportTeam(const TeamFigures& figures, std::vector<QStringList>& rows)
{
    // The bundle count comes from the shape, not from the bundles field of the figures.
    const QString size = QStringLiteral("%L1 bundles").arg(figures.shape.bundles());
    const double open = median(figures.open);
    rows.push_back({QStringLiteral("%1: open as a new client, with the index").arg(size), seconds(open), QString(),
                    QStringLiteral("<= %1").arg(seconds(openTargetSeconds)), verdict(open <= openTargetSeconds)});
    const double reread = median(figures.reread);
    rows.push_back({QStringLiteral("%1: reread after another client's rename").arg(size), seconds(reread), QString(),
                    QStringLiteral("<= %1").arg(seconds(rereadTargetSeconds)), verdict(reread <= rereadTargetSeconds)});
    // The slowest single commit decides the verdict, so one slow commit out of 2,000 fails it.
    const double worst = maximum(figures.commits);
    rows.push_back({QStringLiteral("%1: slowest of %L2 commits by one client").arg(size).arg(figures.commits.size()),
                    seconds(worst), QString(), QStringLiteral("<= %1 each").arg(seconds(commitTargetSeconds)),
                    verdict(worst <= commitTargetSeconds)});
    // Decimal MB, to match memoryTargetBytes.
    rows.push_back({QStringLiteral("%1: a client's peak memory (VmHWM)").arg(size), megabytes(figures.memoryPeakBytes),
                    QString(), QStringLiteral("<= %1").arg(megabytes(memoryTargetBytes)),
                    verdict(figures.memoryPeakBytes <= memoryTargetBytes)});
}

void detailTeam(const TeamFigures& figures)
{
    detail(QStringLiteral("team bundle written in"), seconds(figures.setupSeconds));
    detail(QStringLiteral("  journal"),
           QStringLiteral("%1 files, %2").arg(figures.journalFiles).arg(mib(double(figures.journalBytes))));
    detail(QStringLiteral("open + liveIndex"), runList(figures.open, seconds));
    detail(QStringLiteral("  of which TeamBundle::open"), runList(figures.openOnly, seconds));
    detail(QStringLiteral("reread (poll + liveIndex), page cache dropped"), runList(figures.reread, seconds));
    detail(QStringLiteral("reread (poll + liveIndex), warm cache"), runList(figures.rereadWarm, seconds));
    // Counts commits strictly above the target, the same test that fails the slowest-commit
    // verdict.
    int slow = 0;
    for (const double value : figures.commits)
        slow += value > commitTargetSeconds ? 1 : 0;
    detail(QStringLiteral("commits: median / 99th percentile / slowest"),
           QStringLiteral("%1 / %2 / %3")
               .arg(seconds(median(figures.commits)), seconds(percentile(figures.commits, 0.99)),
                    seconds(maximum(figures.commits))));
    detail(QStringLiteral("  commits above %1").arg(seconds(commitTargetSeconds)),
           QStringLiteral("%1 of %2").arg(slow).arg(figures.commits.size()));
    // A copy sorted in descending order through reverse iterators, so the first entries are the
    // slowest commits.
    std::vector<double> slowest = figures.commits;
    std::sort(slowest.rbegin(), slowest.rend());
    // Keeps at most eight; with fewer commits, all of them are kept.
    slowest.resize(std::min<size_t>(slowest.size(), 8));
    detail(QStringLiteral("  the slowest"), runList(slowest, seconds));
    detail(QStringLiteral("client process: peak / resident at the end / open"),
           QStringLiteral("%1 / %2 / %3")
               .arg(megabytes(figures.memoryPeakBytes), megabytes(figures.memoryNowBytes),
                    seconds(figures.memoryOpenSeconds)));
}

int run(const QStringList& arguments)
{
    // The child-process modes are recognised only as the first argument, before any option
    // parsing, and get the remaining arguments.
    if (arguments.value(0) == QLatin1String("--client-memory"))
        return clientMemoryMain(arguments.mid(1));
    if (arguments.value(0) == QLatin1String("--package-memory"))
        return packageMemoryMain(arguments.mid(1));

    Parts parts;
    QStringList rest;
    // An --only= argument may appear anywhere, and a later one replaces an earlier one. Every
    // other argument is passed on to parseOptions.
    for (const QString& argument : arguments) {
        if (!argument.startsWith(QLatin1String("--only="))) {
            rest << argument;
            continue;
        }
        // Skips the seven characters of "--only=", so "--only=team" sets the flags to false,
        // false, true.
        const QStringList names = argument.mid(7).split(u',');
        parts = {names.contains(QLatin1String("versions")), names.contains(QLatin1String("package")),
                 names.contains(QLatin1String("team"))};
    }
    // With no options the run ends with status 0, after the usage of --only is printed.
    const auto options = parseOptions(rest, "engine_bench", VANTREL_BENCH_DEFAULT_FOLDER, "about 18 GiB");
    if (!options) {
        std::printf("  --only=PARTS  runs only some of: versions (2,000 and 8,000 files beside git), package\n"
                    "                (import, check-out, check-in, export), team (50,000 bundles)\n");
        return 0;
    }
    // Git is required only when the versions part runs; its version string also appears on the
    // machine line of the report, empty when git is absent.
    const QString gitVersion = GitRepository::version();
    if (parts.versions && gitVersion.isEmpty())
        throw std::runtime_error("git is needed (bench/run.sh installs it)");
    const WorkFolder workFolder(options->base, QStringLiteral("engine-bench"), options->keep, spaceNeeded);
    CacheControl cache;
    // Whether the cache could be dropped only changes the page-cache line of the report; the timed
    // steps run either way.
    const bool dropping = cache.probe();
    cache.settleDiskOf(workFolder.path());
    const Clients clients(workFolder.path() + QStringLiteral("/local"), true);
    // The context holds references to cache and clients, which live until run returns.
    BenchContext context{workFolder.path(), cache, clients};

    // The header row comes first in the rows list; every report function appends below it in the
    // order it is called.
    std::vector<QStringList> rows{{QStringLiteral("Measure"), QStringLiteral("Vantrel"), QStringLiteral("git"),
                                   QStringLiteral("Target"), QStringLiteral("Result")}};
    const auto started = Clock::now();
    const QString loadBefore = loadAverage();
    // The 2,000-file source is shared by the versions and package parts and is generated only once
    // when both run.
    const QString smallSource = context.work + QStringLiteral("/source-2000/Feature");
    std::optional<VersionFigures> small, large;
    std::optional<PackageFigures> package;
    std::optional<TeamFigures> team;
    const QString largeSource = context.work + QStringLiteral("/source-8000/Feature");
    if (parts.versions) {
        // Both sizes in the same runs: their ratio compares check-ins of the same minute.
        std::vector<VersionFigures> both =
            measureVersions(context, {{smallPackage, smallSource}, {largePackage, largeSource}});
        // The 8,000-file source is removed as soon as the versions are measured, to free its disk
        // before the package and team parts.
        removeTree(context.work + QStringLiteral("/source-8000"));
        // at(0) and at(1) follow the order of the list passed in, small then large.
        small = std::move(both.at(0));
        large = std::move(both.at(1));
    }
    if (parts.package) {
        // When the versions part did not run, the small package does not exist yet; the seconds
        // generatePackage returns go unused here.
        if (!small)
            generatePackage(smallSource, smallPackage);
        package = measurePackage(context, smallSource);
        // Runs after measurePackage and fills the memory fields of the same figures.
        measurePackageMemory(context, smallSource, *package);
    }
    // Removed whether or not the package part ran, before the team bundle is built.
    removeTree(context.work + QStringLiteral("/source-2000"));
    if (parts.team)
        team = measureTeam(context);
    // Covers the measurements only, not the printing that follows.
    const double total = secondsSince(started);

    std::printf("\nVantrel engine benchmark\n");
    std::printf("  machine:    %s, %d threads, Qt %s, %s\n", qPrintable(QSysInfo::prettyProductName()),
                QThread::idealThreadCount(), qVersion(), qPrintable(gitVersion));
    std::printf("  disk:       %s (%s)\n", qPrintable(context.work), qPrintable(fileSystemType(context.work)));
    std::printf("  packages:   %d files, %s, and %d files, %s, generated from seed 0x%llx; the edit writes\n"
                "              1 MiB of new bytes over one file of exactly 1 MiB\n",
                smallPackage.files, qPrintable(mebibytes(double(smallPackage.bytes), 0)), largePackage.files,
                qPrintable(mebibytes(double(largePackage.bytes), 0)), static_cast<unsigned long long>(dataSeed));
    if (dropping)
        std::printf("  page cache: dropped before every timed step (sync; echo 3 > /proc/sys/vm/drop_caches)\n");
    else
        std::printf("  page cache: could not be dropped (not root?): every timed step ran with a warm cache\n");
    const CacheControl::Settling& settling = cache.settling();
    std::printf("  settling:   before every timed step, until three flushed 4 KiB writes in a row take under\n"
                "              %.0f ms (at most %.0f s): the disk was busy for more than %.0f ms before %d of %d\n"
                "              steps, for %s at the longest\n",
                CacheControl::quietMs, CacheControl::longestS, CacheControl::Settling::stallMs, settling.stalls,
                settling.waits, qPrintable(seconds(settling.longest)));
    std::printf("  timing:     every timed step ends with syncfs() of its destination; medians of %d runs (%d of\n"
                "              each new version); a ratio is the median of the runs' ratios, each of two steps run\n"
                "              one right after the other (the check-ins at both sizes too), who goes first\n"
                "              alternating; commits of the team bundle are timed one by one, each ending with its\n"
                "              own fsync\n",
                runs, versionRuns);
    std::printf("  run:        %s in all; load average %s at the start, %s at the end\n\n", qPrintable(seconds(total)),
                qPrintable(loadBefore), qPrintable(loadAverage()));

    // Rows go small package first, then the large one with the small one as the reference for
    // scaling.
    if (small)
        reportVersions(*small, rows, nullptr);
    if (large)
        reportVersions(*large, rows, small ? &*small : nullptr);
    if (package)
        reportPackage(*package, rows);
    if (team)
        reportTeam(*team, rows);
    printColumns(rows);

    std::printf("\nDetails (every run, in order):\n");
    if (small)
        detailVersions(*small, nullptr);
    // Passes the small package's figures as the reference only when that part produced them.
    if (large)
        detailVersions(*large, small ? &*small : nullptr);
    if (package)
        detailPackage(*package);
    if (team)
        detailTeam(*team);
    // Without keep, the work folder is not reported.
    if (options->keep)
        std::printf("\nData kept in %s\n", qPrintable(context.work));
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // Leaves argument handling to benchMain, which receives run as the callback that does the
    // work.
    return benchMain(argc, argv, "engine_bench", run);
}
